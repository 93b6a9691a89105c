/*
 * Routes address prefixes to handler functions and holds two fixed answers, a policy text and an
 * image. The handlers defined here either return 0 and leave the parameter block untouched, or go
 * through Answer, which fills the buffer, length and content type together.
 */
#include "UrlHandlers.h"

#include <cstring>
#include <string>

#include "CSystemLogBridge.h"
#include "IWebRtcService.h"

const char kCrossDomainPolicy[] =
    "<cross-domain-policy><allow-access-from domain=\"*\"/></cross-domain-policy>";
// The array also holds the literal's closing zero, so its size is 75 for the 74 bytes sent.
static_assert(sizeof(kCrossDomainPolicy) == kCrossDomainPolicyBytes + 1);

const unsigned char kBlankGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x0A, 0x00, 0x01, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B};
static_assert(sizeof(kBlankGif) == kBlankGifBytes);

const UrlHandler urlHandlerList[10] = {
    {"agent/", uhAgent, nullptr},
    {"crossdomain.xml", uhCrossDomain, nullptr},
    {"live/stream/", uhLiveStream, nullptr},
    {"live/status/", uhLiveStatus, nullptr},
    {"live/stop/", uhLiveStop, nullptr},
    {"live/monitor/", uhLiveMonitor, nullptr},
    {"rtc/check", uhRtcCheck, nullptr},
    {"rtc/offer", uhRtcOffer, nullptr},
    {"", uhHome, nullptr},
    {nullptr, nullptr, nullptr},
};

namespace {

// Copies the answer and a zero byte after it that is not counted.
int Answer(UrlHandlerParam* param, const void* bytes, uint32_t length, uint32_t contentType)
{
    // The closing zero needs room too: the 74-byte policy takes a capacity of at least 75. On
    // refusal nothing in param has been changed.
    if (param->output == nullptr || param->outputCapacity <= length) return 0;
    memcpy(param->output, bytes, length);
    param->output[length] = '\0';
    param->outputLength = length;
    param->contentType = contentType;
    return MINIWEB_ANSWER;
}

}  // namespace

int uhCrossDomain(UrlHandlerParam* param)
{
    return Answer(param, kCrossDomainPolicy, kCrossDomainPolicyBytes, MINIWEB_TYPE_XML);
}

int uhLiveStream(UrlHandlerParam*)
{
    return 0;
}

int uhLiveStatus(UrlHandlerParam*)
{
    return 0;
}

int uhLiveStop(UrlHandlerParam*)
{
    return 0;
}

int uhLiveMonitor(UrlHandlerParam*)
{
    return 0;
}

int uhRtcCheck(UrlHandlerParam* param)
{
    CSystemLogBridge::log(__FUNCTION__, __LINE__, L"");
    return Answer(param, kBlankGif, kBlankGifBytes, MINIWEB_TYPE_GIF);
}

int uhRtcOffer(UrlHandlerParam* param)
{
    CSystemLogBridge::log(__FUNCTION__, __LINE__, L"");
    // This comes before Answer, so the text is handed on even when the GIF does not fit and the
    // handler returns 0.
    IWebRtcService::Installed().Request(param->request != nullptr ? param->request : "");
    return Answer(param, kBlankGif, kBlankGifBytes, MINIWEB_TYPE_GIF);
}

// QRX channel lifecycle exports and the ids and simple values of a channel
// (zorvqrx_channel.h): thin wrappers around TChannelExports.
#include "CQRXChannelList.h"
#include "CQRXServiceInfo.h"
#include "CQRXUserInfo.h"
#include "core/channel/TChannelExports.h"
#include "core/channel/TChannelExportsModel.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

using Ex = TChannelExports<QRXChannelExportsModel>;

}  // namespace

// Creates a channel without a caller-chosen id by passing -1 in its place. The name handed on is
// the literal "QRX_CreateChannelEx", so this call reaches the template exactly as
// QRX_CreateChannelEx would with channelId -1.
void* QRX_CreateChannel(const wchar_t* host, uint16_t port, _CHANNEL_INFO* info, void* cbParam,
                        ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err)
{
    return Ex::CreateChannelEx(host, port, -1, info, cbParam, cb, err, "QRX_CreateChannelEx");
}
// The caller supplies the channel id here. __func__ yields the same name that QRX_CreateChannel
// spells out as a literal, so a rename of this function must be carried over there.
void* QRX_CreateChannelEx(const wchar_t* host, uint16_t port, int64_t channelId, _CHANNEL_INFO* info, void* cbParam,
                          ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err)
{
    return Ex::CreateChannelEx(host, port, channelId, info, cbParam, cb, err, __func__);
}
// Describes the channel with a _QRX_CHANNEL_PARAM record instead of a _CHANNEL_INFO, and adds the
// media types as an array of pointers with its count. The narrow-host variant ends here too, so
// the template sees this function's name for both.
void* QRX_CreateChannelWithParamW(const wchar_t* host, uint16_t port, int64_t channelId, _QRX_CHANNEL_PARAM* param,
                                  uint32_t mediaTypeCount, _ZQMS_AMMediaType** mediaTypes, void* cbParam,
                                  ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err)
{
    return Ex::CreateChannelWithParam(host, port, channelId, param, mediaTypeCount, mediaTypes, cbParam, cb, err,
                                      __func__);
}
void* QRX_CreateChannelWithParamA(const char* host, uint16_t port, int64_t channelId, _QRX_CHANNEL_PARAM* param,
                                  uint32_t mediaTypeCount, _ZQMS_AMMediaType** mediaTypes, void* cbParam,
                                  ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err)
{
    // The widened text is a local that lives until the call below returns, so the host pointer
    // passed on is valid only during that call.
    const std::wstring wide = Ex::Widen(host);
    // A null host is passed on as null, not as the empty text, so the wide variant can still tell
    // "no host" from "empty host".
    return QRX_CreateChannelWithParamW(host != nullptr ? wide.c_str() : nullptr, port, channelId, param,
                                       mediaTypeCount, mediaTypes, cbParam, cb, err);
}

// Shortest of the three acquire forms: it fills in null for both host6 and relay and leaves the
// rest to QRX_AcquireChannel_V2.
void* QRX_AcquireChannel(const wchar_t* host, uint16_t port, int64_t channelId, const wchar_t* entryPwd,
                         int64_t viewerAttr, void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err)
{
    return QRX_AcquireChannel_V2(host, nullptr, port, channelId, entryPwd, viewerAttr, cbParam, cb, err, nullptr);
}
// Adds the caller's relay to the short form. host6 stays null.
void* QRX_AcquireChannelEx(const wchar_t* host, uint16_t port, int64_t channelId, const wchar_t* entryPwd,
                           int64_t viewerAttr, void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err,
                           const char* relay)
{
    return QRX_AcquireChannel_V2(host, nullptr, port, channelId, entryPwd, viewerAttr, cbParam, cb, err, relay);
}
// The acquire forms meet here, and this is the one place that calls the template. The name passed
// is the fixed "_AcquireChannel", so it does not show which of the three exports was called.
void* QRX_AcquireChannel_V2(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t channelId,
                            const wchar_t* entryPwd, int64_t viewerAttr, void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb,
                            uint32_t* err, const char* relay)
{
    return Ex::AcquireChannel(host, host6, port, channelId, entryPwd, viewerAttr, cbParam, cb, err, relay,
                              "_AcquireChannel");
}

uint32_t QRX_ReleaseChannel(void* handle) { return Ex::ReleaseChannel(handle, __func__); }
// Closing without a code equals QRX_CloseChannelEx with stopCode 0. The template is given the name
// QRX_CloseChannelEx in both cases.
uint32_t QRX_CloseChannel(void* handle) { return QRX_CloseChannelEx(handle, 0); }
uint32_t QRX_CloseChannelEx(void* handle, uint32_t stopCode) { return Ex::CloseChannelEx(handle, stopCode, __func__); }
uint32_t QRX_StopChannel(void* handle, uint32_t reason) { return Ex::StopChannel(handle, reason, __func__); }
bool QRX_IsChannelStopped(void* handle) { return Ex::IsChannelStopped(handle, __func__); }
uint32_t QRX_SuspendChannel(void* handle) { return Ex::SuspendChannel(handle); }
uint32_t QRX_ResumeChannel(void* handle) { return Ex::ResumeChannel(handle); }
// handle and index are handed on as given, as in QRX_RestoreSubChannel, which also takes a
// _CHANNEL_INFO.
uint32_t QRX_CutDownChannel(void* handle, int32_t index) { return Ex::CutDownChannel(handle, index); }
uint32_t QRX_RestoreSubChannel(void* handle, int32_t index, _CHANNEL_INFO* info)
{
    return Ex::RestoreSubChannel(handle, index, info);
}
// The three multi-channel creators call the same template method and differ in what they leave
// null. This one leaves out host6, relay and castText. infos is an array of pointers, with count
// as its length.
void* QRX_CreateMultiChannel(const wchar_t* host, uint16_t port, int64_t rootId, _CHANNEL_INFO** infos, int count,
                              void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err)
{
    return Ex::CreateMultiChannel(host, nullptr, port, rootId, infos, count, cbParam, cb, err, nullptr, nullptr);
}
// Passes the caller's relay. host6 and castText remain null.
void* QRX_CreateMultiChannelEx(const wchar_t* host, uint16_t port, int64_t rootId, _CHANNEL_INFO** infos, int count,
                                void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb, uint32_t* err, const char* relay)
{
    return Ex::CreateMultiChannel(host, nullptr, port, rootId, infos, count, cbParam, cb, err, relay, nullptr);
}
// The full form, in which each argument comes from the caller. With null for host6, relay and
// castText it makes the same call as QRX_CreateMultiChannel.
void* QRX_CreateMultiChannel_V2(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t rootId,
                                 _CHANNEL_INFO** infos, int count, void* cbParam, ZORVQRX_CHANNEL_CALLBACK cb,
                                 uint32_t* err, const char* relay, const char* castText)
{
    return Ex::CreateMultiChannel(host, host6, port, rootId, infos, count, cbParam, cb, err, relay, castText);
}
// Takes no handle, so the call is not tied to a single channel.
void QRX_ClearChannelCollection(void) { Ex::ClearChannelCollection(); }
// The result has the type of the rootId that the multi-channel creators take.
int64_t QRX_GenerateRootChannelId(void) { return Ex::GenerateRootChannelId(__func__); }

int64_t QRX_GetChannelId(void* handle) { return Ex::GetChannelId(handle); }
int64_t QRX_GetRootChannelId(void* handle) { return Ex::GetRootChannelId(handle); }
int64_t QRX_GetParentChannelID(void* handle) { return Ex::GetParentChannelID(handle); }
int64_t QRX_GetFirstChannelIdInChain(void* handle) { return Ex::GetFirstChannelIdInChain(handle); }
uint32_t QRX_GetProfielId(void* handle) { return Ex::GetProfileId(handle); }
uint32_t QRX_GetLastError(void* handle) { return Ex::GetLastError(handle); }
// Returns the template's pointer as it is. No copy is made here, so a caller that needs the text
// for longer should take its own.
const char* QRX_GetEntryPwd(void* handle) { return Ex::GetEntryPwd(handle); }
// The middle int is unnamed and ignored, so any value gives the same result. The session id comes
// back through sessionId and the status as the return value.
uint32_t QRX_GetSessionInfo(void* handle, int, int64_t* sessionId)
{
    return Ex::GetSessionInfo(handle, sessionId, __func__);
}
bool QRX_IsDummyChannel(void* handle) { return Ex::IsDummyChannel(handle); }
// Unsigned here, while the acquire exports take viewerAttr as int64_t. A pattern with the top bit
// set reads differently on the two sides: with all 64 bits set it is -1 there and
// 18446744073709551615 here.
uint64_t QRX_GetViewerAttr(void* handle) { return Ex::GetViewerAttr(handle, __func__); }

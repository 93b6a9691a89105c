/*
 * Holds the controller's state that does not depend on how a helper is run: the ports taken from
 * the parameters, the owned updater and the last status report. StoreStatus changes the report
 * under one lock and GetStatus copies it out whole. Each single-field getter takes its own copy,
 * so two calls in a row may return parts of different reports.
 */
#include "AMOndriva.h"

#include "CAgentParam.h"
#include "IAgentUpdater.h"

namespace {

CStdStrW WideText(const char* utf8)
{
    CStdStrA narrow(utf8);
    CStdStrW wide;
    FromUTF8W(&narrow, &wide);
    return wide;
}

}  // namespace

AMOndriva::AMOndriva(CAgentParam* param, IAgentUpdater* updater)
    : host_(L"127.0.0.1"), sPort_(param->s_port), rPort_(param->r_port), param_(param), updater_(updater)
{
}

AMOndriva::~AMOndriva()
{
    delete updater_;
}

void AMOndriva::StoreStatus(int code, const char* text, const char* detail, time_t now)
{
    // Convert outside the lock; readers only ever wait for the swap.
    const bool hasText = text != nullptr;
    // Null keeps the stored text, while an empty string replaces it. SetStatus passes a null
    // detail, so the detail of an earlier SetStatusEx stays.
    const bool hasDetail = detail != nullptr;
    CStdStrW wideText = hasText ? WideText(text) : CStdStrW();
    CStdStrW wideDetail = hasDetail ? WideText(detail) : CStdStrW();
    std::lock_guard<std::mutex> hold(statusLock_);
    statusCode_ = code;
    if (hasText) statusText_ = wideText;
    if (hasDetail) statusDetail_ = wideDetail;
    statusTime_ = now;
}

void AMOndriva::StoreMonitorStatus(int code, const char* text, const char* detail)
{
    StoreStatus(code, text, detail, time(nullptr));
}

AMOndrivaStatus AMOndriva::GetStatus() const
{
    std::lock_guard<std::mutex> hold(statusLock_);
    AMOndrivaStatus copy;
    copy.code = statusCode_;
    copy.text = statusText_;
    copy.detail = statusDetail_;
    copy.time = statusTime_;
    return copy;
}

int AMOndriva::GetStatusCode() const
{
    return GetStatus().code;
}

CStdStrW AMOndriva::GetStatusText() const
{
    return GetStatus().text;
}

CStdStrW AMOndriva::GetStatusDetail() const
{
    return GetStatus().detail;
}

time_t AMOndriva::GetStatusTime() const
{
    return GetStatus().time;
}

/*
 * Turns a deployment name into a host and path, downloads the encoded parameter document from
 * there, decodes it and reads its integers into one array. Update builds the new set from the
 * defaults while Parse builds it from the current values, so an element missing from the document
 * means "default" in the first and "unchanged" in the second. Both hand the finished copy to
 * Publish, which holds the lock just for the assignment, so readers never wait for network or
 * parsing work.
 */
#include "AMSysParam.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "CAgentParam.h"
#include "CAgentSettings.h"
#include "CEncode.h"
#include "CMoxHTTPClient.h"
#include "CSALog.h"
#include "QRXXML.h"

// The order must match ENUM_TKR_SYS_PARAM: one index picks the name here and the slot in Values.
// The same strings are the element names looked up in the document.
const wchar_t* const g_sysParamName[TKR_SYS_PARAM_COUNT] = {
    L"TKR_UPDATE_MODE",          L"TKR_UPDATE_PERIOD",      L"TKR_SYS_PARAM_PERIOD",  L"TKR_LOG_REFRESH_PERIOD",
    L"TKR_LOG_LIMIT_DAY",        L"TKR_PERIOD_TIME_SPAN",   L"TKR_MEM_OPTIMIZE_PERIOD", L"TKR_MEM_OPTIMIZE_TRIGGER",
    L"TKR_STM_PLY_AUTH",         L"TKR_STM_USE_RTMP",       L"TKR_STM_KEEPALIVE_PERIOD", L"TKR_STM_BUFFERING",
    L"TKR_STM_RECONNECT_PERIOD", L"TKR_STM_CACHING",        L"TKR_STM_CACHING_PERIOD", L"TKR_STM_CHECK_LIB",
    L"TKR_EXTEND_KEEPALIVE",     L"TKR_STM_USE_WEBRTC",     L"TKR_STM_USE_HLS",
};

namespace {

// The deployments' hosts (settings) and roots of the parameter document.
struct Deployment {
    const char* name;
    // A pointer to member, so the table holds no copy of the host; Location reads it from the
    // settings at each call.
    std::string CAgentSettings::*host;
    const char* path;
};
const Deployment g_ondriva_deployments[] = {
    {"production", &CAgentSettings::hostProduction, "/ondriva/param/tkr.param.enc"},
    {"cbt", &CAgentSettings::hostCbt, "/ondriva/param/tkr.param.enc"},
    {"sandbox", &CAgentSettings::hostSandbox, "/ondriva/param/tkr.param.enc"},
    {"dev", &CAgentSettings::hostDev, "/ondriva/param/tkr.param.enc"},
};

std::wstring Wide(const char* narrow)
{
    CStdStrA utf8(narrow);
    CStdStrW wide;
    FromUTF8W(&utf8, &wide);
    return wide.c_str();
}

int StopRequested(void* stop)
{
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

}  // namespace

AMSysParam* AMSysParam::Instance()
{
    // Created on first use and never deleted, so a thread still running at exit can go on reading
    // it.
    static AMSysParam* const instance = new AMSysParam();
    return instance;
}

AMSysParam::Values AMSysParam::Defaults()
{
    // Positional, in enum order: index 10, TKR_STM_KEEPALIVE_PERIOD, is 10 and index 12,
    // TKR_STM_RECONNECT_PERIOD, is 14400. A new parameter needs its value at the same position
    // here.
    return {1, 3600, 900, 86400, 3, 15, 900, 75, 0, 0, 10, 0, 14400, 0, 60, 0, 0, 1, 1};
}

const wchar_t* AMSysParam::GetParamName(ENUM_TKR_SYS_PARAM index)
{
    return index >= 0 && index < TKR_SYS_PARAM_COUNT ? g_sysParamName[index] : L"";
}

void AMSysParam::Location(const char* deploy, const char** host, const char** path)
{
    // A null or unknown name keeps this first entry. The comparison is case-sensitive, so "Dev"
    // gives the production host. The host pointer handed out points into the settings' own string.
    const Deployment* chosen = &g_ondriva_deployments[0];
    for (const Deployment& d : g_ondriva_deployments)
        if (deploy != nullptr && strcmp(deploy, d.name) == 0) chosen = &d;
    *host = (CAgentSettings::Settings().*(chosen->host)).c_str();
    *path = chosen->path;
}

int AMSysParam::ParseInto(const wchar_t* text, Values& values)
{
    QRXXML::_tagXMLNode root;
    QRXXML::_tagParseInfo info;
    if (text == nullptr || root.Load(text, &info) == nullptr || info.error_occur) {
        SA_LOG(1, L"error:parsing");
        return -1;
    }
    if (root.name != L"TKR_PARAM") {
        SA_LOG(1, L"error:no param");
        return -1;
    }
    for (int i = 0; i < TKR_SYS_PARAM_COUNT; ++i) {
        const QRXXML::_tagXMLNode* child = root.GetChild(g_sysParamName[i]);
        if (child == nullptr) continue;
        // Text without a leading number counts as 0, so an element that is present but blank
        // overwrites the earlier value; "15abc" gives 15.
        values[i] = static_cast<int32_t>(wcstol(child->value.c_str(), nullptr, 10));
        SA_LOG(3, L"%s=%d", g_sysParamName[i], values[i]);
    }
    return 0;
}

void AMSysParam::SetDefault()
{
    Publish(Defaults());
}

int AMSysParam::Parse(const wchar_t* text)
{
    Values scratch = Snapshot();
    if (ParseInto(text, scratch) != 0) return -1;
    Publish(scratch);
    return 0;
}

void AMSysParam::Update(const std::atomic<bool>* stop)
{
    const CAgentSettings& settings = CAgentSettings::Settings();
    CStdStrA deploy;
    ToUTF8(CAgentParam::Instance()->deploy, &deploy);
    const char* host = nullptr;
    const char* path = nullptr;
    Location(deploy.c_str(), &host, &path);
    SA_LOG(3, L"start(%s%s)", Wide(host).c_str(), Wide(path).c_str());

    Values scratch = Defaults();
    CMoxHTTPClient http;
    http.SetTimeout(settings.paramTimeoutSec);
    http.SetBodyLimit(settings.maxDownloadBytes);
    if (stop != nullptr) http.SetAbort(StopRequested, const_cast<std::atomic<bool>*>(stop));
    const int rc = http.Get(host, path);
    // Tested before rc: an aborted request would otherwise be taken for a failed one and the
    // defaults published over the values in use.
    if (stop != nullptr && *stop) {
        SA_LOG(2, L"stopped");
        return;
    }
    if (rc != 0) {
        SA_LOG(1, L"error[0x%08X]:get update info", static_cast<unsigned>(rc));
        Publish(scratch);
        return;
    }
    CStdStrW text;
    unsigned char* decoded = nullptr;
    int decodedLength = 0;
    if (!http.m_strBody.empty() &&
        CEncode::DecodeEx(reinterpret_cast<unsigned char*>(http.m_strBody.data()),
                          static_cast<int>(http.m_strBody.size()), &decoded, &decodedLength) == 0) {
        CStdStrA utf8(reinterpret_cast<const char*>(decoded), static_cast<size_t>(decodedLength));
        FromUTF8W(&utf8, &text);
        CEncode::Free(decoded);
    }
    (void)ParseInto(text.c_str(), scratch);
    // Reached also when decoding or parsing failed; scratch then still holds the defaults.
    Publish(scratch);
    SA_LOG(3, L"end");
}

int32_t AMSysParam::Get(ENUM_TKR_SYS_PARAM index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return index >= 0 && index < TKR_SYS_PARAM_COUNT ? values_[index] : 0;
}

AMSysParam::Values AMSysParam::Snapshot() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return values_;
}

void AMSysParam::Publish(const Values& values)
{
    std::lock_guard<std::mutex> hold(lock_);
    values_ = values;
}

// The ZVP service-parameter and sub-profile queries (declared in the public
// header): key=value text from the servlet host and from the redirection
// host's web side, whose HTTP port is a setting of its own (its message port
// is another).
#include <string>

#include "CMoxLog.h"
#include "CZVPServiceInfo.h"
#include "core/services/CEngineSettings.h"
#include "core/services/CProfileInfoReply.h"
#include "core/services/CServiceParamText.h"
#include "core/services/CServiceQuery.h"
#include "core/services/ServiceParamQueries.h"
#include "core/services/CTextCodec.h"
#include "zorvqrx/zorvqrx_service.h"

namespace {

// Logs a failed decode with its code, so callers need only give up; after false, `text` must not
// be used.
bool Widen(const CStdStrA& body, CStdStrW* text)
{
    const MoxResult rc = CTextCodec::ConvertFromUTF8(&body, text);
    if (rc == mox::kOk) return true;
    MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:convert content from UTF8", rc);
    return false;
}

// Body reader handed to service_query::FetchProfiles. Gives -1 when the body does not decode,
// otherwise the result of profile_info::ReadText.
int ReadProfiles(const CStdStrA& body, _PROFILE_INFO* out, int max)
{
    CStdStrW text;
    if (!Widen(body, &text)) return -1;
    return profile_info::ReadText(text.c_str(), out, max);
}

int FetchProfiles(const std::string& target, _PROFILE_INFO* out, int max)
{
    // The host and its HTTP port are looked up on each call, so a changed setting applies from the
    // next query without a restart.
    const CStdStrA host = service_query::WithPort(CZVPServiceInfo::Instance().GetRedirServerName(),
                                                  CEngineSettings::GetA(EEngineSetting::ZVPRedirHttpPort));
    return service_query::FetchProfiles(host, target, out, max, ReadProfiles);
}

}  // namespace

// Fetches, decodes, then applies. Each failure returns before ApplyServiceParamText, so the record
// keeps its earlier values.
void ZvpFetchServiceParam(MoxSockAbortCB abort, void* abortParam)
{
    CZVPServiceInfo& info = CZVPServiceInfo::Instance();
    CStdStrA body;
    // The body is looked at only after Get has answered 0; a successful reply without text counts
    // as a failure too.
    if (service_query::Get(service_query::WithPort(info.GetServletHostName(false), CStdStrA()),
                           "/video/vandel/PeerSystem.do", &body, abort, abortParam) != 0 ||
        body.empty())
        return;
    CStdStrW text;
    if (!Widen(body, &text)) return;
    ApplyServiceParamText(text.c_str(), info);
}

// Passes no abort callback, so this form gives its caller no way to break off the request.
void ZVP_GetServiceParam(void) { ZvpFetchServiceParam(nullptr, nullptr); }

int ZVP_GetSubProfiles(_PROFILE_INFO* out, int max)
{
    // Arguments are checked before the request, so a bad buffer or count costs no network traffic.
    if (!service_query::ValidProfileArgs(out, max)) return -1;
    return FetchProfiles("/vandel/program/GetSubProfile.do", out, max);
}

int ZVP_GetSubProfilesEx(const wchar_t* svctype, _PROFILE_INFO* out, int max)
{
    if (!service_query::ValidProfileArgs(out, max)) return -1;
    std::string target = "/vandel/program/GetSubProfileEx.do";
    // A null or empty type leaves the query off entirely; a type of "live" gives
    // "/vandel/program/GetSubProfileEx.do?svctype=live". Text that cannot be appended ends the
    // call with -1, unsent.
    if (svctype != nullptr && *svctype != L'\0') {
        target += "?svctype=";
        if (!service_query::AppendQueryText(target, svctype)) return -1;
    }
    return FetchProfiles(target, out, max);
}

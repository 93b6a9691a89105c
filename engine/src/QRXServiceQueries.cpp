// The QRX service-parameter and sub-profile queries (declared in the public
// header): JSON from the API hosts of the QRX service record.
#include <cwchar>
#include <string>

#include "CQRXServiceInfo.h"
#include "core/services/CProfileInfoReply.h"
#include "core/services/CServiceParamJson.h"
#include "core/services/CServiceQuery.h"
#include "core/services/ServiceParamQueries.h"
#include "zorvqrx/zorvqrx_service.h"

namespace {

// Only the path. ProfileTarget appends the query text to it.
constexpr const char* kProfilePath = "/svc/trelvin/api/vandel/profile/info";

// Empty when a caller text is refused.
std::string ProfileTarget(const wchar_t* svctype, const wchar_t* attrs)
{
    std::string target = kProfilePath;
    // Without a service type attrs is not looked at, so (null, L"pro") still asks for
    // svctype=personal and attrs=sub.
    if (svctype == nullptr || *svctype == L'\0') return target + "?svctype=personal&attrs=sub";
    // personal_pro is not sent as a type of its own. It becomes svctype=personal with
    // attrs=sub,pro, and here too the caller's attrs is ignored.
    if (std::wcscmp(svctype, L"personal_pro") == 0) return target + "?svctype=personal&attrs=sub,pro";
    target += "?svctype=";
    // Caller text goes through AppendQueryText instead of plain concatenation, because it may be
    // refused. The half-built target is then dropped, and the empty string tells the caller so.
    if (!service_query::AppendQueryText(target, svctype)) return std::string();
    // A missing attrs falls back to sub, the same default as for a missing service type.
    if (attrs == nullptr || *attrs == L'\0') return target + "&attrs=sub";
    target += "&attrs=";
    if (!service_query::AppendQueryText(target, attrs)) return std::string();
    return target;
}

// Adapts ReadJson, which takes a C string, to the reader callback that FetchProfiles expects.
int ReadProfiles(const CStdStrA& body, _PROFILE_INFO* out, int max)
{
    return profile_info::ReadJson(body.c_str(), out, max);
}

}  // namespace

void QrxFetchServiceParam(MoxSockAbortCB abort, void* abortParam)
{
    CQRXServiceInfo& info = CQRXServiceInfo::Instance();
    const bool vandel = (info.GetOpMode() & opmode::kVandelApi) != 0;
    // The operation-mode bit chooses path and host together: the same flag goes to
    // GetAPIServerName below, so the two must be changed as a pair.
    const std::string target = vandel ? "/meta/store/v1/system/all" : "/svc/trelvin/api/vandel/system/all";
    CStdStrA body;
    // A failed request or an empty body returns before anything is applied, so this function then
    // leaves the service record as it was.
    if (service_query::Get(service_query::WithPort(info.GetAPIServerName(vandel), CStdStrA()), target, &body, abort,
                           abortParam) != 0 ||
        body.empty())
        return;
    ApplyServiceParamJson(body.c_str(), info);
}

void GetServiceParam(void) { QrxFetchServiceParam(nullptr, nullptr); }

int QRX_GetSubProfilesEx(const wchar_t* svctype, const wchar_t* attrs, _PROFILE_INFO* out, int max)
{
    // Refused arguments end in -1 before a host is read or a request is made.
    if (!service_query::ValidProfileArgs(out, max)) return -1;
    // The plain API host, whatever operation-mode bit 2 says.
    const CStdStrA host = service_query::WithPort(CQRXServiceInfo::Instance().GetAPIServerName(false), CStdStrA());
    // When ProfileTarget refuses a text, FetchProfiles receives an empty target.
    return service_query::FetchProfiles(host, ProfileTarget(svctype, attrs), out, max, ReadProfiles);
}

// Two nulls select the default query, svctype=personal with attrs=sub.
int QRX_GetSubProfiles(_PROFILE_INFO* out, int max) { return QRX_GetSubProfilesEx(nullptr, nullptr, out, max); }

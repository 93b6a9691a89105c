/*
 * Asks the service for the stations of a program, with one blocking GET per call. The public
 * functions choose a host and have a request builder format the path and ids, then Query runs the
 * exchange, logs it and returns the client's code, 0 for success. The QRX calls take their host
 * from the service info and the ZVP calls from the engine settings. The reply text is handed back
 * unparsed.
 */
#include "core/channel/CRestoreInfoQuery.h"

#include <cstdio>

#include "CMoxHTTPClient.h"
#include "CQRXServiceInfo.h"
#include "core/services/CEngineSettings.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"

namespace restore_info {
namespace {

template <class... A>
std::string Format(const char* fmt, A... args)
{
    char buf[512];
    const int n = std::snprintf(buf, sizeof(buf), fmt, args...);
    // snprintf returns the length the whole text would have had, so it is capped at what the
    // buffer holds: for n = 600 the string gets the 511 characters written. An encoding error
    // (negative n) gives an empty string.
    return n > 0 ? std::string(buf, std::min(static_cast<size_t>(n), sizeof(buf) - 1)) : std::string();
}

// One GET; logs as both generations do under their own file name.
int Query(const char* logFile, const char* fn, const CStdStrA& host, const std::string& request, const char* failLine,
          CStdStr<char>* content, MoxSockAbortCB abort, void* abortParam)
{
    MSG_LOGA(MOX_LOG_INFO, logFile, fn, "query=%s", request.c_str());
    CMoxHTTPClient http;
    // Timeout, abort callback and body limit must be set before Get, which performs the whole
    // exchange before it returns.
    http.SetTimeout(kQueryTimeoutSec);
    http.SetAbort(abort, abortParam);
    http.SetBodyLimit(kReplyLimit);
    const int rc = http.Get(host.c_str(), request.c_str());
    if (rc != 0) {
        // An oversized reply logs this extra line and then the general failure line as well.
        if (http.BodyOverLimit())
            MSG_LOGA(MOX_LOG_EOPR, logFile, fn, "error:reply longer than %u bytes", static_cast<unsigned>(kReplyLimit));
        // failLine serves as the format string, so it must contain exactly one conversion, for the
        // int rc.
        MSG_LOGA(MOX_LOG_EOPR, logFile, fn, failLine, rc);
    } else {
        MSG_LOGA(MOX_LOG_INFO, logFile, fn, "query done");
        // After an empty body the call still returns 0 and content keeps its former value, as it
        // does after a failure. A caller that reuses its string can't tell old text from new by
        // the code alone.
        if (!http.m_strBody.empty() && content != nullptr) {
            *content = http.m_strBody;
            MSG_LOGA(MOX_LOG_INFO, logFile, fn, "content=%s", content->c_str());
        }
    }
    MSG_LOGA(MOX_LOG_INFO, logFile, fn, "end[%d]", rc);
    return rc;
}

// The store bit that selects the host here also selects the path in the request builders, so both
// must be given the same opMode.
CStdStrA QrxApiHost(uint32_t opMode)
{
    CStdStrA host;
    (void)ToUTF8(CQRXServiceInfo::Instance().GetAPIServerName((opMode & kOpModeStore) != 0).c_str(), &host);
    return host;
}

}  // namespace

std::string RestoreRequest(RestoreOption option, uint32_t opMode, long long prgmid, long long pprgmid,
                           long long rprgmid, int profileid)
{
    // The first index is the store bit, the second the version: the store bit with
    // RESTORE_OPTION_V2 gives kPaths[1][1], "/program/store/v1/accessible/v2".
    static constexpr const char* kPaths[2][3] = {
        {"/svc/trelvin/api/vandel/program/accessible/v1", "/svc/trelvin/api/vandel/program/accessible/v2",
         "/svc/trelvin/api/vandel/program/accessible/v3"},
        {"/program/store/v1/accessible/v1", "/program/store/v1/accessible/v2", "/program/store/v1/accessible/v3"}};
    // An option other than V2 or V3 falls back to the v1 path, which keeps the index within the
    // table.
    const int v = option == RESTORE_OPTION_V3 ? 2 : option == RESTORE_OPTION_V2 ? 1 : 0;
    return Format("%s?ver=%d&prgmid=%lld&pprgmid=%lld&rprgmid=%lld&profileid=%d",
                  kPaths[(opMode & kOpModeStore) != 0 ? 1 : 0][v], kQrxQueryVersion, prgmid, pprgmid, rprgmid,
                  profileid);
}

std::string MigrateRequest(uint32_t opMode, long long prgmid, long long pprgmid, long long rprgmid, int profileid)
{
    // The indexes are the other way round from RestoreRequest: version first, then store. There is
    // no v2 path; without the V3 bit the request goes to v1.
    static constexpr const char* kPaths[2][2] = {
        {"/svc/trelvin/api/vandel/program/translating/v1", "/program/store/v1/translating/v1"},
        {"/svc/trelvin/api/vandel/program/translating/v3", "/program/store/v1/translating/v3"}};
    // The version key is spelled "version" here but "ver" in the other requests, so sharing one
    // format string would change what is sent.
    return Format("%s?version=%d&prgmid=%lld&pprgmid=%lld&rprgmid=%lld&profileid=%d",
                  kPaths[(opMode & kOpModeV3) != 0 ? 1 : 0][(opMode & kOpModeStore) != 0 ? 1 : 0], kQrxQueryVersion,
                  prgmid, pprgmid, rprgmid, profileid);
}

std::string ZvpProgramListRequest(int option, long long prgmid, long long pprgmid, long long rprgmid, int profileid)
{
    // The option travels as the opt parameter, unchecked, and the path stays the same for all
    // versions.
    return Format("/vandel/program/GetProgramList.do?ver=%d&opt=%d&prgmid=%lld&pprgmid=%lld&rprgmid=%lld&profileid=%d",
                  kZvpQueryVersion, option, prgmid, pprgmid, rprgmid, profileid);
}

std::string ZvpMigrateRequest(uint32_t opMode, long long prgmid, long long pprgmid, long long rprgmid, int profileid)
{
    // The V3 bit becomes opt=3, its absence opt=1.
    return Format("/vandel/program/GetMigrateInfo.do?ver=%d&opt=%d&prgmid=%lld&pprgmid=%lld&rprgmid=%lld&profileid=%d",
                  kZvpQueryVersion, (opMode & kOpModeV3) != 0 ? 3 : 1, prgmid, pprgmid, rprgmid, profileid);
}

int ZvpGetProgramList(int option, long long prgmid, long long pprgmid, long long rprgmid, int profileid,
                      CStdStr<char>* content, MoxSockAbortCB abort, void* abortParam)
{
    return Query("CZVPChannelList", "getChannelInfo", CEngineSettings::GetA(EEngineSetting::ZVPLiveWebHost),
                 ZvpProgramListRequest(option, prgmid, pprgmid, rprgmid, profileid), "error[%d]:get channel list",
                 content, abort, abortParam);
}

int ZvpGetMigrateInfo(uint32_t opMode, long long prgmid, long long pprgmid, long long rprgmid, int profileid,
                      CStdStr<char>* content, MoxSockAbortCB abort, void* abortParam)
{
    MSG_LOGA(MOX_LOG_INFO, "CZVPChannelList", "getMigrateInfo", "start");
    return Query("CZVPChannelList", "getMigrateInfo", CEngineSettings::GetA(EEngineSetting::ZVPLiveWebHost),
                 ZvpMigrateRequest(opMode, prgmid, pprgmid, rprgmid, profileid), "error[%d]:get migrate info",
                 content, abort, abortParam);
}

}  // namespace restore_info

int getChannelInfo(RestoreOption option, long long prgmid, long long pprgmid, long long rprgmid, int profileid,
                   CStdStr<char>* content, MoxSockAbortCB abort, void* abortParam)
{
    // The mode is read once, so host and path can't come from two different settings if it changes
    // during the call.
    const uint32_t opMode = TEngineConfig<QRXGeneration>::OpMode();
    return restore_info::Query("CQRXChannelList", __func__, restore_info::QrxApiHost(opMode),
                               restore_info::RestoreRequest(option, opMode, prgmid, pprgmid, rprgmid, profileid),
                               "error[%d]:get channel list", content, abort, abortParam);
}

// Unlike getChannelInfo, this takes the mode from the caller and does not read the engine
// configuration for it.
int getMigrateInfo(uint32_t opMode, long long prgmid, long long pprgmid, long long rprgmid, int profileid,
                   CStdStr<char>* content, MoxSockAbortCB abort, void* abortParam)
{
    MSG_LOGA(MOX_LOG_INFO, "CQRXChannelList", __func__, "start");
    return restore_info::Query("CQRXChannelList", __func__, restore_info::QrxApiHost(opMode),
                               restore_info::MigrateRequest(opMode, prgmid, pprgmid, rprgmid, profileid),
                               "error[%d]:get migrate info", content, abort, abortParam);
}

/*
 * Answers a request by splitting its text into known keys and running the branch of each key
 * present; the branches share one answer string, which is copied to the framework's buffer at the
 * end. They are not exclusive but run in a fixed order, and one that formats or assigns replaces
 * what an earlier one wrote. Lasting state is in the controller, not here. A status post from a
 * browser is turned away before the first branch runs.
 */
#include "CAgentRequest.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "AMOndriva.h"
#include "AMSysParam.h"
#include "CSALog.h"
#include "CStatusPost.h"
#include "CSystemLogBridge.h"

namespace {

const char* OnOff(bool on)
{
    return on ? "on" : "off";
}

// Ignores the case of ASCII letters, so "RTMP" matches whatever the locale. Other text, and the
// empty value of a missing key, gives the default, which lets a system parameter choose in
// LaunchAnswer.
TKR_PROTOCOL ProtocolOf(const CStdStrA& value)
{
    std::string lower(value);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower == "http") return TKR_PROTOCOL_HTTP;
    if (lower == "rtmp") return TKR_PROTOCOL_RTMP;
    return TKR_PROTOCOL_DEFAULT;
}

// The value after key when token begins with it; untouched otherwise.
void Take(const CStdStrA& token, const char* key, CStdStrA& value)
{
    const size_t n = strlen(key);
    // For the token "type=live" and the key "type=", n is 5 and value becomes "live".
    if (token.compare(0, n, key) == 0) value = token.Mid(static_cast<int>(n));
}

}  // namespace

CAgentRequest::CAgentRequest(AMOndriva& controller, const AMSysParam& sysParam, MonitorPage monitor,
                             std::string styleSheetUrl)
    : controller_(controller), sysParam_(sysParam), monitor_(std::move(monitor)),
      styleSheetUrl_(std::move(styleSheetUrl))
{
}

// strtol holds at the limits of long and the two tests narrow that to int, so "3000000000" gives
// 2147483647 whether long has 32 or 64 bits.
int CAgentRequest::StatusCode(const char* value)
{
    const long n = strtol(value, nullptr, 10);
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

// "5000000000" is held at 4294967295. Text without a number gives 0, which the monitor page takes
// as every program.
uint32_t CAgentRequest::ProgramId(const char* value)
{
    const unsigned long n = strtoul(value, nullptr, 10);
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

CAgentRequest::Keys CAgentRequest::Read(const CStdStrA& request)
{
    Keys keys;
    const CStdStrA separator("&");
    int pos = 0;
    // Tokenize moves pos along and an empty token ends the loop. Take overwrites, so the last of a
    // repeated key counts.
    for (;;) {
        const CStdStrA token = Tokenize(request, separator, pos);
        if (token.IsEmpty()) break;
        Take(token, "type=", keys.type);
        Take(token, "protocol=", keys.protocol);
        Take(token, "status=", keys.status);
        Take(token, "p2p_mon=", keys.p2pMon);
        Take(token, "monitor=", keys.monitor);
    }
    return keys;
}

bool CAgentRequest::FromBrowser(const UrlHandlerParam& param)
{
    // One marker is enough, since a browser need not send them all: Origin, for one, is left out
    // of many plain GET requests.
    return param.origin != nullptr || param.secFetchSite != nullptr || param.secFetchMode != nullptr ||
           param.secFetchDest != nullptr || param.secFetchUser != nullptr || param.secFetchAny;
}

int CAgentRequest::Handle(UrlHandlerParam* param)
{
    // A null request or body is read as empty text, so the branches need no null checks.
    const char* requestText = param->request != nullptr ? param->request : "";
    SA_LOGA(3, "start:%s", requestText);
    const CStdStrA request(requestText);
    SA_LOGA(3, "start:%s", request.c_str());
    const MiniWebConnection* posted = param->connection;
    const char* body = posted != nullptr && posted->body != nullptr ? posted->body : "";

    const Keys keys = Read(request);
    // Set before the refusal below can return, so that a refused request reports a length of 0.
    param->outputLength = 0;
    param->contentType = MINIWEB_TYPE_HTML;
    // Other keys stay open to browsers, as the launch request comes from a web page. A browser
    // request with both type=live and status= is refused whole and launches nothing.
    if (!keys.status.IsEmpty() && FromBrowser(*param)) {
        // A page could forge the helper's status: keep its keep-alive going
        // and put its own text into the monitor page.
        SA_LOGA(1, "error:status post from a browser refused");
        return MINIWEB_FORBIDDEN;
    }

    CStdStrA answer;
    if (keys.type == "live") LaunchAnswer(keys.protocol, answer);
    if (keys.type == "about") ParameterPage(answer);
    if (!keys.status.IsEmpty()) StatusAnswer(StatusCode(keys.status.c_str()), body, answer);
    if (!keys.p2pMon.IsEmpty()) {
        // A value other than "on" switches monitoring off. The answer reads the state back from
        // the controller instead of echoing the request.
        controller_.SetP2PMon(keys.p2pMon == "on");
        answer.Format("p2p_mon=%s", OnOff(controller_.GetP2PMon()));
    }
    if (!keys.monitor.IsEmpty()) MonitorAnswer(ProgramId(keys.monitor.c_str()), answer);

    // The framework's buffer bounds the answer; a longer one is cut.
    const size_t room = param->output != nullptr ? param->outputCapacity : 0;
    // With room for 4096 bytes, an answer of 5000 is cut to 4096. No terminating zero is added;
    // outputLength carries the size. A null output gives room 0, and the copy is skipped.
    const size_t length = answer.size() < room ? answer.size() : room;
    if (length > 0) memcpy(param->output, answer.data(), length);
    // A monitor page can reach a megabyte, so its text is kept out of the log.
    if (keys.monitor.IsEmpty()) SA_LOGA(3, "end:%s", answer.c_str());
    // A failed launch ends here: its empty answer is logged, yet the request still counts as
    // answered.
    if (length == 0) SA_LOGA(1, "error[%d]:agent function", 0);
    param->outputLength = static_cast<uint32_t>(length);
    SA_LOGA(3, "end");
    return MINIWEB_ANSWER;
}

// Launches first and reads host and ports from the controller only after success. A failure leaves
// answer as it was, so the page gets no "status=normal". For protocol=http with host h and port
// 8000 the answer is "status=normal&ip=h&port=8000".
void CAgentRequest::LaunchAnswer(const CStdStrA& protocolValue, CStdStrA& answer)
{
    const TKR_PROTOCOL protocol = ProtocolOf(protocolValue);
    const int result = controller_.Launch(protocol);
    if (result != 0) {
        SA_LOGA(1, "error[%d]:unexpected value", result);
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"error: %d", result);
        return;
    }
    const CStdStrA host(controller_.GetHost());
    answer.Format("status=normal&ip=%s", host.c_str());
    CSystemLogBridge::log(__FUNCTION__, __LINE__, L"AM_UPDATE_OK %s", answer.c_str());
    const unsigned sPort = controller_.GetSPort();
    // Ports are unsigned 16-bit values.
    const auto rtmpPort = [this] {
        // The inner cast keeps the low 16 bits: a result of -15536 prints as 50000.
        return static_cast<unsigned>(static_cast<uint16_t>(controller_.GetRTMPPort(false)));
    };
    if (protocol == TKR_PROTOCOL_HTTP) {
        answer.AppendFormat("&port=%u", sPort);
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"TKR_PROTOCOL_HTTP: %s", answer.c_str());
    } else if (protocol == TKR_PROTOCOL_RTMP) {
        answer.AppendFormat("&port=%u&protocol=rtmp", rtmpPort());
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"TKR_PROTOCOL_RTMP: %s", answer.c_str());
    } else if (sysParam_.Get(TKR_STM_USE_RTMP) != 0) {
        // No protocol was named, so the parameter decides; the answer has the same form as for an
        // explicit rtmp request.
        answer.AppendFormat("&port=%u&protocol=rtmp", rtmpPort());
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"PARAM_TKR_STM_USE_RTMP: %s", answer.c_str());
    } else {
        answer.AppendFormat("&port=%u", sPort);
        CSystemLogBridge::log(__FUNCTION__, __LINE__, L"%s", answer.c_str());
    }
}

void CAgentRequest::ParameterPage(CStdStrA& answer) const
{
    answer += "<link rel='stylesheet' type='text/css' href='";
    answer += styleSheetUrl_;
    answer += "'><html>";
    // One snapshot serves the whole page, so a parameter download that runs meanwhile does not
    // change the values between two lines.
    const AMSysParam::Values values = sysParam_.Snapshot();
    for (int i = 0; i < TKR_SYS_PARAM_COUNT; ++i) {
        const auto index = static_cast<ENUM_TKR_SYS_PARAM>(i);
        const CStdStrA name(AMSysParam::GetParamName(index));
        answer.AppendFormat("%s = %d<br>", name.c_str(), static_cast<int>(values[index]));
    }
    answer.AppendFormat("<br>p2p_mon = %s<br>", OnOff(controller_.GetP2PMon()));
    answer += "</html>";
}

// Stores the helper's code and texts, then answers with the settings it is to run by, so that each
// post also brings the helper current values. SetStatusEx is used here, not StoreMonitorStatus,
// because this post is the helper's own sign of life.
void CAgentRequest::StatusAnswer(int code, const char* body, CStdStrA& answer)
{
    std::string text1, text2;
    CStatusPost::Split(std::string_view(body), text1, text2);
    controller_.SetStatusEx(code, text1.c_str(), text2.c_str());
    const AMSysParam::Values values = sysParam_.Snapshot();
    answer.Format("p2p_mon=%s&mon_period=%d&buffering=%s&reconn_period=%d&caching=%s&caching_period=%d",
                  OnOff(controller_.GetP2PMon()), static_cast<int>(values[TKR_STM_KEEPALIVE_PERIOD]),
                  OnOff(values[TKR_STM_BUFFERING] != 0), static_cast<int>(values[TKR_STM_RECONNECT_PERIOD]),
                  OnOff(values[TKR_STM_CACHING] != 0), static_cast<int>(values[TKR_STM_CACHING_PERIOD]));
}

void CAgentRequest::MonitorAnswer(uint32_t prgmid, CStdStrA& answer)
{
    std::vector<char> page(kMonitorBytes);
    const int n = monitor_ ? monitor_(prgmid, page.data(), page.size()) : -1;
    // A missing callback or a result of 0 or less gives an empty answer. strnlen ends the text at
    // the first zero within the n bytes.
    answer.assign(page.data(), n > 0 ? strnlen(page.data(), static_cast<size_t>(n)) : 0);
}

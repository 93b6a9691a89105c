/*
 * Builds query strings and host texts, then runs them as one blocking GET. AppendQueryText leaves
 * the target untouched when it answers false, and FetchProfiles takes an empty target as such a
 * refusal. On success the body goes from Get to the reader, whose answer is returned unchanged.
 */
#include "core/services/CServiceQuery.h"

#include <algorithm>
#include <cwchar>

#include "CMoxHTTPClient.h"
#include "CMoxLog.h"
#include "core/services/CTextCodec.h"

namespace service_query {

int Get(const CStdStrA& host, const std::string& target, CStdStrA* body, MoxSockAbortCB abort, void* abortParam)
{
    MOX_LOGA(MOX_LOG_INFO, "query=%s", target.c_str());
    CMoxHTTPClient http;
    http.SetTimeout(kTimeoutSec);
    http.SetBodyLimit(kBodyLimit);
    http.SetAbort(abort, abortParam);
    const int rc = http.Get(host.c_str(), target.c_str());
    // The caller's body is written only after this check, so a failed request leaves it as it was.
    if (rc != 0) {
        MOX_LOGA(MOX_LOG_EOPR, "error[%d]:get service parameter", rc);
        return rc;
    }
    *body = http.m_strBody;
    if (!body->empty()) MOX_LOGA(MOX_LOG_INFO, "content=%s", body->c_str());
    return 0;
}

bool AppendQueryText(std::string& target, const wchar_t* text)
{
    if (text == nullptr) return true;
    if (std::wcspbrk(text, L"\r\n") != nullptr) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid param");
        return false;
    }
    const CStdStrW in(text);
    CStdStrA encoded;
    // "a&b" becomes "a%26b", so the text stays inside one value.
    if (CTextCodec::EncodeString(&in, &encoded) != mox::kOk) return false;
    target += encoded.c_str();
    return true;
}

CStdStrA WithPort(const CStdStrW& host, const CStdStrA& port)
{
    CStdStrA out;
    (void)ToUTF8(host.c_str(), &out);
    const std::string h(out.c_str());
    bool hasPort = false;
    // A bracketed host has a port only with "]:": "[::1]:80" does, "[::1]" does not.
    if (!h.empty() && h[0] == '[') {
        hasPort = h.find("]:") != std::string::npos;
    } else {
        // One colon means name and port; "::1" has two, so it is bracketed first and port 80 then
        // gives "[::1]:80".
        const size_t colons = static_cast<size_t>(std::count(h.begin(), h.end(), ':'));
        if (colons > 1) {  // a bare IPv6 address
            out.clear();
            out.reserve(h.size() + 2);
            out += '[';
            out.append(h);
            out += ']';
        } else {
            hasPort = colons == 1;
        }
    }
    if (!hasPort && !port.empty()) {
        out += ':';
        out.append(port.c_str());
    }
    return out;
}

bool ValidProfileArgs(const _PROFILE_INFO* out, int max)
{
    if (out != nullptr && max >= 1) return true;
    MOX_LOGA(MOX_LOG_EOPR, "error:invalid param");
    return false;
}

int FetchProfiles(const CStdStrA& host, const std::string& target, _PROFILE_INFO* out, int max,
                  const ProfileReader& read)
{
    if (target.empty()) return -1;
    CStdStrA body;
    // An HTTP status such as 404 is flattened to -1 here.
    if (Get(host, target, &body) != 0 || body.empty()) return -1;
    return read(body, out, max);
}

}  // namespace service_query

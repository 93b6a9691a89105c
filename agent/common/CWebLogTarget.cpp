/*
 * Builds the request paths for web-log records: SplitHost separates a setting into host and path
 * prefix, and ClickPath and StatsPath append their route and the percent-encoded text to that
 * prefix.
 */
#include "CWebLogTarget.h"

namespace {

bool KeptInQuery(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= 'a' && c <= 'z') return true;
    if (c >= '0' && c <= '9') return true;
    // The other characters a query may hold (RFC 3986): unreserved, sub-delims, ":@/?".
    static const char kOthers[] = "-._~!$&'()*+,;=:@/?";
    for (const char* p = kOthers; *p != '\0'; ++p)
        if (c == static_cast<unsigned char>(*p)) return true;
    return false;
}

}  // namespace

// "name:8080/a/b/" gives host "name:8080" and prefix "/a/b". Trailing slashes go because the paths
// add their own leading one; "name/" ends with an empty prefix.
CWebLogTarget::Split CWebLogTarget::SplitHost(const std::string& setting)
{
    Split s;
    const size_t slash = setting.find('/');
    if (slash == std::string::npos) {
        s.host = setting;
        return s;
    }
    s.host = setting.substr(0, slash);
    s.prefix = setting.substr(slash);
    while (!s.prefix.empty() && s.prefix.back() == '/') s.prefix.pop_back();
    return s;
}

std::string CWebLogTarget::EncodeQueryText(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so that a byte from 0x80 up still indexes kHex within 0 to 15: 0xC3 becomes
        // "%C3". A '%' is encoded too, so "%20" in the text becomes "%2520".
        const unsigned char c = static_cast<unsigned char>(ch);
        if (KeptInQuery(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string CWebLogTarget::ClickPath(const std::string& prefix, const std::string& appHost, const std::string& text)
{
    const std::string host = EncodeQueryText(appHost);
    return prefix + "/mirvo.front/front/click/?referer=http%3A%2F%2F" + host + "%2Fzorvagent%2F&url=http://" + host +
           "/?t__nil_" + EncodeQueryText(text);
}

std::string CWebLogTarget::StatsPath(const std::string& prefix, const std::string& vtext)
{
    return prefix + "/Live?" + EncodeQueryText(vtext);
}

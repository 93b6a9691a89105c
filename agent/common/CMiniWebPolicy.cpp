/*
 * Builds the policy header from the origin cut out of the style sheet's URL. Origin accepts only
 * host characters and a port, so no space, quote or semicolon from the URL can add to the policy.
 */
#include "CMiniWebPolicy.h"

namespace {

bool IsHostChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

std::string CMiniWebPolicy::ForStyleSheet(const std::string& styleSheetUrl)
{
    std::string origin = Origin(styleSheetUrl);
    if (origin.empty()) origin = "'none'";
    return "default-src 'none'; style-src " + origin + "; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

std::string CMiniWebPolicy::Origin(const std::string& url)
{
    size_t at;
    if (url.compare(0, 8, "https://") == 0)
        at = 8;
    else if (url.compare(0, 7, "http://") == 0)
        at = 7;
    else
        return {};
    const size_t hostStart = at;
    while (at < url.size() && IsHostChar(url[at])) ++at;
    if (at == hostStart) return {};
    if (at < url.size() && url[at] == ':') {
        const size_t digits = ++at;
        while (at < url.size() && url[at] >= '0' && url[at] <= '9') ++at;
        // A colon needs one to five digits after it; the value is not checked, so 99999 passes.
        if (at == digits || at - digits > 5) return {};
    }
    if (at < url.size() && url[at] != '/') return {};
    return url.substr(0, at);
}

// The Content-Security-Policy of the local server's HTML answers: nothing may
// load but style sheets from the host of the configured style sheet; no
// script runs and no other page may frame them.
#pragma once

#include <string>

class CMiniWebPolicy {
public:
    // The policy for a style sheet at styleSheetUrl. A URL that is not a
    // plain http(s) address allows no style source at all.
    static std::string ForStyleSheet(const std::string& styleSheetUrl);
    // "scheme://host[:port]" of url, or "" when it is not a plain http(s)
    // address (the text goes into a header: nothing else may pass).
    static std::string Origin(const std::string& url);
};

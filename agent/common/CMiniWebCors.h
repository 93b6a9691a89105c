// Which pages may read the local server's answers: exactly the origins of the
// allowed_origins setting ("scheme://host[:port]", compared as whole texts),
// none by default. An answer to a named origin carries it back in
// Access-Control-Allow-Origin; no credentials, no preflight. Pure.
#pragma once

#include <string>
#include <vector>

class CMiniWebCors {
public:
    // The origins of a setting's value, separated by spaces or commas. false
    // (out unchanged) when any is not exactly an http(s) origin.
    [[nodiscard]] static bool ParseOrigins(const std::string& text, std::vector<std::string>* out);
    // The entry of allowed that equals origin, or null (origin null, too).
    static const char* Allowed(const std::vector<std::string>& allowed, const char* origin);
};

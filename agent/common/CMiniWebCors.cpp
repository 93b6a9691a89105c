/*
 * Turns the setting's text into a list of origins and looks a request's origin up in it,
 * case-sensitively. The list is built aside and handed over only after the last entry has passed.
 */
#include "CMiniWebCors.h"

#include "CMiniWebPolicy.h"

bool CMiniWebCors::ParseOrigins(const std::string& text, std::vector<std::string>* out)
{
    std::vector<std::string> origins;
    const char* separators = " \t,";
    // Runs of separators count as one, and a text with no entries gives an empty list and true.
    for (size_t at = text.find_first_not_of(separators); at != std::string::npos;
         at = text.find_first_not_of(separators, at)) {
        const size_t end = text.find_first_of(separators, at);
        const std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // An origin has no path, not even "/", and nothing but host characters.
        if (CMiniWebPolicy::Origin(entry) != entry) return false;
        origins.push_back(entry);
        at = end;
    }
    *out = std::move(origins);
    return true;
}

const char* CMiniWebCors::Allowed(const std::vector<std::string>& allowed, const char* origin)
{
    if (origin == nullptr) return nullptr;
    // The returned pointer belongs to the entry, so it is valid only while the list is unchanged.
    for (const std::string& entry : allowed)
        if (entry == origin) return entry.c_str();
    return nullptr;
}

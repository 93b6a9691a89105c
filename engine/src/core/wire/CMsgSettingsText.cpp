/*
 * Copies the settings text pair by pair and swaps only the PWD values, so separators, blanks and
 * pair order survive. For example, "a=1; PWD=x=y;" becomes "a=1; PWD=***;", since the key ends at
 * the first '='.
 */
#include "core/wire/CMsgSettingsText.h"

std::string CMsgSettingsText::Masked(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        // Keys are compared without surrounding blanks, so " PWD" is masked too.
        std::string key = pair.substr(0, eq);
        const size_t b = key.find_first_not_of(" \t");
        const size_t e = key.find_last_not_of(" \t");
        key = (b == std::string::npos) ? std::string() : key.substr(b, e - b + 1);
        if (eq != std::string::npos && key == "PWD")
            out += pair.substr(0, eq + 1) + "***";
        else
            out += pair;
        // Leaves after the last pair without adding a separator; a text that ends in ';' has one
        // more, empty pair.
        if (end == text.size()) break;
        out += ';';
        start = end + 1;
    }
    return out;
}

/*
 * Parses a decimal fraction by copying its digits and first point into a narrow string for
 * from_chars to convert, with the sign applied afterwards.
 */
#include "CStatusTextReader.h"

#include <charconv>
#include <string>

float CStatusTextReader::Fraction(std::wstring_view text)
{
    size_t i = SkipSpace(text);
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    // Copy the digits and one point as ASCII: from_chars reads them the same
    // whatever the process locale.
    std::string number;
    bool point = false;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c >= L'0' && c <= L'9') {
            number.push_back(static_cast<char>(c));
        } else if (c == L'.' && !point) {
            point = true;
            number.push_back('.');
        } else {
            // Anything else ends the number: " -12.5.3" is copied as "12.5" and gives -12.5, and
            // "1e3" gives 1.
            break;
        }
    }
    float value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::fixed);
    // A lone "." or a value beyond float's range also gives 0.
    if (ec != std::errc() || end == number.data()) return 0;
    return negative ? -value : value;
}

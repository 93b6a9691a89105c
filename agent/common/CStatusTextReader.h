// Reads the status texts of the streaming helper: pieces split by a separator,
// "key=value" fields and the numbers at the start of values. Views only: each
// call looks at every character at most once, so a whole text is read in time
// linear in its length.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

class CStatusTextReader {
public:
    // Takes the next piece of rest, up to sep (moved past) or the end. false,
    // and nothing taken, when rest is empty or the piece would be empty: the
    // reading of that level stops there.
    template <typename C>
    static bool Next(std::basic_string_view<C>& rest, std::basic_string_view<C> sep, std::basic_string_view<C>& piece)
    {
        if (rest.empty()) return false;
        const size_t at = rest.find(sep);
        if (at == 0) return false;
        if (at == std::basic_string_view<C>::npos) {
            piece = rest;
            rest = {};
        } else {
            piece = rest.substr(0, at);
            rest.remove_prefix(at + sep.size());
        }
        return true;
    }

    // The value after key when field starts with it (case counts).
    template <typename C>
    static bool Value(std::basic_string_view<C> field, std::basic_string_view<C> key, std::basic_string_view<C>& value)
    {
        if (!field.starts_with(key)) return false;
        value = field.substr(key.size());
        return true;
    }

    // The decimal number at the start of text, as the C library reads it:
    // leading white space, an optional sign, digits; 0 when there are none,
    // held at the 64-bit limits when too large.
    template <typename C>
    static int64_t Integer(std::basic_string_view<C> text)
    {
        size_t i = SkipSpace(text);
        bool negative = false;
        if (i < text.size() && (text[i] == C('+') || text[i] == C('-'))) negative = text[i++] == C('-');
        const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                        : uint64_t(std::numeric_limits<int64_t>::max());
        uint64_t magnitude = 0;
        for (; i < text.size() && text[i] >= C('0') && text[i] <= C('9'); ++i) {
            const unsigned digit = static_cast<unsigned>(text[i] - C('0'));
            magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
        }
        return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }

    // The number's low 32 bits, as a 32-bit field keeps it.
    template <typename C>
    static int32_t Int32(std::basic_string_view<C> text)
    {
        return static_cast<int32_t>(static_cast<uint32_t>(Integer(text)));
    }

    // The decimal fraction at the start of text (white space, sign, digits,
    // '.', digits) in single precision; 0 when there is none or it does not fit.
    static float Fraction(std::wstring_view text);

private:
    template <typename C>
    static size_t SkipSpace(std::basic_string_view<C> text)
    {
        size_t i = 0;
        while (i < text.size() && (text[i] == C(' ') || (text[i] >= C('\t') && text[i] <= C('\r')))) ++i;
        return i;
    }
};

/*
 * Builds and reads a text of key=value pairs joined by ';'. The setters add a pair at the end, and
 * the getters search from the front, so with "a=1;a=2" a lookup of a gives 1. Texts are
 * URL-encoded when set, and GetRaw hands back the stored form without decoding it. The numeric
 * getters run GetRaw and then ParseDecimal, and leave the caller's value untouched when either
 * fails.
 */
#include "core/wire/CPropertyText.h"

#include <climits>
#include <cstdio>
#include <vector>

#include "CMoxLog.h"
#include "MoxURLCodec.h"

namespace {

void Append(std::string& text, const char* key, const std::string& value)
{
    if (!text.empty()) text += ';';
    text += key;
    text += '=';
    text += value;
}

// Optional sign, then decimal digits to the end; saturates.
bool ParseDecimal(const std::string& s, bool& negative, unsigned long long& magnitude)
{
    size_t i = 0;
    negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    // An empty text or a lone sign is no number.
    if (i == s.size()) return false;
    magnitude = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        const unsigned d = static_cast<unsigned>(s[i] - '0');
        // The limit is tested before multiplying, so nothing wraps. After 1844674407370955161 a
        // digit 5 still gives exactly ULLONG_MAX, while a 6 saturates.
        magnitude = magnitude > (ULLONG_MAX - d) / 10 ? ULLONG_MAX : magnitude * 10 + d;
    }
    return true;
}

}  // namespace

void CPropertyText::SetValue(std::string& text, const char* key, long long value)
{
    Append(text, key, std::to_string(value));
}

void CPropertyText::SetValue(std::string& text, const char* key, unsigned long long value)
{
    Append(text, key, std::to_string(value));
}

bool CPropertyText::SetText(std::string& text, const char* key, const std::string& value, bool allowEmpty)
{
    if (value.empty()) {
        if (!allowEmpty) {
            MOX_LOGA(MOX_LOG_EOPR, "error:invalid string(%s)", key);
            return false;
        }
        Append(text, key, std::string());
        return true;
    }
    // URL encoding turns one byte into at most three (%XX), and one more is for the terminator: 5
    // bytes of text need 16.
    std::vector<uint8_t> out(value.size() * 3 + 1);
    const int n = ZVBS_URLEncode(reinterpret_cast<const uint8_t*>(value.c_str()), out.data(),
                                 static_cast<int>(out.size()));
    if (n < 0) return false;
    Append(text, key, std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n)));
    return true;
}

bool CPropertyText::GetRaw(const std::string& text, const char* key, std::string& value)
{
    const std::string k(key ? key : "");
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        const size_t eq = text.find('=', pos);
        // The '=' may belong to a later pair: in "a;b=1" the first search finds index 3, beyond
        // the end of "a" at 1, so that piece is passed over. The key must match in full, blanks
        // included.
        if (eq != std::string::npos && eq < end && text.compare(pos, eq - pos, k) == 0 && eq - pos == k.size()) {
            value.assign(text, eq + 1, end - eq - 1);
            return true;
        }
        pos = end + 1;
    }
    return false;
}

bool CPropertyText::GetValue(const std::string& text, const char* key, long long* value)
{
    std::string raw;
    bool neg;
    unsigned long long mag;
    if (value == nullptr || !GetRaw(text, key, raw) || !ParseDecimal(raw, neg, mag)) return false;
    // Values out of range are clamped to the nearest limit. A magnitude of 2^63 has no positive
    // long long to negate, so LLONG_MIN is given directly.
    if (neg)
        *value = mag > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MIN : -static_cast<long long>(mag);
    else
        *value = mag > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(mag);
    return true;
}

bool CPropertyText::GetValue(const std::string& text, const char* key, unsigned long long* value)
{
    std::string raw;
    bool neg;
    unsigned long long mag;
    if (value == nullptr || !GetRaw(text, key, raw) || !ParseDecimal(raw, neg, mag)) return false;
    *value = neg ? 0ULL - mag : mag;  // as strtoull reads a negative number
    return true;
}

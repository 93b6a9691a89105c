// Readers of the ZVP service replies' key=value text: tokens separated by one
// character, the walk ending at the first empty token; numbers read as
// base-10 wcstol with saturation. Pure; no I/O, no lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace service_text {

// Cuts the next token off rest at sep (the whole rest when sep is absent).
// An empty token means the walk is over.
std::wstring_view NextToken(std::wstring_view& rest, wchar_t sep);

// When token starts with key, the rest of it in value and true.
bool ValueOf(std::wstring_view token, std::wstring_view key, std::wstring_view& value);

// wcstol base 10 of the value's leading number (0 when none), saturated at
// min and max.
long long Number(std::wstring_view value, long long min, long long max);
int32_t Int(std::wstring_view value);
// wcstod of the value's leading number; 0 when none, never NaN.
double Real(std::wstring_view value);

}  // namespace service_text

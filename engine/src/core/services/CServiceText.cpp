#include "core/services/CServiceText.h"

#include <cmath>
#include <cwchar>
#include <limits>
#include <string>

namespace service_text {

std::wstring_view NextToken(std::wstring_view& rest, wchar_t sep)
{
    const size_t at = rest.find(sep);
    const std::wstring_view token = rest.substr(0, at);
    rest = at == std::wstring_view::npos ? std::wstring_view() : rest.substr(at + 1);
    return token;
}

bool ValueOf(std::wstring_view token, std::wstring_view key, std::wstring_view& value)
{
    if (token.substr(0, key.size()) != key) return false;
    value = token.substr(key.size());
    return true;
}

long long Number(std::wstring_view value, long long min, long long max)
{
    const std::wstring text(value);  // wcstol and wcstod need a terminated text
    // wcstol itself saturates at the bounds of long.
    const long long n = std::wcstol(text.c_str(), nullptr, 10);
    return n < min ? min : n > max ? max : n;
}

int32_t Int(std::wstring_view value)
{
    return static_cast<int32_t>(
        Number(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

double Real(std::wstring_view value)
{
    const std::wstring text(value);  // wcstol and wcstod need a terminated text
    const double d = std::wcstod(text.c_str(), nullptr);
    return std::isnan(d) ? 0 : d;
}

}  // namespace service_text

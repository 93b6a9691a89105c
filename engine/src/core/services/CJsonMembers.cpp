/*
 * Turns one cJSON item into an integer, string or double without failing on an unexpected type.
 * Both integer widths share one template, which chooses between two saturating conversions, one
 * from digit text and one from a double. An item of an unsuitable type is logged and yields zero
 * or an empty string, so a caller cannot tell it from a real zero by the result.
 */
#include "core/services/CJsonMembers.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "CMoxLog.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

template <class T>
T SaturatingParse(const char* text)
{
    if (text == nullptr) return 0;
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Accumulated negatively: the magnitude of the minimum fits.
    T value = 0;
    constexpr T kMin = std::numeric_limits<T>::min();
    for (; *text >= '0' && *text <= '9'; ++text) {
        const T digit = static_cast<T>(*text - '0');
        // Tested before the multiplication, because signed overflow is undefined. For int32_t with
        // value -214748364, digit 8 gives the bound -214748364 and is accepted as -2147483648,
        // while digit 9 gives -214748363 and saturates.
        if (value < (kMin + digit) / 10) {
            value = kMin;
            break;
        }
        value = static_cast<T>(value * 10 - digit);
    }
    if (negative) return value;
    // The minimum has no positive counterpart, so "2147483648" read as int32_t becomes 2147483647.
    return value == kMin ? std::numeric_limits<T>::max() : static_cast<T>(-value);
}

template <class T>
T SaturatingFromDouble(double d)
{
    // NaN would fail both range tests below and reach the cast, which is undefined for it.
    if (std::isnan(d)) return 0;
    // 2^63 and 2^31 are exact doubles; anything at or beyond saturates.
    constexpr double kLimit = -static_cast<double>(std::numeric_limits<T>::min());
    if (d >= kLimit) return std::numeric_limits<T>::max();
    if (d < -kLimit) return std::numeric_limits<T>::min();
    return static_cast<T>(d);
}

// The text of a JSON number holds an integer (no fraction, no exponent).
bool IsIntegerText(const char* s)
{
    if (*s == '-') ++s;
    if (*s == '\0') return false;
    for (; *s != '\0'; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

void LogInvalidType(const cJSON* item)
{
    MOX_LOGA(MOX_LOG_INFO, "invalid type(%s,%d)", item != nullptr && item->string != nullptr ? item->string : "",
             item != nullptr ? item->type & 0xFF : 0);
}

template <class T>
T ReadInt(const cJSON* item)
{
    if (cJSON_IsNumber(item)) {
        // As a double 9007199254740993 would round to 9007199254740992; the kept text stays exact.
        // Text such as "1e3" must go through the double, since the digit parser would stop after
        // the 1.
        if (item->valuestring != nullptr && IsIntegerText(item->valuestring))
            return SaturatingParse<T>(item->valuestring);
        return SaturatingFromDouble<T>(item->valuedouble);
    }
    if (cJSON_IsString(item)) return SaturatingParse<T>(item->valuestring);
    LogInvalidType(item);
    return 0;
}

}  // namespace

namespace json_members {

int32_t SaturatingInt(const char* text) { return SaturatingParse<int32_t>(text); }
int64_t SaturatingInt64(const char* text) { return SaturatingParse<int64_t>(text); }

}  // namespace json_members

int32_t getJSONValueInt(const cJSON* item) { return ReadInt<int32_t>(item); }
int64_t getJSONValueInt64(const cJSON* item) { return ReadInt<int64_t>(item); }

std::string getJSONValueString(const cJSON* item)
{
    if (cJSON_IsString(item) && item->valuestring != nullptr) return item->valuestring;
    LogInvalidType(item);
    return std::string();
}

double getJSONValueDouble(const cJSON* item)
{
    double d = 0;
    if (cJSON_IsNumber(item)) {
        d = item->valuedouble;
    } else if (cJSON_IsString(item) && item->valuestring != nullptr) {
        d = std::strtod(item->valuestring, nullptr);
    } else {
        LogInvalidType(item);
    }
    // strtod accepts "nan", so a string member can produce it here.
    return std::isnan(d) ? 0 : d;
}

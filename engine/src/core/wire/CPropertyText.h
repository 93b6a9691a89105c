// The property text of probe answers and peer notices: key=value pairs joined
// by ';' with no separator before the first. Numbers are decimal; text values
// are UTF-8, percent-encoded. Reading finds a key wherever it stands and
// leaves the caller's value as it was when the key is missing.
#pragma once

#include <cstdint>
#include <string>

class CPropertyText {
public:
    static void SetValue(std::string& text, const char* key, long long value);
    static void SetValue(std::string& text, const char* key, unsigned long long value);
    // A text value, percent-encoded. An empty value is refused ("error:invalid
    // string(%s)") and appends nothing, unless allowEmpty, which appends "key=".
    static bool SetText(std::string& text, const char* key, const std::string& value, bool allowEmpty = false);

    // The raw value of `key`; false when the key is missing.
    static bool GetRaw(const std::string& text, const char* key, std::string& value);
    // Decimal values; a value out of range saturates. False when the key is
    // missing or its value is no number (the output is then left as it was).
    static bool GetValue(const std::string& text, const char* key, long long* value);
    static bool GetValue(const std::string& text, const char* key, unsigned long long* value);

    CPropertyText() = delete;
};

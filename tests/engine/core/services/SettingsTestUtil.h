// Test helpers of the engine settings: overrides that a test sets and that
// are dropped again when it ends, and long host texts.
#pragma once

#include <string>

#include "core/services/CEngineSettings.h"

namespace svctest {

// Drops every settings override on construction and on destruction, so that
// each test starts from the environment variables and defaults.
class ScopedSettings {
public:
    ScopedSettings() { DropAll(); }
    ~ScopedSettings() { DropAll(); }
    void Set(EEngineSetting which, const wchar_t* value) { CEngineSettings::Set(which, value); }

    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    static void DropAll()
    {
        for (int i = 0; i < static_cast<int>(EEngineSetting::kCount); ++i)
            CEngineSettings::Set(static_cast<EEngineSetting>(i), nullptr);
    }
};

// "0123456789012..." of n characters: a cut shows where it happened.
inline std::wstring Digits(size_t n)
{
    std::wstring s(n, L'0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<wchar_t>(L'0' + i % 10);
    return s;
}

}  // namespace svctest

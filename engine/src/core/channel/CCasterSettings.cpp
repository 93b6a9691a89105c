/*
 * Reads the queue bound afresh from the engine's text settings and keeps one optional set of
 * time-outs behind a lock, falling back to defaults for both.
 */
#include "core/channel/CCasterSettings.h"

#include <cwchar>
#include <mutex>
#include <optional>

#include "core/services/CEngineSettings.h"

namespace {

std::mutex s_lock;
std::optional<CCasterSettings::Timings> s_timings;  // guarded by s_lock

}  // namespace

size_t CCasterSettings::QueueBytes()
{
    const CStdStrW text = CEngineSettings::Get(EEngineSetting::CasterQueueBytes);
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    const unsigned long long v = std::wcstoull(begin, &end, 10);
    // wcstoull wraps "-1" to a huge number, hence the sign test; "64MB" fails on its leftover text
    // and "0" on v.
    if (end == begin || *end != L'\0' || v == 0 || begin[0] == L'-') return kDefaultQueueBytes;
    return static_cast<size_t>(v);
}

CCasterSettings::Timings CCasterSettings::GetTimings()
{
    std::lock_guard<std::mutex> g(s_lock);
    return s_timings.value_or(Timings{});
}

void CCasterSettings::SetTimingsForTest(const Timings* t)
{
    std::lock_guard<std::mutex> g(s_lock);
    if (t != nullptr)
        s_timings = *t;
    else
        s_timings.reset();
}

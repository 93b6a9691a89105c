// A manual engine clock for tests: installed for the object's lifetime, it
// reads what the test set, and a SleepMs of the code under test advances it by
// the sleep's length. One at a time per process.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/services/CEngineClock.h"

class ScopedEngineClock {
public:
    // A start far from 0, like the wall-clock milliseconds it stands for.
    static constexpr uint64_t kStart = 1'700'000'000'000ULL;

    explicit ScopedEngineClock(uint64_t start = kStart, bool sleepAdvances = true)
    {
        now_.store(start);
        CEngineClock::SetForTest(&Read, sleepAdvances ? &Sleep : nullptr);
    }
    ~ScopedEngineClock() { CEngineClock::SetForTest(nullptr); }

    void Set(uint64_t ms) { now_.store(ms); }
    void Advance(uint64_t ms) { now_.fetch_add(ms); }
    uint64_t Now() const { return now_.load(); }
    // How often the code under test has read the clock.
    uint64_t Reads() const { return reads_.load(); }

    ScopedEngineClock(const ScopedEngineClock&) = delete;
    ScopedEngineClock& operator=(const ScopedEngineClock&) = delete;

private:
    static uint64_t Read()
    {
        reads_.fetch_add(1);
        return now_.load();
    }
    static void Sleep(uint32_t ms) { now_.fetch_add(ms); }

    static inline std::atomic<uint64_t> now_{0};
    static inline std::atomic<uint64_t> reads_{0};
};

// The engine's clock, one place for every rule of seconds and minutes: the
// tick count in milliseconds (the runtime's GetTickCountU64 unless a test
// installs its own), and waits and sleeps measured on it. Times that go on the
// wire or into logs are not taken from here; they stay wall-clock.
//
// Without a test source, sleeps and time-outs are real time on the monotonic
// clock, so a change of the system time neither stalls nor fires them.
// With a test source installed, time moves only when the test moves it:
// - SleepMs never waits for real time: it hands the length to the test's sleep
//   function when one is installed (a manual clock advances itself there) and
//   returns, after giving way to other threads;
// - WaitMs still wakes as soon as its event is set, but its time-out counts on
//   the test's clock: it ends once TickMs has moved ms past the start of the
//   wait (looked at every real millisecond), so a waiter ends its period when
//   the test advances the clock by that period, and not before.
//
// Thread safety: any thread. SetForTest swaps the source atomically; a test
// installs it before the code under test runs and removes it afterwards.
#pragma once

#include <cstdint>

class CMoxEvent;

class CEngineClock {
public:
    using TickFn = uint64_t (*)();
    // Called by SleepMs with its length while a test source is installed.
    using SleepFn = void (*)(uint32_t ms);

    // Milliseconds of the engine clock.
    static uint64_t TickMs();
    // Sleeps ms milliseconds of the engine clock (a test clock returns at
    // once after advancing itself, if its source does).
    static void SleepMs(uint32_t ms);
    // Waits on the event for at most ms milliseconds: 0 set, 1 time-out,
    // 2 error (the runtime's wait results).
    static int WaitMs(CMoxEvent& event, uint32_t ms);

    // Tests: replaces the tick source (null restores the runtime's).
    static void SetForTest(TickFn source);
    // Tests: the tick source and what SleepMs does with it (null: nothing).
    // Null as the source restores the runtime's and drops the sleep function.
    static void SetForTest(TickFn source, SleepFn sleep);

    CEngineClock() = delete;
};

// The waits of a channel switch: the pause of a switch that copied nothing
// (the new channel gets a moment to fill its queue before the handle is
// re-pointed) and the steps of the catch-up poll before the re-pointing.
// Both end early once the old channel's stop event is set or the switch is
// abandoned otherwise (the old channel stopped, the engine stopping), so a
// close or a finalise during a switch never waits them out. They are taken
// before any registry lock but the switch lock. Tests and benchmarks put a
// hook on the pause to see what other calls do meanwhile, and may draw both
// out.
#pragma once

#include <cstdint>
#include <functional>

class CMoxEvent;

class CSwitchWait {
public:
    using Hook = void (*)(uint32_t ms);
    // True: stop waiting.
    using Abandoned = std::function<bool()>;

    // The pause: ms on the engine clock, or the installed hook instead. True
    // when it ended early (stop set, or abandoned() answered true).
    static bool Wait(uint32_t ms, CMoxEvent* stop, const Abandoned& abandoned);
    // One step of a poll: the same wait, never hooked.
    static bool Step(uint32_t ms, CMoxEvent* stop, const Abandoned& abandoned);
    // Null: sleep again.
    static void SetHookForTest(Hook hook);
    // A pause of this length instead of the switch's own (0: its own), so a
    // test can tell an ended pause from one waited out on a slow machine.
    static void SetLengthForTest(uint32_t ms);
    // The steps of the catch-up poll: own, or those a test set (0: own), so
    // a test can tell an ended poll from one waited out on a slow machine.
    static int PollSteps(int own);
    static void SetPollStepsForTest(int steps);

    CSwitchWait() = delete;

private:
    // How often abandoned() is asked while the stop event stays clear.
    static constexpr uint32_t kSliceMs = 10;
};

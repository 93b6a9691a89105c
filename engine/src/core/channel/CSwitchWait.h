// The pause of a channel switch that copied nothing: the new channel gets a
// moment to fill its queue before the handle is re-pointed. It is taken
// before any registry lock but the switch lock. Tests and benchmarks put a
// hook there to see what other calls do meanwhile.
#pragma once

#include <cstdint>

class CSwitchWait {
public:
    using Hook = void (*)(uint32_t ms);

    // Sleeps ms on the engine clock, or runs the installed hook instead.
    static void Wait(uint32_t ms);
    // Null: sleep again.
    static void SetHookForTest(Hook hook);

    CSwitchWait() = delete;
};

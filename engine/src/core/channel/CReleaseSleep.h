// The pause of the release and close calls between taking a channel out of
// the registry and freeing it. Tests put a hook there to see what other
// calls do while a release sleeps.
#pragma once

#include <cstdint>

class CReleaseSleep {
public:
    using Hook = void (*)(uint32_t ms);

    // Sleeps ms on the engine clock, or runs the test's hook instead.
    static void Sleep(uint32_t ms);
    // Tests: the hook (null: sleep again).
    static void SetHookForTest(Hook hook);

    CReleaseSleep() = delete;
};

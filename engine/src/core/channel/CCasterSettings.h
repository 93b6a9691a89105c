// What a broadcaster uplink takes from outside the Parts' constants: the byte
// bound of its send queue (the engine setting CasterQueueBytes, 64 MiB by
// default) and its time-outs, which tests shorten through a hook so that a
// stalled or vanished server is met in seconds rather than in a quarter
// minute.
//
// Thread safety: any thread. A caster copies the time-outs once, when it is
// made; a test installs its own before it starts a broadcast.
#pragma once

#include <cstddef>
#include <cstdint>

class CCasterSettings {
public:
    static constexpr size_t kDefaultQueueBytes = size_t(64) << 20;

    struct Timings {
        uint32_t sendMs = 15000;      // a stall while sending
        uint32_t recvMs = 15000;      // a stall while receiving
        uint32_t connectMs = 15000;   // one connect attempt
        uint32_t selectMs = 500;      // one readiness wait of the listen thread
        uint32_t stopSendMs = 500;    // the stop message's send time-out
        uint32_t retryPauseMs = 1000; // before each reconnect attempt
        uint32_t retryWindowMs = 9999;  // reconnect attempts start within this
    };

    // The bound of the setting (a decimal byte count); a value that is not a
    // positive number gives the default.
    static size_t QueueBytes();
    // The time-outs now in force.
    static Timings GetTimings();
    // Tests: other time-outs for casters made from now on (null: the defaults).
    static void SetTimingsForTest(const Timings* t);

    CCasterSettings() = delete;
};

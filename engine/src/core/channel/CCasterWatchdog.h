// The watchdog of a broadcaster uplink (QRX): whether the source still
// produces units, judged from the engine clock, the time the send thread last
// took a unit and the parameters. Pure, so the rule is tested as a table.
//
// With gap g = QRX_GAP_VALID_DATA_GEN and limit = max(g, 15) seconds:
// - g below 1: units are always coming;
// - operation-mode bit 0 clear: units have stopped once more than the limit
//   has passed since the last unit;
// - operation-mode bit 0 set: units are always coming, and with
//   QRX_GEN_DUMMY_HOLD_ON a hold-on notice is due once more than half the
//   limit (whole seconds) has passed.
// A last-send time ahead of the clock counts as no time passed.
#pragma once

#include <algorithm>
#include <cstdint>

class CCasterWatchdog {
public:
    enum class EVerdict { Coming, Stopped, HoldOnDue };

    static constexpr int32_t kMinGapSec = 15;

    static constexpr EVerdict Judge(uint64_t now, uint64_t lastSend, int32_t gapSec, bool opModeBit0, bool dummyHoldOn)
    {
        if (gapSec < 1) return EVerdict::Coming;
        const int64_t limitMs = int64_t(std::max(gapSec, kMinGapSec)) * 1000;
        const int64_t elapsed = now >= lastSend ? static_cast<int64_t>(now - lastSend) : 0;
        if (!opModeBit0) return elapsed > limitMs ? EVerdict::Stopped : EVerdict::Coming;
        const int64_t holdMs = int64_t(std::max(gapSec, kMinGapSec) / 2) * 1000;
        return dummyHoldOn && elapsed > holdMs ? EVerdict::HoldOnDue : EVerdict::Coming;
    }

    CCasterWatchdog() = delete;
};

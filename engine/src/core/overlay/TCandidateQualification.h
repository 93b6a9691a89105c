// Whether a probed candidate still qualifies for the pool: a pure function of
// what its probes learnt, what the channel's queue holds and the time. The
// tests run in a fixed order and the first that fails decides; the pool logs
// the reason and drops the candidate.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/services/TEngineConfig.h"
#include "core/wire/MsgGeneration.h"

template <class G>
struct TCandidateQualification {
    using Seq = typename G::Seq;
    using Config = TEngineConfig<G>;

    // The bandwidth test applies from this many measurements on, the
    // buffer-map test from this many answers on.
    static constexpr uint32_t kMinSamples = 6;
    static constexpr uint32_t kMinUpdates = 4;
    // Dead after this many probe periods without an answer.
    static constexpr uint64_t kDeadPeriods = 3;

    enum class Verdict {
        Qualified,
        Dead,
        LowBandwidth,
        OutOfBoundBufferMap,
        TooManyHops,
        HighCpu,
        LowMemory,
        ConnectionInTrouble,
    };

    // What the candidate's probes learnt.
    struct Facts {
        uint64_t lastUpdate = 0;  // engine ms of the last answer (or of its creation)
        uint32_t samples = 0;
        uint32_t filteredBW = 0;  // kbit/s
        uint32_t updates = 0;
        Seq lastSeq = 0;          // newest sequence it holds
        int depth = 0;
        int cpu = 0;
        int mem = 0;
        bool connInTrouble = false;  // its last connect was refused
    };
    // What the channel holds.
    struct Inputs {
        int64_t myFirst = 0;  // oldest sequence of the media queue, 0 when empty
        int64_t rate = 0;     // sequences per second
        uint32_t minBW = 0;   // kbit/s one sub-stream needs, truncated
    };

    // ms since the candidate's last answer (0 when the clock reads earlier).
    static uint64_t Gap(const Facts& f, uint64_t now) { return now > f.lastUpdate ? now - f.lastUpdate : 0; }

    // How far the candidate's newest sequence lies behind my oldest. ZVP
    // sequences are u32 and wrap: the difference is taken modulo 2^32 and read
    // as signed, so that a candidate ahead of me is not taken as 4 billion
    // behind.
    static int64_t Lag(int64_t myFirst, Seq lastSeq)
    {
        if constexpr (std::is_unsigned_v<Seq>)
            return static_cast<int32_t>(static_cast<uint32_t>(myFirst) - static_cast<uint32_t>(lastSeq));
        else
            return myFirst - static_cast<int64_t>(lastSeq);
    }

    // A value equal to its limit passes the depth, CPU and memory tests.
    static Verdict Judge(const Facts& f, const Inputs& in, uint64_t now)
    {
        const uint64_t gap = Gap(f, now);
        const int32_t period = Config::Param(ESysParam::QRX_INFO_DEF_PERIOD);
        const uint64_t deadMs = static_cast<uint64_t>(period > 0 ? period : 0) * kDeadPeriods * 1000;
        if (gap >= deadMs) return Verdict::Dead;
        if (f.samples >= kMinSamples && f.filteredBW < in.minBW) return Verdict::LowBandwidth;
        if (f.updates >= kMinUpdates) {
            const int64_t lag = Lag(in.myFirst, f.lastSeq);
            if (lag > 0 && lag > in.rate * static_cast<int64_t>(gap / 1000)) return Verdict::OutOfBoundBufferMap;
        }
        if (f.depth > Config::Param(ESysParam::QRX_PEER_DEPTH_LIMIT)) return Verdict::TooManyHops;
        if (f.cpu > Config::Param(ESysParam::QRX_CHECK_USER_CPU)) return Verdict::HighCpu;
        if (f.mem > Config::Param(ESysParam::QRX_CHECK_USER_MEMORY)) return Verdict::LowMemory;
        if (f.connInTrouble) return Verdict::ConnectionInTrouble;
        return Verdict::Qualified;
    }
};

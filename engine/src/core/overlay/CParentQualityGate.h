// Whether a serving parent link may take one more sub-stream, judged from how
// well it serves the ones it has: a function of the link's age, the queue
// time and its in-streams' quality figures. The remaining-bandwidth test of
// the candidate pool comes after it, in the link.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "MoxResult.h"
#include "core/overlay/CParentBandwidthCheck.h"

class CParentQualityGate {
public:
    static constexpr MoxResult kErrCannotServe = 0xE0000701;
    static constexpr uint64_t kMinAgeMs = 251;
    static constexpr double kMinRatio = 0.8;

    enum class Verdict {
        Skipped,   // the origin server, a young link or a long queue: no check
        Passed,
        NoData,    // an in-stream without received data, or nothing counted
        TooSlow,   // received below 80 % of nominal
        Failed,    // an in-stream's quality could not be read (its code)
    };

    struct Input {
        bool origin = false;
        uint64_t now = 0;
        uint64_t receiverStart = 0;  // 0: the receiver has not started
        uint32_t availQTime = 3;
        int slots = 0;
        double channelKbps = 0;
        std::vector<CParentBandwidthCheck::Stream> streams;
    };

    struct Result {
        Verdict verdict = Verdict::Skipped;
        MoxResult code = 0;
        int failedIdx = -1;
        double nominal = 0, received = 0;
    };

    static Result Check(const Input& in)
    {
        Result r;
        if (in.origin || in.receiverStart == 0 || in.now < in.receiverStart ||
            in.now - in.receiverStart < kMinAgeMs || in.availQTime > 2)
            return r;
        int count = 0;
        for (const CParentBandwidthCheck::Stream& s : in.streams) {
            if (s.quality == CParentBandwidthCheck::kNotReady) continue;
            if (s.quality != 0) return Fail(r, Verdict::Failed, s.quality, s.idx);
            if (s.received == 0) return Fail(r, Verdict::NoData, kErrCannotServe, s.idx);
            r.nominal += s.nominal;
            r.received += s.received;
            ++count;
        }
        if (in.slots > 0) {
            const double cap = static_cast<double>(static_cast<float>(count)) * 2.0 * in.channelKbps /
                               static_cast<double>(static_cast<float>(in.slots));
            r.nominal = std::min(r.nominal, cap);
        }
        if (r.received <= 0 || r.nominal <= 0) return Fail(r, Verdict::NoData, kErrCannotServe, -1);
        if (r.nominal > r.received && r.received / r.nominal < kMinRatio)
            return Fail(r, Verdict::TooSlow, kErrCannotServe, -1);
        r.verdict = Verdict::Passed;
        return r;
    }

private:
    static Result Fail(Result& r, Verdict v, MoxResult code, int idx)
    {
        r.verdict = v;
        r.code = code;
        r.failedIdx = idx;
        return r;
    }
};

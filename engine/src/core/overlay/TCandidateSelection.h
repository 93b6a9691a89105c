// The decisions of candidate selection as pure functions of plain facts: which
// probed candidate may serve the channel at open (availability, the common
// window) and how many sub-stream places its bandwidth buys; which one may
// serve one sub-stream at a wanted sequence; the start sequence; the scores
// the sorts order by. The pool (TPeerCandidatePool) reads the facts of its
// candidates and the channel, logs and locks; nothing here touches a thread,
// a socket or a clock.
//
// Sequences: QRX's are i64. ZVP's are u32 that wrap; "a below b" and "b - a"
// are taken modulo 2^32 and read as signed (as the qualification does), so a
// candidate just past the wrap is not taken as 4 billion behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/services/TEngineConfig.h"
#include "core/wire/MsgGeneration.h"

template <class G>
struct TCandidateSelection {
    using Seq = typename G::Seq;
    using Config = TEngineConfig<G>;

    // GetCandidatesEx options.
    static constexpr int kOptAnchorOnServer = 2;
    static constexpr int kOptSinglePass = 4;
    // GetCandidateEx reasons that change its course.
    static constexpr int kReasonNoData = 3;
    static constexpr int kReasonServerConnected = 4;
    static constexpr int kReasonDistribute = 5;
    // A depth limit of 1 stands for this one.
    static constexpr int kDepthLimitAny = 128;
    // The same-ISP bonus of the score sort, and the P2P-mode bits that turn
    // it and the buffer's gap allowance on.
    static constexpr int64_t kIspBonus = 5;
    static constexpr uint32_t kP2PGapAllowance = 1u << 7;
    static constexpr uint32_t kP2PIspBonus = 1u << 22;
    // Per second of copy time: the window (sequences) and what a candidate
    // must hold (sequences) to be chosen at open.
    static constexpr int64_t kWindowPerSecond = 60;
    static constexpr int64_t kHeldPerSecond = 120;

    // What a candidate's probes learnt and the pool's book says.
    struct Facts {
        uint32_t filteredBW = 0;  // kbit/s, filtered average of the probes
        uint32_t curBW = 0;       // kbit/s, the book: filtered minus what this node draws
        Seq firstSeq{};
        Seq lastSeq{};
        int depth = 0;
        int cpu = 0;
        int mem = 0;
        uint64_t lastUpdate = 0;  // engine ms of its last answer
    };

    // a - b (ZVP: modulo 2^32, read as signed).
    static int64_t Diff(Seq a, Seq b)
    {
        if constexpr (std::is_unsigned_v<Seq>)
            return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
        else
            return static_cast<int64_t>(a) - static_cast<int64_t>(b);
    }

    // ---- the choice at open ----
    // The copy time C in whole seconds (operation-mode bit 0: the server's).
    static int64_t CopySeconds(uint32_t opMode)
    {
        const int32_t ms = Config::Param((opMode & 0x1) != 0 ? ESysParam::QRX_DEFAULT_INITIAL_COPY_TIME_FOR_SERVER
                                                             : ESysParam::QRX_DEFAULT_INITIAL_COPY_TIME);
        return ms > 0 ? ms / 1000 : 0;
    }
    static int64_t Window(int64_t copySec) { return copySec * kWindowPerSecond; }

    // Spare bandwidth, loads below their limits, and C x 120 sequences held.
    static bool IsAvailable(const Facts& f, float minBW, int64_t copySec, int maxCpu, int maxMem)
    {
        return static_cast<float>(f.filteredBW) > minBW && f.cpu < maxCpu && f.mem < maxMem &&
               Diff(f.lastSeq, f.firstSeq) >= copySec * kHeldPerSecond;
    }
    // False when the candidate's newest sequence plus the window lies below
    // the common point.
    static bool IsInWindow(Seq lastSeq, Seq common, int64_t window) { return Diff(common, lastSeq) <= window; }

    // Hands out places by spending scores: pass after pass over the chosen
    // candidates in order, one whose score is above minBW takes a place and
    // loses minBW, one whose score is not leaves; a pass ends once `have`
    // plus the places reach n. Stops after one pass (singlePass), at n, or
    // when no candidate is left. Returns the index of each place's candidate
    // in order; `scores` keeps what is left.
    static std::vector<size_t> HandOutPlaces(std::vector<float>& scores, float minBW, size_t have, size_t n,
                                             bool singlePass)
    {
        std::vector<size_t> places;
        std::vector<size_t> chosen;
        for (size_t i = 0; i < scores.size(); ++i) chosen.push_back(i);
        const auto full = [&] { return have + places.size() >= n; };
        while (!chosen.empty() && !full()) {
            for (auto it = chosen.begin(); it != chosen.end() && !full();) {
                if (scores[*it] > minBW) {
                    places.push_back(*it);
                    scores[*it] -= minBW;
                    ++it;
                } else {
                    it = chosen.erase(it);
                }
            }
            if (singlePass) break;
        }
        return places;
    }

    // Where the viewer starts: the common point less the window, or the
    // server's first sequence when that would not lie above 0 (ZVP: when the
    // common point is not above the window). Without a common point (0): the
    // server's final less the window when the server holds more than the
    // window, else its first.
    static Seq StartSeq(Seq common, Seq serverFirst, Seq serverFinal, int64_t window)
    {
        if constexpr (std::is_unsigned_v<Seq>) {
            const uint32_t w = static_cast<uint32_t>(window);
            if (common != 0) return common > w ? static_cast<Seq>(common - w) : serverFirst;
            return static_cast<uint32_t>(serverFinal - serverFirst) > w ? static_cast<Seq>(serverFinal - w)
                                                                         : serverFirst;
        } else {
            // Worked out wide: the sequences come from peers and the server,
            // and a hostile pair must not overflow; a start beyond the type
            // falls back to the server's first.
            using Wide = __int128;
            const auto fits = [](Wide v) {
                return v >= Wide(std::numeric_limits<Seq>::min()) && v <= Wide(std::numeric_limits<Seq>::max());
            };
            if (common != 0) {
                const Wide start = Wide(common) - window;
                return start > 0 && fits(start) ? static_cast<Seq>(start) : serverFirst;
            }
            const Wide start = Wide(serverFinal) - window;
            return Wide(serverFinal) - serverFirst > window && fits(start) ? static_cast<Seq>(start) : serverFirst;
        }
    }

    // ---- the search for one sub-stream ----
    // The first failed test of Judge, in the order they run.
    enum class Verdict {
        Passed,
        LowBandwidth,     // current bandwidth not above minBW
        HighCpu,
        LowMemory,
        TooFarBehind,     // behind the wanted sequence, cannot catch up within the queue time
        OutOfBuffer,      // the wanted sequence is no longer (or not yet) in its buffer
        Stale,            // no answer for more than a probe period
        TooDeep,
    };
    // What the wanted sub-stream asks.
    struct Wanted {
        Seq seq{};
        int64_t queueTime = 0;  // s
        int64_t rate = 0;       // sequences per second
        int64_t gapSec = 0;     // the buffer's gap allowance
        float minBW = 0.0f;
        int depthLimit = kDepthLimitAny;
        int maxCpu = 100;
        int maxMem = 100;
        uint64_t maxAgeMs = 0;
    };

    // ms since the candidate's last answer (0 when the clock reads earlier).
    static uint64_t Age(const Facts& f, uint64_t now) { return now > f.lastUpdate ? now - f.lastUpdate : 0; }

    // Tests 1 to 7 of the search; the channel-side tests (child, excluded,
    // connected parent) follow in the pool.
    static Verdict Judge(const Facts& f, const Wanted& w, uint64_t now)
    {
        const uint64_t age = Age(f, now);
        const int64_t elapsedSec = static_cast<int64_t>(age / 1000);
        if (!(static_cast<float>(f.curBW) > w.minBW)) return Verdict::LowBandwidth;
        if (f.cpu >= w.maxCpu) return Verdict::HighCpu;
        if (f.mem >= w.maxMem) return Verdict::LowMemory;
        const int64_t behind = Diff(w.seq, f.lastSeq);
        if (behind > 0 && behind >= (elapsedSec + w.queueTime) * w.rate) return Verdict::TooFarBehind;
        const int64_t ahead = Diff(w.seq, f.firstSeq);
        if (ahead <= 0 || ahead <= (elapsedSec + w.gapSec) * w.rate) return Verdict::OutOfBuffer;
        if (age > w.maxAgeMs) return Verdict::Stale;
        if (f.depth > w.depthLimit) return Verdict::TooDeep;
        return Verdict::Passed;
    }

    static int DepthLimit(int arg) { return arg == 1 ? kDepthLimitAny : arg; }
    // Seconds of spare buffer a candidate must keep below the wanted sequence.
    static int64_t GapAllowanceSec(uint32_t p2pMode)
    {
        return (p2pMode & kP2PGapAllowance) != 0 ? Config::Param(ESysParam::QRX_BUFFER_MAP_LOW_BOUND_GAP) : 0;
    }
    // A probe period in ms (a negative period counts as 0).
    static uint64_t MaxAgeMs()
    {
        const int32_t p = Config::Param(ESysParam::QRX_INFO_DEF_PERIOD);
        return static_cast<uint64_t>(p > 0 ? p : 0) * 1000;
    }

    // The bandwidth a candidate has to spare: its last measurement less
    // perStream for each sub-stream it serves beyond those it served when
    // measured (those took their share of what the measurement saw). Serving
    // fewer books nothing back: the measurement is all that is known. Never
    // below 0; the measurement as it stands when perStream is not positive.
    static uint32_t BookedBW(uint32_t measured, int servedThen, int servedNow, float perStream)
    {
        if (!(perStream > 0.0f) || servedNow <= servedThen) return measured;
        const double booked = (static_cast<double>(servedNow) - servedThen) * static_cast<double>(perStream);
        return booked >= measured ? 0u : static_cast<uint32_t>(static_cast<double>(measured) - booked);
    }

    // ---- the scores ----
    // How many sub-streams the current bandwidth carries, truncated; 0 when
    // minBW is not positive (no division), capped at the i32 range.
    static int32_t BandwidthScore(uint32_t curBW, float minBW)
    {
        if (!(minBW > 0.0f)) return 0;
        const double q = static_cast<double>(curBW) / static_cast<double>(minBW);
        return q >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(q);
    }
    // The score sort's key: the bandwidth score, plus the bonus for the own
    // ISP under P2P-mode bit 22 when the own ISP is known.
    static int64_t TotalScore(int32_t bwScore, uint32_t isp, uint32_t p2pMode, int ownIsp)
    {
        const bool bonus = (p2pMode & kP2PIspBonus) != 0 && ownIsp != 0 && isp == static_cast<uint32_t>(ownIsp);
        return static_cast<int64_t>(bwScore) + (bonus ? kIspBonus : 0);
    }
};

// A channel's playback statistics, shared by both generations: buffering
// pauses reported by the player, discontinuities found while merging
// sub-streams and latency samples, each kept by the engine-clock millisecond
// of its arrival (a second event in the same millisecond replaces the first).
// GetQualityQuotient condenses the events of the last W seconds (W the system
// parameter QRX_PERIOD_USER_STAT of the channel's generation, read anew at
// each use) into the 32-bit figure of the self-announcement:
// latency x 65536 + discontinuities x 256 + buffering share.
//
// Memory is bounded: an add drops the events of its kind that left the window
// and, when kMaxEvents of that kind remain, the oldest one. Sums are 64-bit
// and saturate; a window of 0 seconds or below gives a buffering share of 0
// and prunes as a window of 0 (only the current millisecond stays).
//
// Thread safety: every operation takes the object's lock (the player's
// thread, the data-gathering and peer-list threads, the self-announcement
// writer and the registry's sum meet here). The lock is held only inside these
// operations; nothing is called out under it but the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/services/TEngineConfig.h"

namespace channelstat {

// Events kept per kind. Above any real rate (a pause or a sample per second
// fills a 300-second window with 300), far below what floods could pile up.
inline constexpr size_t kMaxEvents = 16384;

// The decisions, as functions of their inputs and the time.

// time + W x 1000 < now, without overflow; a window below 0 counts as 0.
[[nodiscard]] bool IsOld(uint64_t time, int32_t windowSec, uint64_t now);
// time + seconds x 1000 >= now, without overflow, for any seconds.
[[nodiscard]] bool IsRecent(uint64_t time, int seconds, uint64_t now);
// a + b, UINT64_MAX when it does not fit.
[[nodiscard]] uint64_t AddSaturated(uint64_t a, uint64_t b);
// sum x 100 / (W x 1000), 255 at most; 0 for a window of 0 or below.
[[nodiscard]] uint32_t BufferingShare(uint64_t sumMs, int32_t windowSec);
// The count, 255 at most.
[[nodiscard]] uint32_t DiscontinuityFigure(size_t count);
// sum / count, 65535 at most; 0 without samples.
[[nodiscard]] uint32_t LatencyFigure(uint64_t sum, size_t count);
// latency x 65536 + discont x 256 + buf, each cut to its field.
[[nodiscard]] uint32_t PackQuotient(uint32_t buf, uint32_t discont, uint32_t latency);

}  // namespace channelstat

class CChannelStat {
public:
    using WindowFn = int32_t (*)();

    struct Counts {
        size_t buffering;
        size_t discontinuities;
        size_t latencies;
    };

    // logFile: the file name the log lines carry; window: W in seconds.
    CChannelStat(const char* logFile, WindowFn window);

    // On the engine clock and the generation's window.

    // A pause of ms milliseconds (below 0: ignored).
    void AddBuffering(int ms);
    // A jump of the merged sequence.
    void AddDiscontinue();
    // A latency sample in seconds (below 0: ignored).
    void AddLatency(int seconds);
    // The packed figure of the events within the window; drops the others.
    uint32_t GetQualityQuotient();
    // Buffering events with time + seconds x 1000 >= now; drops nothing.
    [[nodiscard]] int GetRecentBuffering(int seconds);
    // Forgets every event.
    void Reset();

    // The same at a given time and window.
    void AddBufferingAt(uint64_t now, int32_t windowSec, int ms);
    void AddDiscontinueAt(uint64_t now, int32_t windowSec);
    void AddLatencyAt(uint64_t now, int32_t windowSec, int seconds);
    uint32_t GetQualityQuotientAt(uint64_t now, int32_t windowSec);
    [[nodiscard]] int GetRecentBufferingAt(uint64_t now, int seconds);

    // Events held now, by kind.
    [[nodiscard]] Counts GetCounts();

    CChannelStat(const CChannelStat&) = delete;
    CChannelStat& operator=(const CChannelStat&) = delete;

private:
    using Events = std::map<uint64_t, int32_t>;

    // Under lock_: drops the events that left the window, oldest first.
    void DropOld(Events& events, const char* kind, uint64_t now, int32_t windowSec);
    // Under lock_: records (now, value) within the bound.
    void Record(Events& events, const char* kind, uint64_t now, int32_t windowSec, int32_t value);

    const char* const logFile_;
    const WindowFn window_;
    std::mutex lock_;       // guards the three maps; never held by a caller
    Events buffering_;      // time -> pause in ms
    Events discontinue_;    // time -> 1
    Events latency_;        // time -> sample in seconds
};

// The statistics of generation G: its parameter table's window.
template <class G>
class TChannelStat : public CChannelStat {
public:
    explicit TChannelStat(const char* logFile) : CChannelStat(logFile, &Window) {}

    static int32_t Window() { return TEngineConfig<G>::Param(ESysParam::QRX_PERIOD_USER_STAT); }
};

/*
 * Keeps timed playback events in three maps and condenses them into one packed figure. The calls
 * without a time argument read the engine clock and the window, then pass both to their At
 * counterparts, which take the lock and do the work. Adding goes through Record, which prunes
 * before it stores. The quotient prunes all three maps again before it sums, so expired events
 * drop out even when nothing was added lately. The channelstat helpers hold the arithmetic and
 * touch no shared state.
 */
#include "core/channel/CChannelStat.h"

#include <algorithm>
#include <limits>

#include "CMoxLog.h"
#include "core/services/CEngineClock.h"

// Log lines carry the generation's file name and the operation's name.
#define STAT_LOGA(level, fmt, ...)                                                                 \
    do {                                                                                           \
        if (g_pLog->isEnabled(level))                                                              \
            g_pLog->logOutA((level), logFile_, __func__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
    } while (0)

namespace channelstat {

namespace {

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();

uint64_t WindowMs(int32_t windowSec)
{
    return windowSec > 0 ? static_cast<uint64_t>(windowSec) * 1000u : 0;
}

}  // namespace

bool IsOld(uint64_t time, int32_t windowSec, uint64_t now)
{
    const uint64_t span = WindowMs(windowSec);
    // The first test keeps the subtraction from wrapping while the clock is still below the
    // window. With now 10000 and a window of 5 s, time 4999 is old and 5000 stays.
    return now > span && time < now - span;
}

bool IsRecent(uint64_t time, int seconds, uint64_t now)
{
    // Widened before multiplying, so no int value of seconds overflows here or when negated below.
    const int64_t span = static_cast<int64_t>(seconds) * 1000;
    if (span >= 0) {
        const uint64_t back = static_cast<uint64_t>(span);
        return now <= back || time >= now - back;
    }
    // A negative span asks for events that far after now.
    const uint64_t ahead = static_cast<uint64_t>(-span);
    // The first test keeps now + ahead from wrapping. With seconds -2 and now 10000, only times
    // from 12000 on count.
    return now <= kMax64 - ahead && time >= now + ahead;
}

uint64_t AddSaturated(uint64_t a, uint64_t b)
{
    return a > kMax64 - b ? kMax64 : a + b;
}

uint32_t BufferingShare(uint64_t sumMs, int32_t windowSec)
{
    // A window of 0 holds at most the current millisecond: no share to speak of.
    if (windowSec <= 0)
        return 0;
    // The divisor is below 2^41, so a sum too large to multiply is far above 255 %.
    if (sumMs > kMax64 / 100)
        return 255;
    // Whole percent, rounded down: 30000 ms of pauses in a 60 s window give 3000000 / 60000 = 50.
    // Recorded pauses can add up to more than the window, so the share may pass 100; the cap keeps
    // it within eight bits.
    return static_cast<uint32_t>(std::min<uint64_t>(sumMs * 100 / WindowMs(windowSec), 255));
}

uint32_t DiscontinuityFigure(size_t count)
{
    return static_cast<uint32_t>(std::min<size_t>(count, 255));
}

uint32_t LatencyFigure(uint64_t sum, size_t count)
{
    if (count == 0)
        return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(sum / count, 65535));
}

uint32_t PackQuotient(uint32_t buf, uint32_t discont, uint32_t latency)
{
    // Each part is clamped before it is shifted, so a large one cannot spill into its neighbour.
    // Latency 3, discontinuities 2 and share 50 give 0x00030232.
    return std::min<uint32_t>(latency, 65535) << 16 | std::min<uint32_t>(discont, 255) << 8 |
           std::min<uint32_t>(buf, 255);
}

}  // namespace channelstat

using namespace channelstat;

// The log file name is kept as a pointer, not copied, so it must outlive this object.
CChannelStat::CChannelStat(const char* logFile, WindowFn window) : logFile_(logFile), window_(window) {}

void CChannelStat::AddBuffering(int ms)
{
    // Time and window are read before the lock is taken, so two threads may store their events
    // slightly out of time order; the map sorts them by key.
    AddBufferingAt(CEngineClock::TickMs(), window_(), ms);
}

void CChannelStat::AddDiscontinue()
{
    AddDiscontinueAt(CEngineClock::TickMs(), window_());
}

void CChannelStat::AddLatency(int seconds)
{
    AddLatencyAt(CEngineClock::TickMs(), window_(), seconds);
}

uint32_t CChannelStat::GetQualityQuotient()
{
    return GetQualityQuotientAt(CEngineClock::TickMs(), window_());
}

int CChannelStat::GetRecentBuffering(int seconds)
{
    return GetRecentBufferingAt(CEngineClock::TickMs(), seconds);
}

void CChannelStat::Reset()
{
    std::lock_guard<std::mutex> g(lock_);
    buffering_.clear();
    discontinue_.clear();
    latency_.clear();
}

void CChannelStat::AddBufferingAt(uint64_t now, int32_t windowSec, int ms)
{
    // Negative values stop here because the quotient casts stored values to unsigned, where one
    // would become a huge sum.
    if (ms < 0)
        return;
    std::lock_guard<std::mutex> g(lock_);
    Record(buffering_, "buffering", now, windowSec, ms);
    STAT_LOGA(MOX_LOG_INFO, "buffering:%llu,%d", static_cast<unsigned long long>(now), ms);
}

void CChannelStat::AddDiscontinueAt(uint64_t now, int32_t windowSec)
{
    std::lock_guard<std::mutex> g(lock_);
    Record(discontinue_, "discontinue", now, windowSec, 1);
    STAT_LOGA(MOX_LOG_INFO, "discontinue:%llu", static_cast<unsigned long long>(now));
}

void CChannelStat::AddLatencyAt(uint64_t now, int32_t windowSec, int seconds)
{
    if (seconds < 0)
        return;
    std::lock_guard<std::mutex> g(lock_);
    Record(latency_, "latency", now, windowSec, seconds);
    STAT_LOGA(MOX_LOG_INFO, "latency:%llu,%d", static_cast<unsigned long long>(now), seconds);
}

uint32_t CChannelStat::GetQualityQuotientAt(uint64_t now, int32_t windowSec)
{
    // Held across all three parts, so the figure describes a single moment.
    std::lock_guard<std::mutex> g(lock_);

    DropOld(buffering_, "buffering", now, windowSec);
    uint64_t pauses = 0;
    for (const auto& [time, ms] : buffering_) pauses = AddSaturated(pauses, static_cast<uint64_t>(ms));
    const uint32_t buf = BufferingShare(pauses, windowSec);

    DropOld(discontinue_, "discontinue", now, windowSec);
    const uint32_t discont = DiscontinuityFigure(discontinue_.size());

    DropOld(latency_, "latency", now, windowSec);
    uint64_t samples = 0;
    for (const auto& [time, s] : latency_) samples = AddSaturated(samples, static_cast<uint64_t>(s));
    const uint32_t latency = LatencyFigure(samples, latency_.size());

    const uint32_t quotient = PackQuotient(buf, discont, latency);
    STAT_LOGA(MOX_LOG_INFO, "user_stat(0x%08X):buf=%d,discont=%d,latency=%d", quotient, static_cast<int>(buf),
              static_cast<int>(discont), static_cast<int>(latency));
    return quotient;
}

int CChannelStat::GetRecentBufferingAt(uint64_t now, int seconds)
{
    std::lock_guard<std::mutex> g(lock_);
    // Recent events are a tail of the time order.
    int count = 0;
    // Walks back from the newest event and stops at the first that is not recent, so older entries
    // cost nothing.
    for (auto it = buffering_.rbegin(); it != buffering_.rend() && IsRecent(it->first, seconds, now); ++it) ++count;
    return count;
}

CChannelStat::Counts CChannelStat::GetCounts()
{
    std::lock_guard<std::mutex> g(lock_);
    return Counts{buffering_.size(), discontinue_.size(), latency_.size()};
}

// Entries later than now, left after the clock was set back, are not old and stay until the clock
// has passed them by more than the window.
void CChannelStat::DropOld(Events& events, const char* kind, uint64_t now, int32_t windowSec)
{
    // Old events are a head of the time order.
    while (!events.empty() && IsOld(events.begin()->first, windowSec, now)) {
        STAT_LOGA(MOX_LOG_INFO, "old_%s:%llu(%llu)", kind, static_cast<unsigned long long>(events.begin()->first),
                  static_cast<unsigned long long>(now));
        events.erase(events.begin());
    }
}

void CChannelStat::Record(Events& events, const char* kind, uint64_t now, int32_t windowSec, int32_t value)
{
    // Pruning comes before the size check, so expired events never push out a live one.
    DropOld(events, kind, now, windowSec);
    // Handled before the bound, because replacing a value does not grow the map and needs no
    // eviction.
    if (auto it = events.find(now); it != events.end()) {
        it->second = value;
        return;
    }
    if (events.size() >= kMaxEvents) {
        // Full: the oldest event goes, which may be the new one when the
        // clock was set back.
        const uint64_t oldest = std::min(events.begin()->first, now);
        STAT_LOGA(MOX_LOG_WARN, "error:too many events, dropped %s:%llu", kind,
                  static_cast<unsigned long long>(oldest));
        // An equal key was handled above, so this means now lies before every stored event: with
        // the oldest at 5000 and now 4000, the new event is dropped.
        if (oldest == now)
            return;
        events.erase(events.begin());
    }
    // The end hint makes the usual insert of a newest time cheap; after a clock step back the map
    // still finds the right place.
    events.emplace_hint(events.end(), now, value);
}

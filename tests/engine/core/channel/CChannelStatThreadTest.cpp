// Playback statistics under concurrent use: the player's thread, the
// data-gathering and peer-list threads adding events while the announcement
// writer and the registry read figures. No add may be lost, and every figure
// is one of a consistent state.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CQRXStat.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/services/EngineTestClock.h"

namespace {

using namespace channelstat;

// Adders on their own times, readers in between: every event arrives.
TEST(ChannelStatThreads, ConcurrentAddsAreAllKept)
{
    CQRXStat stat;
    constexpr int kAdders = 4;
    constexpr int kEach = 2000;
    constexpr uint64_t kBase = 1'000'000'000;
    constexpr int32_t kWindow = 1'000'000;  // far wider than the times used
    std::atomic<bool> stop{false};
    std::atomic<int> badFigures{0};

    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const uint32_t q = stat.GetQualityQuotientAt(kBase + kAdders * kEach, kWindow);
                // Pauses of 1 ms, samples of 3 s: latency is 0 (none yet) or 3.
                if ((q >> 16) != 0 && (q >> 16) != 3) ++badFigures;
                if (stat.GetRecentBufferingAt(kBase + kAdders * kEach, kWindow) < 0) ++badFigures;
            }
        });
    }
    std::vector<std::thread> adders;
    for (int a = 0; a < kAdders; ++a) {
        adders.emplace_back([&, a] {
            for (int i = 0; i < kEach; ++i) {
                const uint64_t t = kBase + static_cast<uint64_t>(a) * kEach + i;
                stat.AddBufferingAt(t, kWindow, 1);
                stat.AddDiscontinueAt(t, kWindow);
                stat.AddLatencyAt(t, kWindow, 3);
            }
        });
    }
    for (auto& t : adders) t.join();
    stop = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(badFigures.load(), 0);
    const CChannelStat::Counts n = stat.GetCounts();
    EXPECT_EQ(n.buffering, static_cast<size_t>(kAdders * kEach));
    EXPECT_EQ(n.discontinuities, static_cast<size_t>(kAdders * kEach));
    EXPECT_EQ(n.latencies, static_cast<size_t>(kAdders * kEach));
    EXPECT_EQ(stat.GetRecentBufferingAt(kBase + kAdders * kEach, kWindow), kAdders * kEach);
}

// The public operations on the engine clock, with the clock moving, the window
// changing and resets in between: the bounds hold throughout.
TEST(ChannelStatThreads, MixedUseOnAMovingClock)
{
    ScopedConfig<QRXGeneration> config;
    config.SetParam(ESysParam::QRX_PERIOD_USER_STAT, 2);
    ScopedEngineClock clock;
    CQRXStat stat;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!stop.load()) clock.Advance(1);
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) config.SetParam(ESysParam::QRX_PERIOD_USER_STAT, i % 2 == 0 ? 2 : 0);
    });
    threads.emplace_back([&] {
        while (!stop.load()) stat.AddBuffering(500);
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            stat.AddDiscontinue();
            stat.AddLatency(4);
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            const uint32_t q = stat.GetQualityQuotient();
            if ((q >> 16) != 0 && (q >> 16) != 4) ++bad;
            const int recent = stat.GetRecentBuffering(10);
            if (recent < 0 || recent > static_cast<int>(kMaxEvents)) ++bad;
        }
    });
    threads.emplace_back([&] {
        while (!stop.load()) {
            stat.Reset();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    for (int i = 0; i < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(bad.load(), 0);
    const CChannelStat::Counts n = stat.GetCounts();
    EXPECT_LE(n.buffering, kMaxEvents);
    EXPECT_LE(n.discontinuities, kMaxEvents);
    EXPECT_LE(n.latencies, kMaxEvents);
}

}  // namespace

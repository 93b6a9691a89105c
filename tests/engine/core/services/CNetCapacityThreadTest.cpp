// Concurrent rate adjustments: channel threads moving the uplink budget
// while the bandwidth task sets samples and readers poll. Every adjustment
// is applied whole, so balanced increments and decrements cancel exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/services/CNetCapacity.h"

namespace {

// Several threads change one CNetCapacity at once, and the outcome is checked after they are
// joined. The first test pairs each increment with an equal decrement and expects the exact
// starting rate back. The second mixes setters, large steps and resets with a polling reader, so
// it can expect a range but no exact value.
TEST(CNetCapacityThreadTest, BalancedAdjustmentsCancel)
{
    CNetCapacity cap;
    cap.SetPeerUpBW(50000);
    constexpr int kThreads = 8;
    constexpr int kRounds = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cap, t] {
            // Steps run from 1 to 8, so the rate stays between 50000 and 50036; a step cut off at
            // a bound would no longer cancel.
            const unsigned step = 1 + t;  // stays far from both bounds
            for (int i = 0; i < kRounds; ++i) {
                cap.IncPeerUpBW(step);
                cap.DecPeerUpBW(step);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(cap.GetPeerUpBW(), 50000u);
}

TEST(CNetCapacityThreadTest, MixedWritersKeepRatesInRange)
{
    CNetCapacity cap;
    std::atomic<bool> stop{false};
    std::atomic<bool> outOfRange{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // The product passes 102400 from i = 1056 (102432), so the setter is also given values
        // above the allowed top.
        for (unsigned i = 0; i < 3000; ++i) cap.SetPeerUpBW(i * 97 % 300000);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 3000; ++i) cap.IncPeerUpBW(60000);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 3000; ++i) cap.DecPeerUpBW(70000);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            cap.SetISPInfo(i % 2 ? "KORNET" : "CNM", 0);
            cap.SetExtIPv6(i % 3 ? "2001:db8::1" : nullptr);
            cap.SetIPV6Enabled(i % 2 == 0);
            cap.Reset();
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            if (cap.GetPeerUpBW() > 102400 || cap.GetPeerDnBW() > 102400) outOfRange = true;
            const int isp = cap.GetISPIndex();
            if (isp != 0 && isp != 3 && isp != 8) outOfRange = true;
            CStdStrA v6;
            (void)cap.GetExtIPv6(v6);
            (void)cap.PickIP(L"1.2.3.4", L"2001:db8::1", 0);
        }
    });
    for (auto& th : threads) th.join();
    // Stop is set after the writers are joined, which keeps the reader polling for as long as they
    // run; without it the reader's join would not return.
    stop = true;
    reader.join();
    EXPECT_FALSE(outOfRange.load());
    EXPECT_LE(cap.GetPeerUpBW(), 102400u);
}

}  // namespace

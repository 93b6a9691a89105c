// The receive sub-stream's monitor thread: events reach the channel, a stop
// ends it in bounded time (also while it keeps failing repairs), and a
// receiver, the gathering side and the event senders run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "CQRXInStream.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "engine/core/overlay/FakeInStreamHost.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPInStream.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls every 2 ms until done() holds or the limit passes. done() is tested before the deadline,
// so a condition that becomes true during the last sleep still counts as success.
template <class H>
bool WaitFor(H&& done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

template <class T>
class InStreamThreadTest : public ::testing::Test {};
// Each bundle ties a stream class to its generation and unit type, so one test body runs for both
// through TypeParam.
struct QrxT {
    using G = QRXGeneration;
    using Stream = CQRXInStream;
    using Unit = CQRXStreamData;
};
struct ZvpT {
    using G = ZVPGeneration;
    using Stream = CZVPInStream;
    using Unit = CZVPStreamData;
};
using Streams = ::testing::Types<QrxT, ZvpT>;
TYPED_TEST_SUITE(InStreamThreadTest, Streams);

TYPED_TEST(InStreamThreadTest, ParentLostRestoresAndStopEndsTheMonitor)
{
    ScopedConfig<typename TypeParam::G> cfg;
    FakeInStreamHost<typename TypeParam::G> host;
    // Declared after cfg and host, so it is destroyed before them: the monitor's repairs call into
    // the host.
    auto s = std::make_unique<typename TypeParam::Stream>(host, 0);
    ASSERT_EQ(s->StartMonitor(), 0u);
    s->NotifyFromPeer(nullptr, 0);
    // The repair runs on the monitor's thread, not inside NotifyFromPeer, so its call has to be
    // waited for.
    ASSERT_TRUE(WaitFor([&] { return host.CallCount() == 1; }));
    EXPECT_EQ(host.Calls()[0].reason, 0);
    s->Stop();
    // Taken after Stop, so the bound covers only the destruction.
    const auto t0 = Clock::now();
    s.reset();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
}

TYPED_TEST(InStreamThreadTest, StopWhileRepairsKeepFailing)
{
    ScopedEngineClock clock;
    ScopedConfig<typename TypeParam::G> cfg;
    FakeInStreamHost<typename TypeParam::G> host;
    host.failAlways = 0xE0000701;  // a dead server, no candidates
    auto s = std::make_unique<typename TypeParam::Stream>(host, 0);
    ASSERT_EQ(s->StartMonitor(), 0u);
    // Moves only the engine clock; WaitFor and the time limit below run on steady_clock and are
    // not affected.
    clock.Advance(10001);
    s->NotifyFromPeer(nullptr, 3);  // no data
    // Only one event was sent, so the second and third calls are the monitor's own retries, and
    // the stop lands among them.
    ASSERT_TRUE(WaitFor([&] { return host.CallCount() >= 3; }));
    const auto t0 = Clock::now();
    // No Stop first: destruction alone has to end the retrying monitor.
    s.reset();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
}

TYPED_TEST(InStreamThreadTest, ReceiverGathererAndEventsTogether)
{
    using Unit = typename TypeParam::Unit;
    ScopedConfig<typename TypeParam::G> cfg;
    FakeInStreamHost<typename TypeParam::G> host;
    host.n = 1;
    // A bound of 64 against 3000 units makes the receiver run into a full queue and depend on the
    // gatherer.
    typename TypeParam::Stream s(host, 0, 64);
    ASSERT_EQ(s.StartMonitor(), 0u);
    std::atomic<bool> done{false};
    std::atomic<int> popped{0};
    std::thread receiver([&] {
        for (uint64_t seq = 1; seq <= 3000; ++seq) {
            // Created once per number and offered again after a refusal, so the retry relies on a
            // failed AddData leaving the unit in u.
            std::unique_ptr<Unit> u(qtest::Make<Unit>(qtest::V, seq, seq, 0, int64_t(seq) * 400000, 32));
            while (s.AddData(u, false) != 0) std::this_thread::yield();  // full: wait for the gatherer
        }
        done = true;
    });
    std::thread gatherer([&] {
        typename TypeParam::G::Seq seq{};
        uint32_t attr = 0, type = 0;
        // done must be read before the length: once it is true every unit has been added, so an
        // empty queue means drained. The other way round, units added between the two reads could
        // be left behind.
        while (!done || s.GetQueueLength() > 0) {
            (void)s.PeekHeadUnit(seq, attr, type);
            if (s.PopHead()) ++popped;
            typename TypeParam::G::Seq before{};
            (void)s.RaiseLastSeq(-1, 0, before);
            double n = 0, r = 0;
            (void)s.GetCurQuality(n, r);
        }
    });
    std::thread notifier([&] {
        while (!done) {
            s.NotifyFromPeer(nullptr, 1);
            (void)s.GetParent();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The receiver sets done, which lets the other two loops end; all three must be joined before
    // s and the counters they capture by reference go away.
    receiver.join();
    gatherer.join();
    notifier.join();
    // Every accepted unit is popped exactly once, none lost or doubled.
    EXPECT_EQ(popped.load(), 3000);
    // Only a lower bound, as the number of notices depends on how long the receiver takes.
    EXPECT_GE(host.CallCount(), 1u);
}

}  // namespace

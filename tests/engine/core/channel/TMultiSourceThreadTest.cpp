// A multi-source broadcast under concurrency, both generations, against the
// loopback test services: restores racing the collection of removed
// sub-channels and the caller's feed (the removed list stays short and ends
// empty; LeakSanitizer sees every sub-channel freed), and the master's stop
// while its sub-channels report quits (no hang, no sub-channel freed under its
// own callback). On QRX a restore whose uplink hangs ends with the master's
// stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "MultiSourceTestUtil.h"

namespace {

using namespace multitest;

template <class G>
class MultiSourceThreads : public MultiFixture<G> {};
TYPED_TEST_SUITE(MultiSourceThreads, Generations);

// Every sub-channel started on service 2 is alerted after its first unit, so
// slot 1 is restored again and again while another thread collects.
TYPED_TEST(MultiSourceThreads, RestoresRaceTheCollection)
{
    using Base = TChannel<TypeParam>;
    this->StartServices(3);
    testsvc::Step alert = MakeStep(testsvc::Action::Alert, 0xE0000123);
    alert.afterUnits = 1;
    this->svcs[1]->Script(this->kStartType(), alert);
    alert.repeat = true;
    this->svcs[2]->Script(this->kStartType(), alert);
    ASSERT_EQ(0u, this->StartMaster(1, 2, {0, 1}, 2));

    std::atomic<bool> done{false};
    size_t most = 0;
    std::thread collector([&] {
        while (!done.load()) {
            this->master->gcMultiChannel();
            most = std::max(most, this->master->GetRemovedSubChannelCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread feeder([&] {
        while (!done.load()) {
            Unit<TypeParam> unit(MOX_MEDIA_VIDEO, 64);
            this->master->WithSubChannels(0, [&unit](Base& s) { (void)s.AddMediaData(&unit.u); });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const bool restored = testsvc::CTestService::WaitUntil(
        [&] { return this->svcs[2]->Stats().connections >= 12; }, 20000);
    done.store(true);
    collector.join();
    feeder.join();
    EXPECT_TRUE(restored);
    // Each restore collects what has ended before it adds one more.
    EXPECT_LE(most, 3u);
    ASSERT_TRUE(testsvc::CTestService::WaitUntil(
        [&] {
            this->master->gcMultiChannel();
            return this->master->GetRemovedSubChannelCount() == 0;
        },
        10000));
    EXPECT_TRUE(this->svcs[0]->Violations().empty());
    EXPECT_EQ(0u, this->events.Count(0x101));
}

// Every sub-channel quits at once while the caller stops the master.
TYPED_TEST(MultiSourceThreads, StopWhileSubChannelsQuit)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        this->master.reset();
        this->svcs.clear();
        this->StartServices(5);
        testsvc::Step alert = MakeStep(testsvc::Action::Alert, 0xE0000123);
        alert.afterUnits = 1;
        alert.repeat = true;
        for (auto& s : this->svcs) s->Script(this->kStartType(), alert);
        ASSERT_EQ(0u, this->StartMaster(1, 4, {0, 1, 2, 3}, 4));
        this->Feed(0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(round * 20));
        const auto t0 = std::chrono::steady_clock::now();
        this->master->StopCast();
        this->master.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    }
}

// QRX: a restore whose start gets no answer ends when the master stops, long
// before the uplink's receive time-out would end it.
class QrxMultiSourceThreads : public MultiFixture<QRXGeneration> {};
TEST_F(QrxMultiSourceThreads, MasterStopEndsAHangingRestore)
{
    using Clock = std::chrono::steady_clock;
    timings.t.connectMs = 8000;
    timings.t.recvMs = 8000;
    timings.Apply();
    StartServices(2);
    ASSERT_EQ(0u, StartMaster(1, 1, {0}));
    testsvc::Step ignore = MakeStep(testsvc::Action::Ignore, 0);
    ASSERT_TRUE(svcs[1]->Script(kStartType(), ignore));
    Description desc;
    const CStdStrW host = Wide(AddressOf(1));
    std::atomic<uint32_t> rc{0};
    std::atomic<Clock::rep> ended{0};
    std::thread restore([&] {
        rc.store(master->RestoreSubChannel(0, host.c_str(), nullptr, port, &desc.info));
        ended.store(Clock::now().time_since_epoch().count());
    });
    // The restore's start has reached the service, which holds it unanswered.
    const bool hanging =
        testsvc::CTestService::WaitUntil([&] { return !svcs[1]->Requests(kStartType()).empty(); }, 10000);
    const Clock::time_point stop = Clock::now();
    master->StopCast();
    restore.join();
    ASSERT_TRUE(hanging);
    const auto took = Clock::duration(ended.load()) - stop.time_since_epoch();
    EXPECT_LT(took, std::chrono::milliseconds(timings.t.recvMs / 2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_NE(0u, rc.load());
    EXPECT_EQ(nullptr, Sub(0));
}

}  // namespace

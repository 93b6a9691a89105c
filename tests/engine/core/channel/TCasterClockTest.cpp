// The uplink on the injected engine clock: the QRX watchdog ends a broadcast
// whose source went quiet for more than max(QRX_GAP_VALID_DATA_GEN, 15) s,
// or, with operation-mode bit 0 and QRX_GEN_DUMMY_HOLD_ON, sends a hold-on
// notice every half of that instead; the ZVP uplink has no watchdog. The
// queue time as the caster reports it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CasterTestUtil.h"
#include "engine/core/services/EngineTestClock.h"

namespace {

using namespace castertest;

// Real time for the send thread to run a few of its 100 ms passes.
void SomePasses() { std::this_thread::sleep_for(std::chrono::milliseconds(350)); }

template <class G>
class CasterClock : public CasterFixture<G> {
protected:
    // Installed before the caster exists, so its last-send time is on it.
    ScopedEngineClock clock{ScopedEngineClock::kStart, false};
};
TYPED_TEST_SUITE(CasterClock, Generations);

TYPED_TEST(CasterClock, WatchdogEndsAQuietBroadcastAfterMoreThan15s)
{
    this->config.SetParam(ESysParam::QRX_GAP_VALID_DATA_GEN, 10);
    ASSERT_EQ(0u, this->Start());
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
    ASSERT_TRUE(this->WaitUnits(1));
    this->clock.Advance(10001);  // past the parameter, not past the 15 s floor
    SomePasses();
    EXPECT_FALSE(this->ch->IsStopped());
    this->clock.Advance(4999);
    SomePasses();
    EXPECT_FALSE(this->ch->IsStopped());
    this->clock.Advance(1);  // 15001 ms
    if (!TestFixture::kQrx) {
        this->clock.Advance(1000000);
        SomePasses();
        EXPECT_FALSE(this->ch->IsStopped());  // no watchdog
        return;
    }
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->events.Count(0x101) == 1; }, 3000));
    EXPECT_EQ(0xE0000022u, this->ch->GetError());
    EXPECT_EQ(3, this->ch->GetStopReason());
    EXPECT_EQ(0xE0000019u, this->caster()->GetStopError());
    // The stop message went out first, before the cast stop code was set.
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->svc->Channel(1000).stopped; }, 3000));
    EXPECT_EQ(0u, this->svc->Channel(1000).stopCode);
}

TYPED_TEST(CasterClock, HoldOnNoticesInsteadOfAnEnd)
{
    this->config.SetOpMode(opmode::kBit0);
    this->config.SetParam(ESysParam::QRX_GEN_DUMMY_HOLD_ON, 1);
    this->config.SetParam(ESysParam::QRX_GAP_VALID_DATA_GEN, 45);
    ASSERT_EQ(0u, this->Start());
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
    ASSERT_TRUE(this->WaitUnits(1));
    const auto notices = [&] { return this->svc->Requests(testsvc::msg::kSysNotify); };
    if (!TestFixture::kQrx) {
        // The ZVP uplink has neither the watchdog nor the hold-on notice.
        this->clock.Advance(60000);
        SomePasses();
        EXPECT_TRUE(notices().empty());
        EXPECT_EQ(-1, this->ch->GetStopReason());
        return;
    }
    this->clock.Advance(22000);
    SomePasses();
    EXPECT_TRUE(notices().empty());
    this->clock.Advance(1);
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return notices().size() == 1; }, 3000));
    const uint64_t first = this->clock.Now();
    EXPECT_EQ(4, notices()[0].fields.at("code"));
    EXPECT_EQ(int64_t(first), notices()[0].fields.at("time"));
    EXPECT_EQ("", notices()[0].texts.at("text"));
    EXPECT_EQ(1000, notices()[0].chid);
    this->clock.Advance(22000);
    SomePasses();
    EXPECT_EQ(1u, notices().size());
    this->clock.Advance(1);
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return notices().size() == 2; }, 3000));
    EXPECT_EQ(int64_t(first + 22001), notices()[1].fields.at("time"));
    // Never an end for want of units.
    this->clock.Advance(10'000'000);
    SomePasses();
    EXPECT_FALSE(this->ch->IsStopped());
    EXPECT_TRUE(this->svc->Violations().empty()) << this->svc->Violations()[0];
}

// The caster's queue time: units stay queued while no connection takes them.
TYPED_TEST(CasterClock, QueueTimeOfTheCaster)
{
    ASSERT_TRUE(this->svc->Script(Gen<TypeParam>::kStart, MakeStep(testsvc::Action::Alert, 0xE0000123)));
    ASSERT_EQ(0xE0000123u, this->Start());
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 10, 0));
    EXPECT_EQ(0u, this->caster()->GetQueueTime(MOX_MEDIA_VIDEO));
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_AUDIO, 10, 3000000));
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 10, 20000000));
    EXPECT_EQ(2000u, this->caster()->GetQueueTime(MOX_MEDIA_VIDEO));
    EXPECT_EQ(0u, this->caster()->GetQueueTime(MOX_MEDIA_AUDIO));
}

}  // namespace

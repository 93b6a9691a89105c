// A channel switch meets the end of its old channel or of the engine: a
// close, a stop of the handle's channel or the registry's stop during the
// switch's pause or its catch-up poll ends the switch at once instead of
// waiting them out, with 0xE0000001 for a handle closed meanwhile (its cell
// never gets the new channel) and 0 for a channel only stopped. Real engine
// against the loopback test service; the switch runs on a thread of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "CasterTestUtil.h"
#include "ChannelApi.h"
#include "SwitchTestUtil.h"
#include "core/channel/CSwitchWait.h"

namespace {

using testsvc::CTestService;
namespace msg = testsvc::msg;
using switchtest::kNew;
using switchtest::kOld;
using switchtest::Reader;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kUnknownHandle = 0xE0000001;
// The pause of a switch without a copy and the catch-up poll (steps of
// 10 ms), drawn out for these tests so that an ended wait stands apart from
// one waited out on a slow machine under a sanitizer.
constexpr auto kPause = std::chrono::milliseconds(5000);
constexpr int kCatchUpSteps = 3000;
constexpr auto kLongestCatchUp = std::chrono::milliseconds(10 * kCatchUpSteps);

template <class G>
using Api = ChannelApi<G>;

// The switch pauses a test's hook counted.
std::atomic<int> g_pauses{0};

// The self-notification a joined viewer sends, and its stop, by generation.
template <class G>
constexpr uint16_t kNotifyOf = G::kIndex == 0 ? msg::kPeerNotifyEx : msg::kPeerNotify;
template <class G>
constexpr uint16_t kViewerStopOf = G::kIndex == 0 ? msg::kViewerStopEx : msg::kViewerStop;

// How the test ends the old side of a switch.
enum class Ending { Close, StopChannel, EngineStop };

template <class G>
class SwitchStop : public switchtest::AliasedBroadcast<G> {
protected:
    using A = Api<G>;

    void SetUp() override
    {
        switchtest::AliasedBroadcast<G>::SetUp();
        this->config.SetParam(ESysParam::QRX_ADAPTIVE_STREAMING_FAST_SWITCH, 0);
        this->config.SetParam(ESysParam::QRX_ADAPTIVE_STREAMING_USE_REMAINDER, 0);
        CSwitchWait::SetLengthForTest(static_cast<uint32_t>(kPause.count()));
        CSwitchWait::SetPollStepsForTest(kCatchUpSteps);
    }
    void TearDown() override
    {
        CSwitchWait::SetLengthForTest(0);
        CSwitchWait::SetPollStepsForTest(0);
        // A registry stop of a test ends here, as a finalise's wait would end it.
        (void)A::Registry().StopAndWait(1000);
        switchtest::AliasedBroadcast<G>::TearDown();
    }
    void* Acquire()
    {
        uint32_t err = 1;
        void* h = A::Acquire(L"127.0.0.1", nullptr, this->svc->Port(), kOld, L"", 0, nullptr, nullptr, &err, nullptr);
        EXPECT_EQ(0u, err);
        return h;
    }
    bool Seen(uint16_t type, int64_t chid)
    {
        for (const auto& r : this->svc->Requests(type))
            if (r.chid == chid) return true;
        return false;
    }
    // Whether the new channel's open has finished: it notified the service.
    bool NewChannelJoined() { return Seen(kNotifyOf<G>, kNew); }
    // Whether the switch went past its waits: the handle names the new
    // channel, or (a closed handle) the new channel was stopped again. The
    // switch's return comes later, after the channel it drops has been
    // freed, which waits for that channel's workers.
    bool MovedOn(void* h, Ending how)
    {
        return how == Ending::Close ? Seen(kViewerStopOf<G>, kNew) : A::ChannelId(h) == kNew;
    }
    void End(void* h, Ending how)
    {
        switch (how) {
        case Ending::Close:
            EXPECT_EQ(0u, A::CloseEx(h, 0));
            break;
        case Ending::StopChannel:
            EXPECT_EQ(0u, A::Stop(h, 15));
            break;
        case Ending::EngineStop:
            A::Registry().Stop();
            break;
        }
    }
    // Runs the switch on its own thread, ends the old side once the new
    // channel joined, and gives the switch's code and how long after the end
    // was asked the switch went past its waits.
    std::pair<uint32_t, Clock::duration> SwitchAndEnd(void* h, int flags, Ending how)
    {
        auto done = std::async(std::launch::async, [h, flags, port = this->svc->Port()] {
            return A::SwitchV2(h, L"127.0.0.1", nullptr, port, kNew, false, flags);
        });
        EXPECT_TRUE(CTestService::WaitUntil([&] { return NewChannelJoined(); }, 10000));
        const Clock::time_point asked = Clock::now();
        // Asked from a thread of its own: a stop's own dialogue with the
        // service is not the switch's time.
        auto ending = std::async(std::launch::async, [this, h, how] { End(h, how); });
        const Clock::time_point limit = asked + std::chrono::seconds(10);
        while (!MovedOn(h, how) && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Clock::time_point movedOn = Clock::now();
        ending.get();
        return {done.get(), movedOn - asked};
    }
};
TYPED_TEST_SUITE(SwitchStop, castertest::Generations);

// Flag 0x8 copies nothing, so the switch pauses before it re-points; each
// way of ending the old side ends the pause early.
TYPED_TEST(SwitchStop, EndingTheOldSideEndsThePause)
{
    using A = Api<TypeParam>;
    struct Case {
        const char* name;
        Ending how;
        uint32_t code;
        bool repointed;
    };
    const std::vector<Case> cases = {
        {"close", Ending::Close, kUnknownHandle, false},
        {"stop of the channel", Ending::StopChannel, 0, true},
        {"engine stop", Ending::EngineStop, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* h = this->Acquire();
        ASSERT_NE(nullptr, h);
        const auto [rc, took] = this->SwitchAndEnd(h, 0x8, c.how);
        EXPECT_EQ(c.code, rc);
        EXPECT_LT(took, kPause / 2) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        if (c.repointed) {
            EXPECT_EQ(kNew, A::ChannelId(h));
            EXPECT_EQ(0u, A::Release(h));
        } else {
            // The closed cell stays empty and the new id is not registered.
            EXPECT_EQ(-1, A::ChannelId(h));
            EXPECT_EQ(nullptr, A::Registry().FindEx(kNew, true));
        }
        (void)A::Registry().StopAndWait(1000);
    }
}

// QRX lines the new channel up with what the caller took: with every unit
// taken and none after it at the service, the new channel (starting after
// the newest, flag 0x2) never catches up, and the poll goes on until the old
// side ends. ZVP lines nothing up, so it has no such poll.
template <class G>
class SwitchCatchUp : public SwitchStop<G> {};
TYPED_TEST_SUITE(SwitchCatchUp, ::testing::Types<QRXGeneration>);

TYPED_TEST(SwitchCatchUp, EndingTheOldSideEndsTheCatchUp)
{
    using G = TypeParam;
    using A = Api<G>;
    struct Case {
        const char* name;
        Ending how;
        uint32_t code;
    };
    const std::vector<Case> cases = {
        {"close", Ending::Close, kUnknownHandle},
        {"stop of the channel", Ending::StopChannel, 0},
        {"engine stop", Ending::EngineStop, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* h = this->Acquire();
        ASSERT_NE(nullptr, h);
        {
            Reader<G> reader(h, false);
            ASSERT_TRUE(CTestService::WaitUntil([&] { return reader.Count() >= 300; }, 10000)) << reader.Count();
        }
        g_pauses = 0;
        CSwitchWait::SetHookForTest([](uint32_t) { g_pauses++; });
        const auto [rc, took] = this->SwitchAndEnd(h, 0x2, c.how);
        CSwitchWait::SetHookForTest(nullptr);
        EXPECT_EQ(0, g_pauses.load());  // the copy's switch goes straight to the poll
        EXPECT_EQ(c.code, rc);
        EXPECT_LT(took, kLongestCatchUp / 2)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        if (rc == 0) {
            EXPECT_EQ(0u, A::Release(h));
        }
        (void)A::Registry().StopAndWait(1000);
    }
}

}  // namespace

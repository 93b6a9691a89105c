// Channel switching through the C entry points of both generations, against
// the loopback test service carrying one broadcast under two channel ids
// (1000 and its alias 2000): a reader takes units through the handle all
// along; the handle, the ids, the events, a failed open, an unknown handle,
// an empty old queue, a switch to the same id, and a call on another handle
// during the switch's pause.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CQRXChannelList.h"
#include "CTestService.h"
#include "CTestSvcSource.h"
#include "CasterTestUtil.h"
#include "ChannelApi.h"
#include "SwitchTestUtil.h"
#include "core/channel/CReleaseSleep.h"
#include "core/channel/CSwitchWait.h"
#include "core/channel/TChannelSwitch.h"
#include "core/channel/TEngineParts.h"
#include "engine/FakeMsgOwner.h"
#include "mox/CZVPChannelList.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_media.h"

namespace {

using testsvc::CTestService;
namespace msg = testsvc::msg;
using switchtest::EventLog;
using switchtest::Feeder;
using switchtest::GapsOrRepeats;
using switchtest::Reader;
using switchtest::Seen;

using switchtest::kNew;
using switchtest::kOld;
constexpr uint32_t kUnknownHandle = 0xE0000001;
constexpr uint32_t kAlertCode = 0xE0000123;

template <class G>
using Api = ChannelApi<G>;

// The viewer start the service sees for each generation.
template <class G>
constexpr uint16_t kStartOf = G::kIndex == 0 ? msg::kViewerStartEx : msg::kViewerStart;

// The sequence number of the synthetic source's unit stamped exactly `time`
// (0 when none is).
int64_t SourceUnitAt(int64_t time)
{
    testsvc::CTestSvcSource src(1);
    for (int64_t seq = 1; seq < 1000000; ++seq) {
        const int64_t ts = src.Next(seq, 16, 30).unit.ts;
        if (ts >= time) return ts == time ? seq : 0;
    }
    return 0;
}

// Counts the switch's pauses; a test may run something in there.
struct WaitProbe {
    static std::atomic<int>& Count()
    {
        static std::atomic<int> n{0};
        return n;
    }
    static std::function<void()>& During()
    {
        static std::function<void()> f;
        return f;
    }
    static void Hook(uint32_t ms)
    {
        Count()++;
        if (During()) During()();
        CEngineClock::SleepMs(ms);
    }
    WaitProbe()
    {
        Count() = 0;
        CSwitchWait::SetHookForTest(&Hook);
    }
    ~WaitProbe()
    {
        CSwitchWait::SetHookForTest(nullptr);
        During() = nullptr;
    }
};

template <class G>
class ChannelSwitch : public switchtest::AliasedBroadcast<G> {
protected:
    using A = Api<G>;

    void Adjust(testsvc::ServiceConfig& cfg) override { cfg.convByUnitTime = true; }
    void* Acquire(int64_t id, EventLog* log)
    {
        uint32_t err = 1;
        void* h = A::Acquire(L"127.0.0.1", nullptr, this->svc->Port(), id, L"", 0, log,
                             log ? &EventLog::Callback : nullptr, &err, nullptr);
        EXPECT_EQ(0u, err);
        return h;
    }
};
TYPED_TEST_SUITE(ChannelSwitch, castertest::Generations);

// Every flag form, the reader taking units all along: the handle keeps its
// value and names the new channel, the chain begins with the old id. Where
// the new channel lines its readers up with the old one (0x2, 0x4, and 0x1
// with a copy of the remainder) no unit comes twice and none is lost.
TYPED_TEST(ChannelSwitch, EveryFlagFormKeepsTheHandleAndTheStream)
{
    using G = TypeParam;
    using A = Api<G>;
    struct Case {
        const char* name;
        int flags;
        bool remainder;
        bool split;
        bool exact;     // no unit twice, none lost
        bool delivers;  // the new channel's units are awaited
    };
    // By time (0x1) the service finds the unit at the start time among the
    // units it holds; without the remainder nothing is lined up.
    std::vector<Case> cases = {
        {"0x2", 0x2, false, false, true, true},
        {"0x2 split", 0x2, false, true, true, true},
        {"0x4", 0x4, false, false, true, true},
        {"0x4 split", 0x4, false, true, true, true},
        {"0x4 remainder", 0x4, true, false, true, true},
        {"0x1 remainder", 0x1, true, false, true, true},
        {"0x1 remainder split", 0x1, true, true, true, true},
        {"0x1", 0x1, false, false, false, true},
        {"0x8", 0x8, false, false, false, true},
        {"none", 0, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->config.SetParam(ESysParam::QRX_ADAPTIVE_STREAMING_USE_REMAINDER, c.remainder ? 1 : 0);
        EventLog events;
        void* h = this->Acquire(kOld, &events);
        ASSERT_NE(nullptr, h);
        Feeder feed(*this->svc, kOld);
        Reader<G> reader(h, c.split);
        ASSERT_TRUE(CTestService::WaitUntil([&] { return reader.Count() >= 100; }, 10000));
        void* const before = h;
        auto* oldCh = this->ChannelOf(h);
        const size_t convsBefore = this->svc->Requests(msg::kConvReq).size();
        ASSERT_EQ(0u, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kNew, true, c.flags));
        EXPECT_EQ(before, h);
        EXPECT_NE(static_cast<void*>(oldCh), static_cast<void*>(this->ChannelOf(h)));
        EXPECT_EQ(kNew, A::ChannelId(h));
        EXPECT_EQ(kOld, A::FirstInChain(h));
        // QRX with the remainder starts by the newest unit's time; a start by
        // the reader's current time (without it, and on ZVP) has none while
        // the reader stands caught up on no unit.
        const bool converts = (c.flags & 0x1) != 0 && A::kQrx && c.remainder;
        const size_t convsAfter = this->svc->Requests(msg::kConvReq).size();
        if (converts) {
            EXPECT_EQ(convsBefore + 1, convsAfter);
        }
        if (convsAfter > convsBefore) {
            // The start time is a unit's own time; the new channel starts at that very unit.
            const auto convs = this->svc->Requests(msg::kConvReq);
            EXPECT_EQ(2, convs.back().fields.at("kind"));
            const int64_t time = convs.back().fields.at("value");
            auto* now = this->ChannelOf(h);
            EXPECT_EQ(time, static_cast<int64_t>(now->GetStartTime()));
            EXPECT_EQ(SourceUnitAt(time), static_cast<int64_t>(now->GetStartSeq())) << "time " << time;
        }
        if (c.delivers) {
            ASSERT_TRUE(CTestService::WaitUntil([&] { return reader.CountFrom(kNew) >= 150; }, 10000))
                << reader.CountFrom(kNew);
        }
        const std::vector<Seen> seen = reader.Take();
        EXPECT_EQ(0, reader.badPayloads);
        // The events on the old channel's callback, the cell holding the old channel.
        const std::vector<unsigned short> want =
            A::kQrx ? std::vector<unsigned short>{0x113, 0x110} : std::vector<unsigned short>{0x110};
        EXPECT_EQ(want, events.Switches());
        {
            std::lock_guard<std::mutex> g(events.mu);
            for (const auto& e : events.entries) {
                if (e.event != 0x110) continue;
                EXPECT_EQ(h, e.data);
                EXPECT_EQ(static_cast<void*>(oldCh), e.channel);
            }
        }
        // ZVP lines nothing up with what the reader took.
        if (c.exact && A::kQrx) {
            EXPECT_EQ("", GapsOrRepeats(seen));
        }
        EXPECT_EQ(0u, A::Release(h));
        EXPECT_TRUE(this->svc->Violations().empty()) << this->svc->Violations()[0];
    }
}

// A read that got hold of the old channel just before the switch re-pointed
// the handle finds it empty: the unit it would have taken is the new
// channel's to hand out (QRX: once, in order after what was taken before).
TYPED_TEST(ChannelSwitch, AReadHoldingTheOldChannelGetsNothingOnceSwitched)
{
    using G = TypeParam;
    using A = Api<G>;
    void* h = this->Acquire(kOld, nullptr);
    ASSERT_NE(nullptr, h);
    Feeder feed(*this->svc, kOld);
    std::vector<Seen> seen;
    {
        Reader<G> reader(h, false);
        ASSERT_TRUE(CTestService::WaitUntil([&] { return reader.Count() >= 50; }, 10000));
        seen = reader.Take();
    }
    auto* held = A::List::Instance().GetChannel(h);
    ASSERT_NE(nullptr, held);
    typename A::Unit u;
    std::memset(&u, 0, sizeof(u));
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            if (held->Queue().PeekVideoData(&u) != 0) return false;
            BINReset(&u.payload);
            return true;
        },
        10000));
    ASSERT_EQ(0u, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kNew, false, 0x2));
    std::memset(&u, 0, sizeof(u));
    EXPECT_EQ(mox::kErrQueueEmpty, held->Queue().GetData(MOX_MEDIA_ANY, &u));
    BINReset(&u.payload);
    A::List::Instance().ReleaseChannel(held);
    Reader<G> reader(h, false);
    ASSERT_TRUE(CTestService::WaitUntil([&] { return reader.CountFrom(kNew) >= 50; }, 10000));
    const std::vector<Seen> after = reader.Take();
    seen.insert(seen.end(), after.begin(), after.end());
    if (A::kQrx) {
        EXPECT_EQ("", GapsOrRepeats(seen));
    }
    EXPECT_EQ(0u, A::Release(h));
}

// The plain and Ex forms reach the same switch.
TYPED_TEST(ChannelSwitch, PlainAndExForms)
{
    using A = Api<TypeParam>;
    void* h = this->Acquire(kOld, nullptr);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(0u, A::Switch(h, L"127.0.0.1", this->svc->Port(), kNew));
    EXPECT_EQ(kNew, A::ChannelId(h));
    ASSERT_EQ(0u, A::SwitchEx(h, L"127.0.0.1", this->svc->Port(), kOld, false, 0x2));
    EXPECT_EQ(kOld, A::ChannelId(h));
    // The chain keeps its first id across switches.
    EXPECT_EQ(kOld, A::FirstInChain(h));
    EXPECT_EQ(0u, A::Release(h));
}

// A new channel that cannot be opened: the open's code, 0x113 then 0x114
// (QRX), and the handle stays on the old channel, which still delivers.
TYPED_TEST(ChannelSwitch, FailedOpenLeavesTheOldChannelDelivering)
{
    using G = TypeParam;
    using A = Api<G>;
    EventLog events;
    void* h = this->Acquire(kOld, &events);
    ASSERT_NE(nullptr, h);
    auto* oldCh = this->ChannelOf(h);
    Feeder feed(*this->svc, kOld);
    Reader<G> reader(h, false);
    ASSERT_TRUE(CTestService::WaitUntil([&] { return reader.Count() >= 50; }, 10000));
    testsvc::Step alert;
    alert.action = testsvc::Action::Alert;
    alert.code = kAlertCode;
    this->svc->Script(kStartOf<G>, alert);
    EXPECT_EQ(kAlertCode, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kNew, true, 0x2));
    EXPECT_EQ(static_cast<void*>(oldCh), static_cast<void*>(this->ChannelOf(h)));
    EXPECT_EQ(kOld, A::ChannelId(h));
    EXPECT_FALSE(oldCh->IsSwitching());
    const size_t now = reader.Count();
    EXPECT_TRUE(CTestService::WaitUntil([&] { return reader.Count() >= now + 50; }, 10000));
    const std::vector<Seen> seen = reader.Take();
    EXPECT_EQ("", GapsOrRepeats(seen));
    EXPECT_EQ(A::kQrx ? std::vector<unsigned short>({0x113, 0x114}) : std::vector<unsigned short>{},
              events.Switches());
    // No second registration of the id that failed.
    EXPECT_EQ(nullptr, A::List::Instance().FindEx(kNew, true));
    EXPECT_EQ(0u, A::Release(h));
}

// The new id registered under another handle: 0xE0000104 before any open,
// with 0x113 then 0x114 (QRX); the handle stays where it was.
TYPED_TEST(ChannelSwitch, AnIdOfAnotherHandleIsRefused)
{
    using A = Api<TypeParam>;
    EventLog events;
    void* h = this->Acquire(kOld, &events);
    ASSERT_NE(nullptr, h);
    auto* holder = new typename A::Ch(true);
    holder->SetChannelID(kNew);
    void* o = A::List::NewCell(holder);
    ASSERT_EQ(0u, A::List::Instance().Add(kNew, holder, o));
    const size_t starts = this->svc->Requests(kStartOf<TypeParam>).size();
    EXPECT_EQ(0xE0000104u, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kNew, true, 0x4));
    EXPECT_EQ(starts, this->svc->Requests(kStartOf<TypeParam>).size());
    EXPECT_EQ(kOld, A::ChannelId(h));
    EXPECT_EQ(A::kQrx ? std::vector<unsigned short>({0x113, 0x114}) : std::vector<unsigned short>{},
              events.Switches());
    EXPECT_EQ(0u, A::Release(o));
    EXPECT_EQ(0u, A::Release(h));
}

// An unknown handle: 0xE0000001 and no event on any channel.
TYPED_TEST(ChannelSwitch, UnknownHandleIsRefusedWithoutEvents)
{
    using A = Api<TypeParam>;
    EventLog events;
    void* h = this->Acquire(kOld, &events);
    ASSERT_NE(nullptr, h);
    void* stranger = &events;
    for (void* handle : {stranger, static_cast<void*>(nullptr)})
        EXPECT_EQ(kUnknownHandle, A::SwitchV2(handle, L"127.0.0.1", nullptr, this->svc->Port(), kNew, true, 0x2));
    EXPECT_TRUE(events.Switches().empty());
    EXPECT_EQ(kOld, A::ChannelId(h));
    EXPECT_EQ(0u, A::Release(h));
    // A released handle is unknown too.
    EXPECT_EQ(kUnknownHandle, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kNew, true, 0x2));
}

// Flag 0x2 with an old queue that never received anything: nothing is
// copied, the new channel starts where the server says, after the pause.
TYPED_TEST(ChannelSwitch, EmptyOldQueueCopiesNothingAndPauses)
{
    using A = Api<TypeParam>;
    WaitProbe probe;
    auto* old = new typename A::Ch(true);
    old->SetChannelID(kOld);
    void* h = A::List::NewCell(old);
    ASSERT_EQ(0u, A::List::Instance().Add(kOld, old, h));
    ASSERT_EQ(0u, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kNew, false, 0x2));
    EXPECT_EQ(1, WaitProbe::Count().load());
    auto* now = this->ChannelOf(h);
    ASSERT_NE(nullptr, now);
    EXPECT_EQ(kNew, now->GetChannelID());
    // No start position was taken from the empty queue.
    EXPECT_EQ(0, static_cast<int64_t>(now->GetStartSeq()));
    EXPECT_EQ(0u, A::Release(h));
}

// A switch that copied the old queue does not pause; one that did not does.
TYPED_TEST(ChannelSwitch, PauseOnlyWithoutACopy)
{
    using G = TypeParam;
    using A = Api<G>;
    WaitProbe probe;
    void* h = this->Acquire(kOld, nullptr);
    ASSERT_NE(nullptr, h);
    Feeder feed(*this->svc, kOld);
    ASSERT_TRUE(CTestService::WaitUntil([&] { return this->ChannelOf(h)->Queue().GetSize() >= 20; }, 10000));
    ASSERT_EQ(0u, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kNew, false, 0x2));
    EXPECT_EQ(0, WaitProbe::Count().load());
    ASSERT_EQ(0u, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kOld, false, 0x8));
    EXPECT_EQ(1, WaitProbe::Count().load());
    EXPECT_EQ(0u, A::Release(h));
}

// A switch to the channel's own id keeps the new registration: the old
// channel's teardown removes nothing of it.
TYPED_TEST(ChannelSwitch, SwitchToTheSameIdKeepsTheNewRegistration)
{
    using A = Api<TypeParam>;
    void* h = this->Acquire(kOld, nullptr);
    ASSERT_NE(nullptr, h);
    auto* oldCh = this->ChannelOf(h);
    ASSERT_EQ(0u, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kOld, false, 0x8));
    auto* now = this->ChannelOf(h);
    ASSERT_NE(nullptr, now);
    EXPECT_NE(static_cast<void*>(oldCh), static_cast<void*>(now));
    EXPECT_EQ(static_cast<void*>(now), static_cast<void*>(A::List::Instance().FindEx(kOld, true)));
    EXPECT_EQ(h, A::List::Instance().GetChannelContainer(kOld));
    EXPECT_EQ(kOld, A::ChannelId(h));
    // Another acquire of that id is still refused: the id stays taken.
    uint32_t err = 0;
    EXPECT_EQ(nullptr, A::Acquire(L"127.0.0.1", nullptr, this->svc->Port(), kOld, L"", 0, nullptr, nullptr, &err,
                                  nullptr));
    EXPECT_EQ(0xE0000104u, err);
    EXPECT_EQ(0u, A::Release(h));
    EXPECT_EQ(nullptr, A::List::Instance().FindEx(kOld, true));
}

// During the switch's pause a call on another handle completes: the pause
// holds no handle lock.
TYPED_TEST(ChannelSwitch, OtherHandlesAnswerDuringThePause)
{
    using A = Api<TypeParam>;
    WaitProbe probe;
    void* h = this->Acquire(kOld, nullptr);
    ASSERT_NE(nullptr, h);
    auto* other = new typename A::Ch(true);
    other->SetChannelID(7777);
    void* o = A::List::NewCell(other);
    ASSERT_EQ(0u, A::List::Instance().Add(7777, other, o));
    std::atomic<int> answered{0};
    WaitProbe::During() = [&] {
        // Detached: were the pause under the handle lock, the call would
        // only end after it, and the test must fail rather than hang.
        auto got = std::make_shared<std::atomic<int64_t>>(-2);
        std::thread([got, o] { got->store(A::ChannelId(o)); }).detach();
        if (CTestService::WaitUntil([&] { return got->load() != -2; }, 3000) && got->load() == 7777) answered++;
    };
    ASSERT_EQ(0u, A::SwitchV2(h, L"127.0.0.1", nullptr, this->svc->Port(), kNew, false, 0x8));
    EXPECT_EQ(1, WaitProbe::Count().load());
    EXPECT_EQ(1, answered.load());
    EXPECT_EQ(0u, A::Release(h));
    EXPECT_EQ(0u, A::Release(o));
}

}  // namespace

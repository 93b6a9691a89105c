// The overlay manager of both generations against the loopback test
// service's channel list: the quality switch walked down and up over a
// ladder of 500, 1000 and 2000 kbit/s (the switch itself recorded), the
// application told instead with option 0, the marks at the ends of the
// ladder, a reply of another type as an error of the list query and of the
// channel-list export, and the manager thread's Start/Stop.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CTestService.h"
#include "core/channel/CReleaseSleep.h"
#include "core/overlay/TOverlayManagerImpl.h"
#include "core/services/TEngineServices.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/channel/ChannelApi.h"
#include "support/LogCapture.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;

template <class G>
struct Api;
template <>
struct Api<QRXGeneration> {
    static constexpr testsvc::Generation kSvc = testsvc::Generation::QRX;
    static constexpr uint16_t kListReq = testsvc::msg::kChannelListReqEx;
    static constexpr auto ChannelList = &QRX_GetChannelList;
};
template <>
struct Api<ZVPGeneration> {
    static constexpr testsvc::Generation kSvc = testsvc::Generation::ZVP;
    static constexpr uint16_t kListReq = testsvc::msg::kChannelListReq;
    static constexpr auto ChannelList = &ZVP_GetChannelList;
};

int64_t NextId()
{
    static std::atomic<int64_t> id{41000};
    return id += 100;
}

// The switch calls the manager made, answered from a script (0 when it runs out).
struct SwitchLog {
    static inline std::mutex mu;
    static inline std::vector<int64_t> targets;
    static inline std::vector<uint32_t> answers;
    static inline int badArgs = 0;
    static uint32_t Switch(void* handle, const wchar_t*, const wchar_t*, uint16_t port, int64_t id, bool notify,
                           int flags)
    {
        std::lock_guard<std::mutex> g(mu);
        if (handle == nullptr || port == 0 || !notify || flags != 1) ++badArgs;
        targets.push_back(id);
        if (answers.empty()) return 0;
        const uint32_t rc = answers.front();
        answers.erase(answers.begin());
        return rc;
    }
    static void Reset(std::vector<uint32_t> a = {})
    {
        std::lock_guard<std::mutex> g(mu);
        targets.clear();
        answers = std::move(a);
        badArgs = 0;
    }
};

// What the application's callback received.
struct AppEvents {
    std::vector<unsigned short> events;
    int nonNullData = 0;
    static int Callback(void* param, void*, unsigned short event, void* data)
    {
        auto* self = static_cast<AppEvents*>(param);
        self->events.push_back(event);
        if (data != nullptr) ++self->nonNullData;
        return 0;
    }
};

template <class G>
class OverlayManager : public ::testing::Test {
protected:
    using A = ChannelApi<G>;
    using Ch = typename A::Ch;
    using Manager = TOverlayManagerImpl<G>;

    void SetUp() override
    {
        CReleaseSleep::SetHookForTest([](uint32_t) {});
        base = NextId();
        testsvc::ServiceConfig cfg;
        cfg.gen = Api<G>::kSvc;
        const uint16_t kbps[] = {500, 1000, 2000};
        const uint16_t resV[] = {240, 480, 720};
        for (int i = 0; i < 3; ++i) {
            testsvc::ChannelListEntry e;
            e.channelId = base + 1 + i;
            e.parentId = base + 50;
            e.rootId = base + 90;
            e.qV = kbps[i];
            e.resV = resV[i];
            cfg.channelList.push_back(e);
        }
        svc = std::make_unique<testsvc::CTestService>(cfg);
        ASSERT_EQ(0u, svc->Start());
        dnWas = TOverlayTraits<G>::NetCapacity().GetPeerDnBW();
        SetDown(5000);
        mgr.SetSwitchForTest(&SwitchLog::Switch);
        SwitchLog::Reset();
    }
    void TearDown() override
    {
        for (void* h : handles) EXPECT_EQ(0u, A::Release(h));
        SetDown(dnWas);
        svc->Stop();
        CReleaseSleep::SetHookForTest(nullptr);
    }

    // A registered viewer of the programme at my bitrate, with the service as its server.
    Ch* Register(uint16_t myKbps, AppEvents* app = nullptr)
    {
        auto* ch = new Ch(true);
        const int64_t id = base + 10 + static_cast<int64_t>(handles.size());
        ch->SetChannelID(id);
        ch->SetParentChannelID(base + 50);
        ch->SetRootChannelID(base + 90);
        ch->SetServer(svc->Host(), "", svc->Port());
        ch->Info().Update([myKbps](_CHANNEL_INFO& i) {
            i.qV = myKbps;
            i.resV = 360;
        });
        if (app != nullptr) {
            ch->SetCBParam(app);
            ch->SetCallback(&AppEvents::Callback);
        }
        void* cell = A::List::NewCell(ch);
        EXPECT_EQ(0u, A::Registry().Add(id, ch, cell));
        handles.push_back(cell);
        return ch;
    }
    // The measured downlink is a filtered mean of the last 7 samples.
    static void SetDown(unsigned kbps)
    {
        for (int i = 0; i < 7; ++i) TOverlayTraits<G>::NetCapacity().SetPeerDnBW(kbps);
    }
    size_t ListRequests() { return svc->Requests(Api<G>::kListReq).size(); }
    int32_t State(Ch* ch) { return static_cast<int32_t>(ch->GetQualitySwitchState()); }

    ScopedConfig<G> config;
    std::unique_ptr<testsvc::CTestService> svc;
    Manager mgr;
    int64_t base = 0;
    unsigned dnWas = 0;
    std::vector<void*> handles;
};
TYPED_TEST_SUITE(OverlayManager, Generations);

// The walk's targets for each case; the switch always gets notify on, flags 1.
TYPED_TEST(OverlayManager, SwitchWalksTheLadder)
{
    const int64_t b = this->base;
    const struct {
        const char* name;
        uint16_t my;
        bool up;
        bool lastUp;
        unsigned down;
        std::vector<uint32_t> answers;
        std::vector<int64_t> targets;
        int32_t state;
    } cases[] = {
        {"down from 2000", 2000, false, true, 5000, {}, {b + 2}, 0},
        {"down again: fast shift to 500", 2000, false, false, 5000, {}, {b + 1}, 0},
        {"down, every switch fails: marked min", 2000, false, true, 5000, {0xE0000101, 0xE0000101}, {b + 2, b + 1}, -1},
        {"up from 500", 500, true, false, 5000, {}, {b + 2}, 0},
        {"up again: fast shift to 2000", 500, true, true, 5000, {}, {b + 3}, 0},
        {"up from 500 with 800 measured: no switch, no mark", 500, true, true, 800, {}, {}, 0},
        {"up from the top: marked max", 2000, true, true, 5000, {}, {}, 1},
        {"a failed switch tries the next entry", 500, true, false, 5000, {0xE0000101}, {b + 2, b + 3}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* ch = this->Register(c.my);
        this->SetDown(c.down);
        this->mgr.SetLastStepUp(c.lastUp);
        SwitchLog::Reset(c.answers);
        testlog::LogCapture log;
        this->mgr.CheckSwitching(c.up);
        EXPECT_EQ(c.targets, SwitchLog::targets);
        EXPECT_EQ(0, SwitchLog::badArgs);
        EXPECT_EQ(c.state, this->State(ch));
        if (c.down == 800) {
            // The figure is the capacity's filtered value; the entry is 1000.
            const std::string added = log.Added();
            const size_t at = added.find("lack of bw(");
            ASSERT_NE(std::string::npos, at) << added;
            EXPECT_NE(std::string::npos, added.find(",1000)", at)) << added;
        }
        EXPECT_EQ(0u, ChannelApi<TypeParam>::Release(this->handles.back()));
        this->handles.pop_back();
    }
}

// A mark refuses the next check in its direction without asking the server;
// a check the other way asks again.
TYPED_TEST(OverlayManager, MarkHoldsBackTheSameDirectionOnly)
{
    auto* ch = this->Register(500);
    this->mgr.CheckSwitching(false);  // nothing below 500
    EXPECT_EQ(-1, this->State(ch));
    const size_t asked = this->ListRequests();
    this->mgr.CheckSwitching(false);
    EXPECT_EQ(asked, this->ListRequests());
    EXPECT_TRUE(SwitchLog::targets.empty());
    this->mgr.CheckSwitching(true);
    EXPECT_EQ(asked + 1, this->ListRequests());
    EXPECT_EQ(0, this->State(ch));
    // The list request carries the qualities option.
    EXPECT_EQ(2, this->svc->Requests(Api<TypeParam>::kListReq).back().fields.at("options"));
}

// Option 0 (QRX) tells the application and switches nothing; -1 does
// nothing at all. ZVP has only the flag: on switches, off does nothing.
TYPED_TEST(OverlayManager, OptionDecidesWhatACheckDoes)
{
    AppEvents app;
    auto* ch = this->Register(1000, &app);
    this->mgr.SetAdaptiveOption(-1);
    this->mgr.CheckSwitching(false);
    EXPECT_EQ(0u, this->ListRequests());
    EXPECT_TRUE(SwitchLog::targets.empty());
    this->mgr.SetAdaptiveOption(0);
    this->mgr.CheckSwitching(false);
    this->mgr.CheckSwitching(true);
    if constexpr (TypeParam::kIndex == 0) {
        EXPECT_EQ((std::vector<unsigned short>{0x112, 0x111}), app.events);
        EXPECT_EQ(0, app.nonNullData);
        EXPECT_TRUE(SwitchLog::targets.empty());
        EXPECT_EQ(2u, this->ListRequests());
    } else {
        // Any value but 1 turns the ZVP flag off.
        EXPECT_TRUE(app.events.empty());
        EXPECT_EQ(0u, this->ListRequests());
    }
    this->mgr.SetEnable(true);
    this->mgr.CheckSwitching(false);
    EXPECT_EQ(std::vector<int64_t>{this->base + 1}, SwitchLog::targets);
    EXPECT_EQ(0, this->State(ch));
}

// A reply of another type is an error of the list query, marks the channel
// like any failed query, and makes the channel-list export count nothing
// (never the error code as a negative count).
TYPED_TEST(OverlayManager, ReplyOfAnotherTypeIsAnError)
{
    using A = ChannelApi<TypeParam>;
    auto* ch = this->Register(1000);
    testsvc::Step bad;
    bad.fault = testsvc::Fault::UnexpectedType;
    bad.unexpectedType = testsvc::msg::kInfoRes;
    bad.repeat = true;
    ASSERT_TRUE(this->svc->Script(Api<TypeParam>::kListReq, bad));
    _MY_CHANNEL_INFO rec;
    std::memset(&rec, 0, sizeof(rec));
    A::List::CopyMyChannelInfo(&rec, ch);
    std::vector<_MY_CHANNEL_INFO> out;
    EXPECT_EQ(mox::kErrNoCodec, this->mgr.GetList(rec, &out, 2));
    EXPECT_TRUE(out.empty());
    this->mgr.CheckSwitching(false);
    EXPECT_EQ(-1, this->State(ch));
    EXPECT_TRUE(SwitchLog::targets.empty());

    struct Installed {
        explicit Installed(TOverlayManager<TypeParam>* m) { TEngineServices<TypeParam>::SetOverlayManager(m); }
        ~Installed() { TEngineServices<TypeParam>::SetOverlayManager(nullptr); }
    } installed(&this->mgr);
    _MY_CHANNEL_INFO list[4];
    std::memset(list, 0x33, sizeof(list));
    EXPECT_EQ(0, Api<TypeParam>::ChannelList(this->handles.back(), list, 4));
    EXPECT_EQ(0x33, reinterpret_cast<unsigned char*>(list)[0]);
    this->svc->ClearScript();
    // The good list: my channel among the three qualities.
    EXPECT_EQ(4, Api<TypeParam>::ChannelList(this->handles.back(), list, 4));
    EXPECT_EQ(this->base + 3, list[0].chid);
}

// Start, Stop, Start in a loop leaves exactly one running thread, which
// Stop ends.
TYPED_TEST(OverlayManager, StartStopLoopLeavesOneThread)
{
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0u, this->mgr.Start());
        EXPECT_TRUE(this->mgr.IsRunning());
        this->mgr.Stop();
    }
    ASSERT_EQ(0u, this->mgr.Start());
    ASSERT_EQ(0u, this->mgr.Start());  // a second Start replaces the thread
    EXPECT_TRUE(this->mgr.IsRunning());
    this->mgr.Stop();
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return !this->mgr.IsRunning(); }, 5000));
}

}  // namespace

// The channel lifecycle exports and the id getters of both generations
// through their C entry points: a broadcast created against the loopback
// test service, handles of channels registered directly, the id claim of the
// acquire, the root-id query, the channel-parameter record, and a release
// that never makes a reader of another handle wait.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CasterTestUtil.h"
#include "ChannelApi.h"
#include "CQRXChannelList.h"
#include "QRXCommon/LogTestSupport.h"
#include "zorvqrx/zorvqrx_engine.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "core/channel/CParamToInfo.h"
#include "core/channel/CReleaseSleep.h"
#include "mox/CZVPChannelList.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_media.h"

namespace {

using namespace castertest;

// The answer to a bad argument, such as a null handle, description or output pointer.
constexpr uint32_t kInval = 0xE0000001;

// Lets one test body call the entry points of either generation under common names.
template <class G>
using Api = ChannelApi<G>;

// Release and close skip their pauses unless a test installs its own hook.
struct NoPause {
    // The hook takes the place of the real sleep, and a null hook brings the sleep back. It is
    // static, so it applies to every channel in the process and has to be cleared after the test.
    NoPause() { CReleaseSleep::SetHookForTest([](uint32_t) {}); }
    ~NoPause() { CReleaseSleep::SetHookForTest(nullptr); }
};

// A channel registered the way a create or acquire registers it; the handle
// belongs to the test, which releases it through the C interface.
template <class G>
void* Register(int64_t id, typename Api<G>::Ch** out = nullptr)
{
    // The channel, its handle cell and the registry entry are made separately here, without any
    // network. A::Release or A::CloseEx on the returned cell ends the handle.
    auto* ch = new typename Api<G>::Ch(true);
    ch->SetChannelID(id);
    void* cell = Api<G>::List::NewCell(ch);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot stand
    // in a function that returns one.
    EXPECT_EQ(0u, Api<G>::Registry().Add(id, ch, cell));
    if (out != nullptr) *out = ch;
    return cell;
}

// Each call gives an id not handed out before, starting at 820001. An id still registered would be
// refused to the next acquire, so tests must not share one by accident.
int64_t NextId()
{
    static std::atomic<int64_t> id{820000};
    return ++id;
}

template <class G>
class ChannelExports : public ::testing::Test {
protected:
    ScopedConfig<G> config;
    // As a member it covers the whole test body: the pauses are off before the body starts and the
    // hook is cleared when the fixture goes.
    NoPause noPause;
};
TYPED_TEST_SUITE(ChannelExports, Generations);

TYPED_TEST(ChannelExports, CreateWithIdRetriesAndCarriesUnits)
{
    using G = TypeParam;
    using A = Api<G>;
    ScopedTimings timings;
    testsvc::CTestService svc(ServiceConfig<G>());
    ASSERT_EQ(0u, svc.Start());
    Description desc;
    // Starts as a value other than 0, so the later check for 0 shows that the call wrote it.
    uint32_t err = 0x55;
    void* h = A::CreateEx(Wide(svc.Host()).c_str(), svc.Port(), 7, &desc.info, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, h) << std::hex << err;
    EXPECT_EQ(0u, err);
    EXPECT_NE(0u, desc.info.bropt & ZORVQRX_BROPT_RETRY);  // set in the caller's record
    // Fatal, because the lines below read the first request with at(0). Exactly one start must
    // have reached the service.
    ASSERT_EQ(1u, svc.Requests(Gen<G>::kStart).size());
    EXPECT_EQ(7, svc.Requests(Gen<G>::kStart).at(0).chid);
    EXPECT_NE(0, svc.Requests(Gen<G>::kStart).at(0).fields.at("bropt") & 0x200);
    EXPECT_EQ(7, A::ChannelId(h));
    Unit<G> unit(MOX_MEDIA_VIDEO, 300, 10, CMediaAttr::kKeyFrame);
    EXPECT_EQ(0u, A::SetMedia(h, &unit.u));
    // SetMedia returning 0 does not mean that the unit has arrived. The test polls the service
    // until it has seen a sequence number of at least 1, or until the time is up.
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return svc.Channel(7).casterLastSeq >= 1; }, 5000));
    // The close's pause is what lets the stop message leave before the
    // uplink is torn down.
    CReleaseSleep::SetHookForTest(nullptr);
    // The code given here has to arrive at the service as the stop code, so it is read only after
    // the wait below has seen the stop.
    EXPECT_EQ(0u, A::CloseEx(h, 0xE0000042));
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return svc.Channel(7).stopped; }, 5000));
    EXPECT_EQ(0xE0000042u, svc.Channel(7).stopCode);
}

TYPED_TEST(ChannelExports, CreateFromAChannelParameterRecord)
{
    using G = TypeParam;
    using A = Api<G>;
    ScopedTimings timings;
    testsvc::CTestService svc(ServiceConfig<G>());
    ASSERT_EQ(0u, svc.Start());
    _QRX_CHANNEL_PARAM p;
    // Every field not set below is 0, which leaves its switch off in the description built from
    // this record.
    std::memset(&p, 0, sizeof(p));
    std::strcpy(p.title, "from a record");
    std::strcpy(p.entrypwd, "pw-record");
    p.resH = 640;
    p.resV = 360;
    p.qualityV = 800;
    p.fps = 25;
    p.cat = 4;
    p.hidden = 1;
    p.nochat = 1;
    Description desc;  // only its two media types are used
    uint32_t err = 0x55;
    // The 2 is the number of entries taken from desc.list; the service must see the same number as
    // mediaTypes.
    void* h = A::CreateParamA(svc.Host().c_str(), svc.Port(), -1, &p, 2, desc.list, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, h) << std::hex << err;
    EXPECT_EQ(0u, err);
    const auto starts = svc.Requests(Gen<G>::kStart);
    ASSERT_EQ(1u, starts.size());
    const auto& n = starts.at(0);
    EXPECT_EQ("from a record", n.texts.at("title"));
    EXPECT_EQ("pw-record", n.texts.at("password"));
    EXPECT_EQ(640, n.fields.at("resH"));
    EXPECT_EQ(360, n.fields.at("resV"));
    EXPECT_EQ(800, n.fields.at("qV"));
    EXPECT_EQ(25, n.fields.at("fps"));
    EXPECT_EQ(4, n.fields.at("cat"));
    // Only the bits for hidden and nochat are compared, so other options in the same field do not
    // affect this check.
    EXPECT_EQ(ZORVQRX_BROPT_HIDDEN | ZORVQRX_BROPT_NO_CHAT,
              static_cast<uint64_t>(n.fields.at("bropt")) & (ZORVQRX_BROPT_HIDDEN | ZORVQRX_BROPT_NO_CHAT));
    EXPECT_EQ(2, n.fields.at("mediaTypes"));
    // The password is read through the handle, so this has to come before the close.
    EXPECT_STREQ("pw-record", A::EntryPwd(h));
    EXPECT_EQ(0u, A::CloseEx(h, 0));
}

TYPED_TEST(ChannelExports, CreateFailuresAndNullErr)
{
    using G = TypeParam;
    using A = Api<G>;
    Description desc;
    uint32_t err = 0;
    // Nothing listens on port 1 of loopback.
    EXPECT_EQ(nullptr, A::CreateEx(L"127.0.0.1", 1, -1, &desc.info, nullptr, nullptr, &err));
    EXPECT_NE(0u, err);
    // A null err is accepted; the null handle is then the only sign of failure.
    EXPECT_EQ(nullptr, A::CreateEx(L"127.0.0.1", 1, -1, &desc.info, nullptr, nullptr, nullptr));
    // Without a description the call reports a bad argument instead of a connection error, and
    // again copes with a null err.
    EXPECT_EQ(nullptr, A::CreateEx(L"127.0.0.1", 1, -1, nullptr, nullptr, nullptr, &err));
    EXPECT_EQ(kInval, err);
    EXPECT_EQ(nullptr, A::CreateEx(L"127.0.0.1", 1, -1, nullptr, nullptr, nullptr, nullptr));
    // A multi-source description starts a multi-source broadcast, whose
    // root-id query finds nobody on port 1.
    desc.info.bropt = ZORVQRX_BROPT_MULTI_SOURCE;
    // err still holds kInval from the call above; without the reset the check for a non-zero value
    // could pass on the old one.
    err = 0;
    EXPECT_EQ(nullptr, A::CreateEx(L"127.0.0.1", 1, -1, &desc.info, nullptr, nullptr, &err));
    EXPECT_NE(0u, err);
    // The record variant treats a null record like a null description.
    EXPECT_EQ(nullptr, A::CreateParamA("127.0.0.1", 1, -1, nullptr, 0, nullptr, nullptr, nullptr, &err));
    EXPECT_EQ(kInval, err);
    EXPECT_EQ(nullptr, A::Acquire(L"127.0.0.1", nullptr, 1, NextId(), L"", 0, nullptr, nullptr, nullptr, nullptr));
}

TYPED_TEST(ChannelExports, SecondAcquireOfAnIdIsRefused)
{
    using G = TypeParam;
    using A = Api<G>;
    const int64_t id = NextId();
    // A registered channel is enough to occupy the id, so no service is needed.
    void* h = Register<G>(id);
    uint32_t err = 0;
    // The exact code matters: nobody listens on port 1, so an acquire that got past the id check
    // would fail as well, but with a different code.
    EXPECT_EQ(nullptr, A::Acquire(L"127.0.0.1", nullptr, 1, id, L"pw", 0, nullptr, nullptr, &err, nullptr));
    EXPECT_EQ(0xE0000104u, err);
    // Operation-mode bit 1 lifts the rule: the call goes on to the open,
    // which finds nobody at port 1.
    this->config.SetOpMode(0x2);
    err = 0;
    EXPECT_EQ(nullptr, A::Acquire(L"127.0.0.1", nullptr, 1, id, L"pw", 0, nullptr, nullptr, &err, nullptr));
    EXPECT_NE(0u, err);
    // Together with the check above this shows that the call failed at a later step than the id
    // check.
    EXPECT_NE(0xE0000104u, err);
    // The mode goes back to 0 as soon as the call that needs it is done.
    this->config.SetOpMode(0);
    EXPECT_EQ(0u, A::Release(h));
}

// Against the loopback service in every role: the acquire opens for real.
TYPED_TEST(ChannelExports, AcquireOpensOncePerId)
{
    using G = TypeParam;
    using A = Api<G>;
    // The engine is initialised once per process: in a child of its own.
    logtest::RunIsolated([this] {
        // The release's real pause: the parent links' workers end in it.
        CReleaseSleep::SetHookForTest(nullptr);
        // Each generation has its own initialisation, and if constexpr picks the one that belongs
        // to G. A failed ASSERT leaves only this lambda.
        if constexpr (std::is_same_v<G, QRXGeneration>) {
            ASSERT_EQ(0u, QRX_InitializeEx(0, nullptr, 0, false));
        } else {
            ASSERT_EQ(0u, ZVP_InitializeEx(0, nullptr, 0, false));
        }
        testsvc::ServiceConfig cfg;
        cfg.gen = Gen<G>::kSvc;
        cfg.roles = testsvc::kRoleAll;
        testsvc::CTestService svc(cfg);
        ASSERT_EQ(0u, svc.Start());
        const std::wstring host = Wide(svc.Host());
        const int64_t id = cfg.channelId;
        svc.AddUnits(id, 120);  // something to join at
        // Two acquires racing for one id: one handle, 0xE0000104 for the other.
        void* got[2] = {nullptr, nullptr};
        // Both start at 1, so a 0 for the winner shows that its call wrote the result.
        uint32_t errs[2] = {1, 1};
        {
            std::thread a([&] { got[0] = A::Acquire(host.c_str(), nullptr, svc.Port(), id, L"", 0, nullptr, nullptr, &errs[0], nullptr); });
            std::thread b([&] { got[1] = A::Acquire(host.c_str(), nullptr, svc.Port(), id, L"", 0, nullptr, nullptr, &errs[1], nullptr); });
            a.join();
            b.join();
        }
        // Exactly one handle must exist before a winner can be picked; with none or two, the index
        // arithmetic below would mean nothing.
        ASSERT_EQ(1, (got[0] != nullptr) + (got[1] != nullptr)) << std::hex << errs[0] << " " << errs[1];
        const int winner = got[0] != nullptr ? 0 : 1;
        EXPECT_EQ(0u, errs[winner]);
        // With two entries, 1 - winner is the index of the other thread.
        EXPECT_EQ(0xE0000104u, errs[1 - winner]);
        void* h = got[winner];
        EXPECT_EQ(id, A::ChannelId(h));
        // Later acquires of the id: refused, unless operation-mode bit 1 is set.
        uint32_t err = 0;
        EXPECT_EQ(nullptr, A::Acquire(host.c_str(), nullptr, svc.Port(), id, L"", 0, nullptr, nullptr, &err, nullptr));
        EXPECT_EQ(0xE0000104u, err);
        this->config.SetOpMode(0x2);
        // With the bit set, a second handle to the same id exists beside the first, and each needs
        // its own release.
        void* second = A::Acquire(host.c_str(), nullptr, svc.Port(), id, L"", 0, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(nullptr, second);  // a null err is accepted
        this->config.SetOpMode(0);
        // Both handles are given back before the id is asked for again, since one still open would
        // keep it taken.
        EXPECT_EQ(0u, A::Release(h));
        if (second != nullptr) {
            EXPECT_EQ(0u, A::Release(second));
        }
        // Released: the id is free again.
        h = A::Acquire(host.c_str(), nullptr, svc.Port(), id, L"", 0, nullptr, nullptr, &err, nullptr);
        EXPECT_NE(nullptr, h) << std::hex << err;
        if (h != nullptr) {
            EXPECT_EQ(0u, A::Release(h));
        }
    });
}

TYPED_TEST(ChannelExports, RacingClaimsOfOneIdGiveOne)
{
    using G = TypeParam;
    const int64_t id = NextId();
    // Which thread comes first varies from run to run, so the race is repeated to give an unlucky
    // order a chance to appear.
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> won{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                // The second argument says whether an id already in use may be claimed all the
                // same. With false, four threads asking at once must get one true between them.
                if (Api<G>::Registry().Reserve(id, false)) won.fetch_add(1);
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(1, won.load());
        // Without this the claim would last into the next round, where all four threads would
        // lose.
        Api<G>::Registry().Unreserve(id);
    }
    // A registered id, and the first id of a channel's chain, are taken.
    typename Api<G>::Ch* ch = nullptr;
    void* h = Register<G>(id, &ch);
    EXPECT_FALSE(Api<G>::Registry().Reserve(id, false));
    // The id at the head of a channel's chain counts as in use, although the channel itself is
    // registered under another id.
    ch->AppendChannelIdToChain(id + 1000);
    EXPECT_FALSE(Api<G>::Registry().Reserve(id + 1000, false));
    // The same id that was just refused is granted when sharing is allowed. This claim is a real
    // one and has to be given back as well.
    EXPECT_TRUE(Api<G>::Registry().Reserve(id + 1000, true));
    Api<G>::Registry().Unreserve(id + 1000);
    EXPECT_EQ(0u, Api<G>::Release(h));
}

TYPED_TEST(ChannelExports, StopKeepsTheHandle)
{
    using G = TypeParam;
    using A = Api<G>;
    void* h = Register<G>(NextId());
    EXPECT_EQ(0u, A::Stop(h, 15));
    if constexpr (std::is_same_v<G, QRXGeneration>) {
        EXPECT_TRUE(QRX_IsChannelStopped(h));
    }
    // The handle still resolves after the stop: a cut-down answers 0 and the release below is
    // accepted.
    EXPECT_EQ(0u, A::CutDown(h, -1));
    EXPECT_EQ(0u, A::Release(h));
    EXPECT_EQ(kInval, A::Stop(nullptr, 15));
    if constexpr (std::is_same_v<G, QRXGeneration>) {
        // A null handle counts as stopped, while the calls that act on a channel report a bad
        // argument.
        EXPECT_TRUE(QRX_IsChannelStopped(nullptr));
        EXPECT_EQ(kInval, QRX_ReleaseChannel(nullptr));
        EXPECT_EQ(kInval, QRX_CloseChannel(nullptr));
    }
}

TYPED_TEST(ChannelExports, SuspendHandsOutNothingAndLeavesTheRecord)
{
    using G = TypeParam;
    using A = Api<G>;
    typename A::Ch* ch = nullptr;
    void* h = Register<G>(NextId(), &ch);
    // The unit goes straight into the queue, so there is something to hand out and the refusal
    // below can only come from the suspension.
    ASSERT_EQ(0u, ch->Queue().AddData(qtest::Make<typename Gen<G>::Channel::Tr::Unit>(MOX_MEDIA_VIDEO, 1, 1,
                                                                                       CMediaAttr::kKeyFrame, 0, 10)));
    EXPECT_EQ(0u, A::Suspend(h));
    typename A::Unit out;
    // A fixed pattern and a copy of it make any write by the refused call visible in the byte
    // comparison below.
    std::memset(&out, 0x3C, sizeof(out));
    const typename A::Unit before = out;
    EXPECT_EQ(0xE0000304u, A::GetMedia(h, MOX_MEDIA_VIDEO, &out));
    EXPECT_EQ(0, std::memcmp(&before, &out, sizeof(out)));
    EXPECT_EQ(0u, A::Resume(h));
    std::memset(&out, 0, sizeof(out));
    // The unit outlasted the suspension in the queue and is handed out once the channel resumes.
    EXPECT_EQ(0u, A::GetMedia(h, MOX_MEDIA_VIDEO, &out));
    A::FreeMedia(&out);
    EXPECT_EQ(0u, A::Suspend(nullptr));  // always 0
    EXPECT_EQ(0u, A::Release(h));
}

TYPED_TEST(ChannelExports, GettersGiveNeutralValuesForUnknownHandles)
{
    using G = TypeParam;
    using A = Api<G>;
    int other = 0;
    // The second handle is a valid address that was never registered, so it tests the lookup and
    // not just the null check.
    for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(&other)}) {
        EXPECT_EQ(-1, A::ChannelId(h));
        EXPECT_EQ(-1, A::RootChannelId(h));
        EXPECT_EQ(-1, A::FirstInChain(h));
        EXPECT_EQ(0u, A::LastError(h));
        EXPECT_EQ(nullptr, A::EntryPwd(h));
        EXPECT_FALSE(A::Dummy(h));
        int64_t sid = 77;
        EXPECT_EQ(kInval, A::Session(h, 0, &sid));
        // On failure the output keeps its old value, 77.
        EXPECT_EQ(77, sid);
    }
    if constexpr (std::is_same_v<G, QRXGeneration>) {
        // The neutral parent id is 0 here, unlike the -1 of the id getters above.
        EXPECT_EQ(0, QRX_GetParentChannelID(&other));
        EXPECT_EQ(0u, QRX_GetProfielId(&other));
        EXPECT_EQ(0u, QRX_GetViewerAttr(&other));
    }
}

TYPED_TEST(ChannelExports, GettersReadTheChannel)
{
    using G = TypeParam;
    using A = Api<G>;
    typename A::Ch* ch = nullptr;
    const int64_t id = NextId();
    void* h = Register<G>(id, &ch);
    // The root id, the chain id and the channel's own id all differ, so a getter that reads the
    // wrong one is noticed.
    ch->SetRootChannelID(id + 1);
    ch->SetSid(4242);
    ch->AppendChannelIdToChain(id - 5);
    ch->SetError(0xE0000019);
    ch->SetError(0xE0000022);  // the first error stays
    ch->Info().SetBroptBits(ZORVQRX_BROPT_DUMMY, true);
    ch->Info().Update([](_CHANNEL_INFO& ci) { ci.profileID = 31; });
    ch->Info().SetEntryPassword("first");
    EXPECT_EQ(id, A::ChannelId(h));
    EXPECT_EQ(id + 1, A::RootChannelId(h));
    EXPECT_EQ(id - 5, A::FirstInChain(h));
    EXPECT_EQ(0xE0000019u, A::LastError(h));
    EXPECT_TRUE(A::Dummy(h));
    int64_t sid = 0;
    EXPECT_EQ(0u, A::Session(h, 0, &sid));
    EXPECT_EQ(4242, sid);
    // A valid handle does not help if there is nowhere to put the session id.
    EXPECT_EQ(kInval, A::Session(h, 0, nullptr));
    if constexpr (std::is_same_v<G, QRXGeneration>) {
        ch->SetViewerAttr(0x10200);
        EXPECT_EQ(0x10200u, QRX_GetViewerAttr(h));
        EXPECT_EQ(31u, QRX_GetProfielId(h));
    }
    // The password is a copy per thread: a new one replaces neither this
    // thread's copy nor is replaced by another thread's call.
    const char* mine = A::EntryPwd(h);
    ASSERT_NE(nullptr, mine);
    ch->Info().SetEntryPassword("second");
    std::string theirs;
    // The text is copied into a std::string inside the thread, because a copy kept per thread need
    // not outlive its thread.
    std::thread([&] { theirs = A::EntryPwd(h); }).join();
    EXPECT_EQ("second", theirs);
    // This must come before the next call on this thread, which renews the copy that mine points
    // to.
    EXPECT_STREQ("first", mine);
    EXPECT_STREQ("second", A::EntryPwd(h));
    EXPECT_EQ(0u, A::Release(h));
}

TYPED_TEST(ChannelExports, RootIdQuery)
{
    using G = TypeParam;
    using A = Api<G>;
    // The address settings are held by the service object and outlast this test, so the old values
    // are kept and put back.
    const CStdStrW oldHost = A::Service().GetRedirServerName();
    const uint16_t oldPort = A::Service().GetRedirServerDefaultPort();
    A::Service().SetRedirServerName(L"127.0.0.1");
    A::Service().SetRedirServerDefaultPort(1);  // nobody there
    EXPECT_EQ(-1, A::RootId());
    A::Service().SetRedirServerName(oldHost.c_str());
    A::Service().SetRedirServerDefaultPort(oldPort);
}

// The channel-parameter record as a description.
TEST(ParamToInfo, Table)
{
    _QRX_CHANNEL_PARAM p;
    // Starts from zero, so no switch is on and the expected bropt is 0.
    std::memset(&p, 0, sizeof(p));
    p.resH = 1280;
    p.resV = 720;
    p.qualityV = 2000;
    p.fps = 30;
    p.soundmode = 2;
    p.freq = 44;
    p.qualityA = 128;
    p.cat = 9;
    p.limits = 1000;
    p.maxWarning = 5;
    std::strcpy(p.title, "a title");
    std::memset(p.desc, 'd', sizeof(p.desc));  // full: no terminator copied
    // The twelfth character, B, has to give way to the terminator: "0123456789AB" arrives as
    // "0123456789A".
    std::memcpy(p.entrypwd, "0123456789AB", 12);  // 12 characters, no NUL
    p.port = 3300;
    // The port and this id are set to values other than 0, yet profileID and playlist below must
    // stay 0.
    p.prgmid = 99;
    _CHANNEL_INFO info;
    std::memset(&info, 0, sizeof(info));
    CParamToInfo::Fill(p, &info);
    // The braces make a copy of the field, and they stop the build if the field ever gets a type
    // whose values an int cannot all hold.
    EXPECT_EQ(1280, int{info.resH});
    EXPECT_EQ(720, int{info.resV});
    EXPECT_EQ(2000, int{info.qV});
    EXPECT_EQ(30, int{info.fps});
    EXPECT_EQ(2, int{info.sound});
    EXPECT_EQ(44, int{info.freq});
    EXPECT_EQ(128, int{info.qA});
    EXPECT_EQ(9, int{info.cat});
    EXPECT_EQ(1000, int{info.maxVw});
    EXPECT_EQ(5, int{info.maxWarning});
    EXPECT_STREQ("a title", info.title);
    EXPECT_EQ(0, std::memcmp(info.desc, p.desc, sizeof(info.desc)));
    EXPECT_STREQ("0123456789A", info.entrypwd);  // at most 11, NUL-terminated
    EXPECT_EQ(0u, uint64_t{info.bropt});
    EXPECT_EQ(0u, uint32_t{info.profileID});
    EXPECT_EQ(0u, uint32_t{info.playlist});

    struct Switch {
        // A pointer to member lets one loop set a different field of the record each time. A bit
        // of 0 means that the field sets nothing in bropt.
        int32_t _QRX_CHANNEL_PARAM::*field;
        uint64_t bit;
    };
    const Switch switches[] = {
        {&_QRX_CHANNEL_PARAM::hidden, 0x1},     {&_QRX_CHANNEL_PARAM::login, 0x10},
        {&_QRX_CHANNEL_PARAM::permitrelay, 0x8}, {&_QRX_CHANNEL_PARAM::nochat, 0x20},
        {&_QRX_CHANNEL_PARAM::special, 0x4},    {&_QRX_CHANNEL_PARAM::nosave, 0x100},
        {&_QRX_CHANNEL_PARAM::geoblock, 0x400}, {&_QRX_CHANNEL_PARAM::src_hidden, 0x800},
        {&_QRX_CHANNEL_PARAM::mobile, 0x1000},  {&_QRX_CHANNEL_PARAM::multibps, 0x4000},
        {&_QRX_CHANNEL_PARAM::lock, 0},         {&_QRX_CHANNEL_PARAM::adult, 0},
    };
    for (const Switch& s : switches) {
        _QRX_CHANNEL_PARAM q;
        std::memset(&q, 0, sizeof(q));
        // A negative number counts as on just like 1 does.
        q.*s.field = -3;  // any value but 0
        std::memset(&info, 0, sizeof(info));
        // These bits lie above the ones in the table; they must be gone afterwards, so Fill has to
        // replace the value and not add to it.
        info.bropt = 0xFF00000000ull;  // cleared first
        CParamToInfo::Fill(q, &info);
        // The whole value is compared, so a switch that set a second bit would fail too.
        EXPECT_EQ(s.bit, uint64_t{info.bropt}) << s.bit;
    }
}

// A release sleeps outside every lock that a media read takes: a reader of
// another handle completes while the release is in its pause.
template <class G>
class ReleaseWhileReading : public ::testing::Test {
protected:
    ScopedConfig<G> config;
    // Static, because the hook is a plain function with no object to reach the state through. Each
    // generation has its own set, and mu guards the two flags.
    static std::mutex mu;
    static std::condition_variable cv;
    static bool inPause;
    static bool readerDone;
    static void Hook(uint32_t)
    {
        // Called on the releasing thread in place of the sleep. It reports that the pause has
        // begun and then holds the release there until the reader is done; the wait gives up mu,
        // so the test can set readerDone meanwhile.
        std::unique_lock<std::mutex> l(mu);
        inPause = true;
        cv.notify_all();
        // Bounded: a reader blocked behind the release would show as a time-out.
        cv.wait_for(l, std::chrono::seconds(5), [] { return readerDone; });
    }
};
template <class G>
std::mutex ReleaseWhileReading<G>::mu;
template <class G>
std::condition_variable ReleaseWhileReading<G>::cv;
template <class G>
bool ReleaseWhileReading<G>::inPause = false;
template <class G>
bool ReleaseWhileReading<G>::readerDone = false;
TYPED_TEST_SUITE(ReleaseWhileReading, Generations);

TYPED_TEST(ReleaseWhileReading, ReaderNeverWaitsForThePause)
{
    using G = TypeParam;
    using A = Api<G>;
    using Self = ReleaseWhileReading<G>;
    // The flags keep their values between tests, so they are cleared while no second thread is
    // running yet.
    Self::inPause = false;
    Self::readerDone = false;
    // This fixture has no NoPause, so the test installs and clears the hook itself.
    CReleaseSleep::SetHookForTest(&Self::Hook);
    void* released = Register<G>(NextId());
    typename A::Ch* ch = nullptr;
    void* reading = Register<G>(NextId(), &ch);
    ASSERT_EQ(0u, ch->Queue().AddData(qtest::Make<typename Gen<G>::Channel::Tr::Unit>(MOX_MEDIA_VIDEO, 1, 1,
                                                                                       CMediaAttr::kKeyFrame, 0, 10)));
    // The release runs on its own thread because the hook keeps it from returning until the read
    // is over.
    std::thread releaser([&] { EXPECT_EQ(0u, A::Release(released)); });
    uint32_t rc = 1;
    {
        std::unique_lock<std::mutex> l(Self::mu);
        // The read must not start before the release is in its pause, or the two would not
        // overlap. The predicate also covers a pause that began before this wait.
        ASSERT_TRUE(Self::cv.wait_for(l, std::chrono::seconds(5), [] { return Self::inPause; }));
    }
    typename A::Unit out;
    std::memset(&out, 0, sizeof(out));
    rc = A::GetMedia(reading, MOX_MEDIA_VIDEO, &out);  // while the release pauses
    A::FreeMedia(&out);
    {
        std::lock_guard<std::mutex> l(Self::mu);
        // Set under mu, so the hook cannot miss the change between testing the flag and going to
        // sleep.
        Self::readerDone = true;
    }
    Self::cv.notify_all();
    // Joined before the hook is changed, because the release may still be inside it.
    releaser.join();
    CReleaseSleep::SetHookForTest(nullptr);
    EXPECT_EQ(0u, rc);
    // The second release has nobody to wait for, so its pause is skipped.
    CReleaseSleep::SetHookForTest([](uint32_t) {});
    EXPECT_EQ(0u, A::Release(reading));
    CReleaseSleep::SetHookForTest(nullptr);
}

}  // namespace

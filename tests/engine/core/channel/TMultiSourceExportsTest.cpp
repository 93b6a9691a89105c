// The multi-source exports of both generations through their C entry points,
// against loopback test services: the creates (server lists, root id, the
// multi-source bit of the single create), the feed of every source with its
// failures, the queue size per description, the restore of a slot, and a log
// that names neither the relay token nor the cast token but does report a
// numbering mismatch between sources.
#include <gtest/gtest.h>

#include <string>

#include "CQRXChannelList.h"
#include "CQRXUserInfo.h"
#include "MultiSourceTestUtil.h"
#include "QRXCommon/LogTestSupport.h"
#include "core/channel/CReleaseSleep.h"
#include "mox/CZVPChannelList.h"
#include "mox/CZVPUserInfo.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_media.h"

namespace {

using namespace multitest;

// The one code these tests expect for a null handle, a null unit or description, and an index out
// of range. It is unsigned, so an export that returns int needs a cast before the comparison.
constexpr uint32_t kInval = 0xE0000001;

// Declared without a body, so a generation that lacks a specialization fails to compile. A test
// body calls A::Name and thereby runs once per generation, which requires both specializations to
// offer the same names with compatible arguments.
template <class G>
struct Api;
template <>
struct Api<QRXGeneration> {
    using Ex = _QRX_MEDIA_DATAEX;
    static constexpr auto CreateV2 = &QRX_CreateMultiChannel_V2;
    static constexpr auto Create = &QRX_CreateMultiChannel;
    static constexpr auto CreateEx = &QRX_CreateMultiChannelEx;
    static constexpr auto CreateSingle = &QRX_CreateChannelEx;
    static constexpr auto Restore = &QRX_RestoreSubChannel;
    static constexpr auto FeedEx = &QRX_SetMultiMediaDataEx;
    static constexpr auto Feed = &QRX_SetMultiMediaData;
    static constexpr auto Close = &QRX_CloseChannel;
    static constexpr auto ChannelId = &QRX_GetChannelId;
    static constexpr auto RootId = &QRX_GetRootChannelId;
    static constexpr auto SetQueueSize = &QRX_SetBroadcastQueueSize;
    static constexpr auto GetQueueSize = &QRX_GetBroadcastQueueSize;
    static constexpr auto CutDown = &QRX_CutDownChannel;
    // Returned by reference because it is the shared instance: the token test reads from it what
    // the create stored there.
    static CQRXUserInfo& User() { return CQRXUserInfo::Instance(); }
};
template <>
struct Api<ZVPGeneration> {
    using Ex = _ZVP_MEDIA_DATAEX;
    static constexpr auto CreateV2 = &ZVP_CreateMultiChannel_V2;
    static constexpr auto Create = &ZVP_CreateMultiChannel;
    static constexpr auto CreateEx = &ZVP_CreateMultiChannelEx;
    static constexpr auto CreateSingle = &ZVP_CreateChannelEx;
    static constexpr auto Restore = &ZVP_RestoreSubChannel;
    static constexpr auto FeedEx = &ZVP_SetMultiMediaDataEx;
    static constexpr auto Feed = &ZVP_SetMultiMediaData;
    static constexpr auto Close = &ZVP_CloseChannel;
    static constexpr auto ChannelId = &ZVP_GetChannelId;
    static constexpr auto RootId = &ZVP_GetRootChannelId;
    static constexpr auto SetQueueSize = &ZVP_SetBroadcastQueueSize;
    static constexpr auto GetQueueSize = &ZVP_GetBroadcastQueueSize;
    static constexpr auto CutDown = &ZVP_CutDownChannel;
    static CZVPUserInfo& User() { return CZVPUserInfo::Instance(); }
};

// Close skips its pause.
struct NoPause {
    // The hook is static, not per object. As a fixture member this lasts from before SetUp until
    // after TearDown, so the close in TearDown still runs without the pause.
    NoPause() { CReleaseSleep::SetHookForTest([](uint32_t) {}); }
    ~NoPause() { CReleaseSleep::SetHookForTest(nullptr); }
};

template <class G>
class MultiSourceExports : public MultiFixture<G> {
protected:
    using A = Api<G>;
    using Channel = typename Gen<G>::Channel;
    NoPause noPause;
    // A channel stored here is closed by TearDown. A test that creates further channels has to
    // close those itself.
    void* handle = nullptr;

    // Closes the channel before the base fixture is torn down, also when an ASSERT has left the
    // test early. The handle is cleared afterwards, so a second call closes nothing twice.
    void TearDown() override
    {
        if (handle != nullptr) {
            EXPECT_EQ(0u, A::Close(handle));
        }
        handle = nullptr;
        MultiFixture<G>::TearDown();
    }
    // The handle points to a cell that holds the channel pointer, hence the cast to a pointer to a
    // pointer. Call it only while the handle is open; null is not checked.
    Channel* Master() { return *static_cast<Channel**>(handle); }
    // S = 1 and G sources on services on[k]; the redirection server is `redirect`.
    void* Create(const std::vector<int>& on, int redirect, const char* relay = nullptr, const char* cast = nullptr,
                 uint32_t* err = nullptr)
    {
        // The source count must be in the configuration before the create. With on = {0, 1} and
        // one description there are two slots, and slot k belongs to source k.
        this->config.SetParam(ESysParam::QRX_MULTI_SOURCE_NUM, static_cast<int>(on.size()));
        this->config.SetParam(ESysParam::QRX_AUTO_RECAST, 1);
        this->redir.Set(AddressOf(redirect), this->port);
        // Kept in a named variable so that the pointer from c_str() stays valid throughout the
        // call below.
        const std::wstring hosts = Wide(this->ListFor(on));
        return A::CreateV2(hosts.c_str(), nullptr, this->port, -1, this->Descriptions(1), 1, &this->events,
                           &MasterEvents::Callback, err, relay, cast);
    }
    // Takes the handle as a parameter so that a test can also pass null. The index names a
    // description, not a slot: one call feeds that description on every source.
    uint32_t FeedOne(void* h, int index)
    {
        Unit<G> unit(MOX_MEDIA_VIDEO, 64);
        return A::FeedEx(h, reinterpret_cast<typename A::Ex*>(&unit.u), index);
    }
};
TYPED_TEST_SUITE(MultiSourceExports, Generations);

TYPED_TEST(MultiSourceExports, CreateFeedsEverySource)
{
    using A = typename TestFixture::A;
    this->StartServices(2);
    // Starts at a nonzero value, so the later check for 0 proves that the create wrote it.
    uint32_t err = 1;
    this->handle = this->Create({0, 1}, 0, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, this->handle);
    EXPECT_EQ(0u, err);
    EXPECT_EQ(ChannelIdOf(0), A::ChannelId(this->handle));
    EXPECT_EQ(77, A::RootId(this->handle));  // asked of the first server

    EXPECT_EQ(0u, this->FeedOne(this->handle, 0));
    _SHORT_MEDIA_DATA shortUnit{};
    unsigned char payload[32] = {1, 2, 3};
    shortUnit.payload.size = sizeof(payload);
    shortUnit.payload.data = payload;
    shortUnit.type = MOX_MEDIA_VIDEO;
    EXPECT_EQ(0u, A::Feed(this->handle, &shortUnit, 0));
    // The FeedEx unit was number 1 and the short unit number 2, so both forms of the feed share
    // one numbering on each source.
    EXPECT_TRUE(this->WaitSeq(0, 2));
    EXPECT_TRUE(this->WaitSeq(1, 2));
    // No description 1; an unknown handle; no unit.
    EXPECT_EQ(kInval, this->FeedOne(this->handle, 1));
    EXPECT_EQ(kInval, this->FeedOne(nullptr, 0));
    EXPECT_EQ(kInval, A::FeedEx(this->handle, nullptr, 0));
    // A missing source's sub-channel: the others are still fed.
    this->Master()->RemoveMultiChannel(0);
    // The error does not mean that nothing was sent: slot 1 still gets this unit, as number 3
    // after the two above.
    EXPECT_EQ(kInval, this->FeedOne(this->handle, 0));
    EXPECT_TRUE(this->WaitSeq(1, 3));
    this->ExpectNoViolations();

    // The queue size per description, read per slot.
    EXPECT_EQ(0u, A::SetQueueSize(this->handle, 0, 777));
    EXPECT_EQ(-1, A::GetQueueSize(this->handle, 0));  // slot 0 is empty now
    EXPECT_EQ(777, A::GetQueueSize(this->handle, 1));
    EXPECT_EQ(static_cast<int>(kInval), A::GetQueueSize(nullptr, 0));
    EXPECT_EQ(0u, A::CutDown(this->handle, -1));
}

// The single create with the multi-source bit: one description, root id -1.
TYPED_TEST(MultiSourceExports, SingleCreateWithTheMultiSourceBit)
{
    using A = typename TestFixture::A;
    this->StartServices(1);
    this->config.SetParam(ESysParam::QRX_MULTI_SOURCE_NUM, 1);
    Description desc;
    desc.info.bropt = ZORVQRX_BROPT_MULTI_SOURCE;
    uint32_t err = 1;
    this->handle = A::CreateSingle(Wide(AddressOf(0)).c_str(), this->port, -1, &desc.info, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, this->handle);
    EXPECT_EQ(0u, err);
    EXPECT_EQ(ChannelIdOf(0), A::ChannelId(this->handle));
    EXPECT_EQ(77, A::RootId(this->handle));
    EXPECT_TRUE(this->Master()->IsMultiSource());
    // One source times one description leaves slot 0 as the only slot.
    ASSERT_NE(nullptr, this->Master()->GetMultiChannel(0));
    EXPECT_EQ(nullptr, this->Master()->GetMultiChannel(1));
    EXPECT_EQ(0u, this->FeedOne(this->handle, 0));
    EXPECT_TRUE(this->WaitSeq(0, 1));
    // The other two creates reach the same start.
    void* h2 = A::Create(Wide(AddressOf(0)).c_str(), this->port, 5, this->Descriptions(1), 1, nullptr, nullptr, &err);
    ASSERT_NE(nullptr, h2);
    // A root id given by the caller is kept, unlike the -1 above, which was answered with the
    // server's 77.
    EXPECT_EQ(5, A::RootId(h2));
    EXPECT_EQ(0u, A::Close(h2));
    void* h3 = A::CreateEx(Wide(AddressOf(0)).c_str(), this->port, 6, this->Descriptions(1), 1, nullptr, nullptr,
                           nullptr, "");
    ASSERT_NE(nullptr, h3);
    EXPECT_EQ(0u, A::Close(h3));
    EXPECT_EQ(nullptr, A::Create(nullptr, this->port, 5, nullptr, 0, nullptr, nullptr, &err));
    EXPECT_EQ(kInval, err);
}

TYPED_TEST(MultiSourceExports, RestoreOfASlot)
{
    using A = typename TestFixture::A;
    this->StartServices(3);
    this->handle = this->Create({0, 1}, 2);
    ASSERT_NE(nullptr, this->handle);
    // Used for comparison only. The replaced sub-channel is still held in the removed list, so the
    // new one cannot have been given the same address.
    auto* before = this->Master()->GetMultiChannel(1);
    Description desc;
    EXPECT_EQ(0u, A::Restore(this->handle, 1, &desc.info));
    ASSERT_NE(before, this->Master()->GetMultiChannel(1));
    EXPECT_EQ(AddressOf(2), this->Master()->GetMultiChannel(1)->GetServer().ipv4);
    EXPECT_TRUE(testsvc::CTestService::WaitUntil(
        [&] { return this->svcs[2]->Channel(ChannelIdOf(2)).broadcastStarts == 1; }, 5000));
    EXPECT_EQ(1u, this->Master()->GetRemovedSubChannelCount());
    // One description on two sources makes slots 0 and 1, so 2 is the first index out of range.
    EXPECT_EQ(kInval, A::Restore(this->handle, 2, &desc.info));
    EXPECT_EQ(kInval, A::Restore(this->handle, -1, &desc.info));
    EXPECT_EQ(kInval, A::Restore(this->handle, 0, nullptr));
    EXPECT_EQ(kInval, A::Restore(nullptr, 0, &desc.info));
    // Still the single connection of the successful restore: none of the four rejected calls
    // reached the server.
    EXPECT_EQ(1u, this->svcs[2]->Stats().connections);
}

// The relay token becomes the sent and the broadcaster's token; the tokens
// travel to the server but never reach the log; a numbering
// mismatch between the sources of a description is logged.
TYPED_TEST(MultiSourceExports, LogNamesNoTokenButTheMismatch)
{
    using G = TypeParam;
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        const std::string path = dir.file("log.txt");
        // The log is opened and its level set before the create, so that the messages of the
        // create land in the file.
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        {
            struct Run : MultiSourceExports<G> {
                // TestBody is pure virtual in the gtest base class, so it needs a body before the
                // object can be made. gtest does not run this object; Go does the work and calls
                // TearDown itself.
                void TestBody() override {}
                void Go()
                {
                    this->StartServices(2);
                    this->handle = this->Create({0, 1}, 0, "MkRelay42", "MkCast42");
                    ASSERT_NE(nullptr, this->handle);
                    // Read from the second source's server, which shows that the cast token goes
                    // beyond the first one.
                    EXPECT_EQ("MkCast42", this->svcs[1]->Requests(Gen<G>::kStart).at(0).texts.at("extdata"));
                    using userinfo::EField;
                    auto& user = Api<G>::User();
                    EXPECT_EQ(CStdStrW(L"MkRelay42"), user.FieldForTest(EField::Relay));
                    EXPECT_EQ(CStdStrW(L"MkRelay42"), user.FieldForTest(EField::RelayBroadcaster));
                    EXPECT_TRUE(user.FieldForTest(EField::RelayViewer).empty());
                    EXPECT_EQ(0u, this->FeedOne(this->handle, 0));
                    Unit<G> extra(MOX_MEDIA_VIDEO, 64);
                    // Given to slot 1 alone, past the master, to push its numbering ahead. After
                    // the first feed both slots are at 1; this makes slot 1 reach 2, and the next
                    // feed gives 3 there but 2 on slot 0, the pair (3,2) looked for in the log.
                    ASSERT_EQ(0u, this->Master()->GetMultiChannel(1)->AddMediaData(&extra.u));
                    EXPECT_EQ(0u, this->FeedOne(this->handle, 0));
                    this->TearDown();
                }
            } run;
            run.Go();
        }
        // Flushed after the channel has been closed and before the file is read, so buffered lines
        // are not missed.
        g_pLog->flush();
        const std::string log = logtest::ReadFile(path);
        // The spelling has to match the logged text exactly.
        EXPECT_NE(std::string::npos, log.find("error:no matchded seq(3,2)"));
        // Proves that the log has content from the create; otherwise an empty file would pass the
        // token check below.
        EXPECT_NE(std::string::npos, log.find("server ip=127.0.0.2"));
        for (const char* secret : {"MkRelay42", "MkCast42"}) EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    });
}

}  // namespace

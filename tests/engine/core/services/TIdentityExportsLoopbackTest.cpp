// Cookies, VAUTH and (QRX) the cast token set through the C interface reach
// the loopback test service inside the next viewer start and broadcast
// start, as the service's own decoder reads them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CTestService.h"
#include "engine/core/channel/CasterTestUtil.h"
#include "core/channel/CReleaseSleep.h"
#include "core/channel/TEngineParts.h"
#include "engine/core/services/UserInfoTestUtil.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_command.h"

namespace {

namespace msg = testsvc::msg;

// One generation's entry points under common names (P: QRX or ZVP).
#define SIDE_EXPORTS(P)                                   \
    static constexpr auto SetCookie = &P##_SetCookie;     \
    static constexpr auto SetVAuth = &P##_SetVAuth;       \
    static constexpr auto ClearCookie = &P##_ClearCookie; \
    static constexpr auto CreateEx = &P##_CreateChannelEx; \
    static constexpr auto CloseEx = &P##_CloseChannelEx;
// Maps a generation to its entry points, its user information class and the message that its
// viewer start uses, so the tests below can be written once for both.
template <class G>
struct Side;
template <>
struct Side<QRXGeneration> {
    using User = CQRXUserInfo;
    // The two generations start a viewer with different messages; asking the service for the wrong
    // one would find no start at all.
    static constexpr uint16_t kViewerStart = msg::kViewerStartEx;
    SIDE_EXPORTS(QRX)
    static void SetCastToken(const char* t) { QRX_SetCastToken(t); }
};
template <>
struct Side<ZVPGeneration> {
    using User = CZVPUserInfo;
    static constexpr uint16_t kViewerStart = msg::kViewerStart;
    SIDE_EXPORTS(ZVP)
    static void SetCastToken(const char*) {}  // the ZVP side has none
};

#undef SIDE_EXPORTS

// Sets an identity through the C interface, then lets a test open a channel against the service
// and compare the "auth" text that arrived with Expected. The user information is one object per
// process, so it is cleared both before and after each test.
template <class G>
class IdentityLoopback : public ::testing::Test {
protected:
    using S = Side<G>;
    using U = typename S::User;
    static constexpr int64_t kChannel = 1000;

    void SetUp() override
    {
        // Install replaces the process-wide channel factory; the earlier one is kept so that
        // TearDown can put it back.
        prevFactory_ = TChannelParts<G>::GetFactory();
        TEngineParts<G>::Install();
        config.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);  // a stop ends a blocked read at once
        CReleaseSleep::SetHookForTest([](uint32_t) {});
        // Set before SetVAuth, because the signed value contains the time of signing.
        usertest::g_now = 1700000321;
        U::Instance().SetClock(&usertest::TestNow);
        S::ClearCookie();
        ASSERT_EQ(0u, S::SetCookie(L"HM_CU=hc;TS=ts;HTS=hts;PROF=pf"));
        S::SetVAuth("alice", "room");
        S::SetCastToken("ct-9");
        // The signed value is read back, not computed: these tests check that it travels
        // unchanged, whatever its digest.
        vauth = usertest::Narrow(U::Instance().FieldForTest(usertest::EField::VAUTH));
        // An empty value would let the comparisons pass without a signed cookie in the blob.
        ASSERT_FALSE(vauth.empty());
    }
    void TearDown() override
    {
        S::ClearCookie();
        U::Instance().SetClock(nullptr);
        CReleaseSleep::SetHookForTest(nullptr);
        TChannelParts<G>::SetFactory(prevFactory_);
    }
    // The blob of a start in the mode (1 viewer, 2 broadcaster).
    std::string Expected(int mode) const
    {
        // Fields that were not set still appear with an empty value, such as "HIP=;", and in this
        // fixed order. The generation's tail adds the signed cookie and, where it has one, the
        // cast token; the mode is what separates the viewer's blob from the broadcaster's.
        return usertest::Narrow(std::wstring(L"HM_CU=hc;TS=ts;HTS=hts;HIP=;PROF=pf;ZV_ID=;ZV_UID=;ZV_NICK=;NSID=") +
                                usertest::Gen<U>::Tail(L"", std::wstring(vauth.begin(), vauth.end()), L"", L"ct-9",
                                                       mode));
    }

    ScopedConfig<G> config;
    castertest::ScopedTimings timings;
    std::string vauth;

private:
    typename TChannelParts<G>::Factory prevFactory_{};
};
TYPED_TEST_SUITE(IdentityLoopback, castertest::Generations);

TYPED_TEST(IdentityLoopback, ViewerStartCarriesTheIdentity)
{
    testsvc::ServiceConfig cfg;
    cfg.gen = castertest::Gen<TypeParam>::kSvc;
    cfg.channelId = TestFixture::kChannel;
    // With no redirect the viewer sends a single start, which the count of 1 below depends on.
    cfg.redirectFirstStart = false;
    testsvc::CTestService svc(cfg);
    ASSERT_EQ(0u, svc.Start());
    auto ch = std::make_unique<typename castertest::Gen<TypeParam>::Channel>();
    ASSERT_EQ(0u, ch->Open(L"127.0.0.1", nullptr, svc.Port(), TestFixture::kChannel, 0, nullptr, nullptr, nullptr, 0));
    const auto starts = svc.Requests(TestFixture::S::kViewerStart);
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ(this->Expected(1), starts[0].texts.at("auth"));
    // The channel is stopped and freed while the service still runs, and the violations are read
    // after both have ended.
    ch->Stop(0);
    ch.reset();
    svc.Stop();
    // The streamed part is evaluated when the check fails, so element 0 is not touched while the
    // list is empty.
    EXPECT_TRUE(svc.Violations().empty()) << svc.Violations()[0];
}

TYPED_TEST(IdentityLoopback, BroadcastStartCarriesTheIdentityAndCastToken)
{
    testsvc::CTestService svc(castertest::ServiceConfig<TypeParam>());
    ASSERT_EQ(0u, svc.Start());
    castertest::Description desc;
    // Starts at a value other than 0, so a failure that left it unwritten would show as 55 in the
    // message.
    uint32_t err = 0x55;
    void* h = TestFixture::S::CreateEx(castertest::Wide(svc.Host()).c_str(), svc.Port(), -1, &desc.info, nullptr,
                                       nullptr, &err);
    ASSERT_NE(nullptr, h) << std::hex << err;
    const auto starts = svc.Requests(castertest::Gen<TypeParam>::kStart);
    ASSERT_EQ(1u, starts.size());
    // Mode 2, the broadcaster. The same identity was set as for the viewer, so a difference
    // between the two blobs comes from the mode.
    EXPECT_EQ(this->Expected(2), starts[0].texts.at("auth"));
    EXPECT_EQ(0u, TestFixture::S::CloseEx(h, 0));
    EXPECT_TRUE(svc.Violations().empty()) << svc.Violations()[0];
}

}  // namespace

// A restore job end to end: a real viewer channel on the loopback test
// service (one broadcast under ids 1000 and 2000) takes a server alert,
// queues the job in the real registry, whose job thread asks the test web
// service for the program's stations and switches the caller's handle to
// the station it names. Everything is watched on the handle: its ids, its
// events and the units a reader takes through it all along.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CQRXChannelList.h"
#include "CTestService.h"
#include "CTestWebService.h"
#include "CasterTestUtil.h"
#include "ChannelApi.h"
#include "ScopedApiHost.h"
#include "SwitchTestUtil.h"
#include "mox/CZVPChannelList.h"

namespace {

using switchtest::EventLog;
using switchtest::Feeder;
using switchtest::GapsOrRepeats;
using switchtest::kNew;
using switchtest::kOld;
using switchtest::Reader;
using switchtest::Seen;
using testsvc::CTestService;
namespace msg = testsvc::msg;

constexpr uint32_t kAlertStopped = 0xE0000101;

template <class G>
class ChannelJobsLive : public switchtest::AliasedBroadcast<G> {
protected:
    using A = ChannelApi<G>;

    void SetUp() override
    {
        switchtest::AliasedBroadcast<G>::SetUp();
        if (this->HasFatalFailure()) return;
        this->config.SetParam(ESysParam::QRX_RESTORE_SELF, 1);
        ASSERT_EQ(0u, web.Start());
        host = std::make_unique<ScopedApiHost>(web.HostPort());
        ASSERT_EQ(0u, A::Registry().Start());
    }
    void TearDown() override
    {
        EXPECT_TRUE(A::Registry().StopAndWait(5000));
        switchtest::AliasedBroadcast<G>::TearDown();
        web.Stop();
        host.reset();
    }

    void* AcquireOld(EventLog* log)
    {
        uint32_t err = 1;
        void* h = A::Acquire(L"127.0.0.1", nullptr, this->svc->Port(), kOld, L"", 0, log, &EventLog::Callback, &err,
                             nullptr);
        EXPECT_EQ(0u, err);
        return h;
    }
    // The station query the job makes for the channel as it is now
    // (option 1: the alert's code is not the second-form one).
    std::string StationTarget(void* h)
    {
        auto* ch = this->ChannelOf(h);
        const std::string ids = "prgmid=" + std::to_string(ch->GetChannelID()) +
                                "&pprgmid=" + std::to_string(ch->GetParentChannelID()) +
                                "&rprgmid=" + std::to_string(ch->GetRootChannelID()) +
                                "&profileid=" + std::to_string(ch->Info().GetProfileID());
        return A::kQrx ? "/svc/trelvin/api/vandel/program/accessible/v1?ver=64&" + ids
                       : "/vandel/program/GetProgramList.do?ver=57&opt=1&" + ids;
    }
    // One station: this service under the other id.
    std::string StationReply() const
    {
        const std::string port = std::to_string(this->svc->Port());
        if constexpr (A::kQrx)
            return R"({"status":200,"data":[{"stationip":"127.0.0.1","stationipv6":"","port":)" + port +
                   R"(,"prgmid":)" + std::to_string(kNew) + "}]}";
        else
            return "<result><code>0</code><channels><channel><ip>127.0.0.1</ip><ipv6></ipv6><port>" + port +
                   "</port><prgmid>" + std::to_string(kNew) + "</prgmid></channel></channels></result>";
    }

    testsvc::CTestWebService web;
    std::unique_ptr<ScopedApiHost> host;
};
TYPED_TEST_SUITE(ChannelJobsLive, castertest::Generations);

// The alert queues a restore; the job thread's one query names kNew and the
// handle moves there without a caller event. The reader goes on taking
// units through the same handle; QRX lines the new channel up with what it
// took (by sequence number): no unit twice, none lost.
TYPED_TEST(ChannelJobsLive, AlertedChannelIsRestoredOnItsHandle)
{
    using G = TypeParam;
    using A = ChannelApi<G>;
    EventLog events;
    void* h = this->AcquireOld(&events);
    ASSERT_NE(nullptr, h);
    void* const before = h;
    auto* oldCh = this->ChannelOf(h);
    const std::string target = this->StationTarget(h);
    this->web.Route(target, 200, this->StationReply(), A::kQrx ? "application/json" : "text/xml");
    Feeder feed(*this->svc, kOld);
    Reader<G> reader(h, false);
    ASSERT_TRUE(CTestService::WaitUntil([&] { return reader.Count() >= 60; }, 10000));
    // What a server's alert on the channel's link comes to.
    oldCh->Alert(kAlertStopped, false);
    EXPECT_TRUE(oldCh->IsRestoring());
    ASSERT_TRUE(CTestService::WaitUntil([&] { return A::ChannelId(h) == kNew; }, 15000))
        << "queries: " << this->web.Count() << ", restoring " << oldCh->IsRestoring() << ", stopped "
        << oldCh->IsAlreadyStopped();
    EXPECT_EQ(before, h);
    EXPECT_NE(static_cast<void*>(oldCh), static_cast<void*>(this->ChannelOf(h)));
    EXPECT_EQ(kOld, A::FirstInChain(h));
    ASSERT_TRUE(CTestService::WaitUntil([&] { return reader.CountFrom(kNew) >= 150; }, 10000))
        << reader.CountFrom(kNew);
    const std::vector<Seen> seen = reader.Take();
    EXPECT_EQ(0, reader.badPayloads);
    EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.channel == kOld; }), 0);
    if constexpr (A::kQrx) {
        EXPECT_EQ("", GapsOrRepeats(seen));
    }
    // One query, for the alerted channel's ids; the job is done and the old
    // channel no longer registered.
    EXPECT_EQ(1u, this->web.Requests(target).size());
    EXPECT_EQ(1u, this->web.Count());
    EXPECT_TRUE(CTestService::WaitUntil([&] { return A::Registry().PendingJobs() == 0; }, 10000));
    EXPECT_EQ(nullptr, A::Registry().FindEx(kOld, true));
    EXPECT_EQ(h, A::Registry().GetChannelContainer(kNew));
    EXPECT_FALSE(this->ChannelOf(h)->IsRestoring());
    EXPECT_TRUE(events.Switches().empty());
    EXPECT_EQ(0u, A::Release(h));
}

using QrxChannelJobsLive = ChannelJobsLive<QRXGeneration>;

// A reply saying the program is gone (status 404): one query, no switch,
// and the forced alert stops the channel with the alert's code; the handle
// stays on it.
TEST_F(QrxChannelJobsLive, GoneProgramStopsTheChannelAfterOneQuery)
{
    using A = ChannelApi<QRXGeneration>;
    EventLog events;
    void* h = this->AcquireOld(&events);
    ASSERT_NE(nullptr, h);
    auto* ch = this->ChannelOf(h);
    const std::string target = this->StationTarget(h);
    this->web.Route(target, 200, R"({"status":404,"data":[{"prgmid":2000}]})", "application/json");
    ch->Alert(kAlertStopped, false);
    ASSERT_TRUE(CTestService::WaitUntil([&] { return ch->IsAlreadyStopped(); }, 15000));
    EXPECT_EQ(kAlertStopped, ch->GetError());
    EXPECT_TRUE(CTestService::WaitUntil([&] { return A::Registry().PendingJobs() == 0; }, 10000));
    EXPECT_EQ(1u, this->web.Count());
    EXPECT_EQ(1u, this->web.Requests(target).size());
    EXPECT_EQ(kOld, A::ChannelId(h));
    EXPECT_EQ(static_cast<void*>(ch), static_cast<void*>(this->ChannelOf(h)));
    EXPECT_TRUE(events.Switches().empty());
    EXPECT_EQ(1u, this->svc->Requests(msg::kViewerStartEx).size());  // no second open
    EXPECT_EQ(0u, A::Release(h));
}

}  // namespace

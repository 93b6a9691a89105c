// Relays with the engine on both sides of every link: the stand-in
// broadcaster feeds the loopback test service, viewer channels A, B and C
// join it, then B's sub-streams move to A and C's to B (a restore with that
// node as the only candidate), so the units run service -> A -> B -> C.
// At B and C every unit arrives intact, in order and once; A reports B as
// its child; when A stops, B's sub-streams go back to the service and the
// stream goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RelayNodesRig.h"

namespace {

using relayrig::Taken;
using testsvc::CTestService;

template <class C>
class ChildRelayTest : public relayrig::RelayNodes<C> {};
TYPED_TEST_SUITE(ChildRelayTest, ChannelTypes);

TYPED_TEST(ChildRelayTest, UnitsRunServiceToAToBToCAndBackWhenAStops)
{
    const int64_t chid = this->StartBroadcast(14);
    ASSERT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
    TypeParam& a = this->Join(chid);
    TypeParam& b = this->Join(chid);
    TypeParam& c = this->Join(chid);
    std::vector<Taken> gotA, gotB, gotC;
    auto drainAll = [&] {
        TestFixture::Drain(a, gotA);
        TestFixture::Drain(b, gotB);
        TestFixture::Drain(c, gotC);
    };
    // A serves once it has measured its own stream; B and C move once each
    // of their sub-streams has brought units (a restore asks from there).
    const size_t some = 8 * static_cast<size_t>(b.GetSubStreamCount());
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            drainAll();
            return a.IsBWAvailable() && gotB.size() > some && gotC.size() > some;
        },
        8000));

    const int n = b.GetSubStreamCount();
    ASSERT_GT(n, 1);
    this->MoveTo(b, a);
    std::string status;
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            drainAll();
            status = a.GetChildsStatus();
            return status.find("child=" + std::to_string(b.GetPeerId()) + "@") != std::string::npos &&
                   status.find("&stream=" + std::to_string(n) + "&") != std::string::npos;
        },
        5000))
        << status;
    EXPECT_EQ(0u, status.find("prgmid=" + std::to_string(chid) + "&child="));
    EXPECT_EQ(n, a.GetChildTotalStreams());

    ASSERT_TRUE(CTestService::WaitUntil([&] { drainAll(); return b.IsBWAvailable(); }, 8000));
    this->MoveTo(c, b);
    const size_t cBefore = gotC.size();
    ASSERT_TRUE(CTestService::WaitUntil([&] { drainAll(); return gotC.size() > cBefore + 60; }, 8000));

    // A leaves: B goes back to the service and keeps its stream. B is on A
    // when it leaves (a link the load ended is mended first).
    ASSERT_TRUE(CTestService::WaitUntil([&] { drainAll(); return TestFixture::KeepServing(a, b); }, 8000));
    const size_t asked = this->ServiceRequestsFrom(b.GetPeerId());
    a.Stop(0);
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] { drainAll(); return this->ServiceRequestsFrom(b.GetPeerId()) > asked; }, 8000));
    const size_t bBefore = gotB.size();
    ASSERT_TRUE(CTestService::WaitUntil([&] { drainAll(); return gotB.size() > bBefore + 60; }, 8000));

    TestFixture::ExpectContiguous(gotB, "B");
    TestFixture::ExpectContiguous(gotC, "C");
    EXPECT_GT(TestFixture::ExpectSame(gotA, gotB), 60u);
    EXPECT_GT(TestFixture::ExpectSame(gotB, gotC), 60u);
    EXPECT_TRUE(this->svc_->Violations().empty()) << this->svc_->Violations()[0];
}

}  // namespace

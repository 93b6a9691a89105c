// Relays with the engine on both sides of every link: the stand-in
// broadcaster feeds the loopback test service, viewer channels A, B and C
// join it, then B's sub-streams move to A and C's to B (a restore with that
// node as the only candidate), so the units run service -> A -> B -> C.
// At B and C every unit arrives intact, in order and once; A reports B as
// its child; when A stops, B's sub-streams go back to the service and the
// stream goes on. A cycle of parents for one sub-stream is left for the
// service. A relay's own report of its spare upload lists it as a source.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CTestSvcPeerClient.h"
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

    // A leaves: B's sub-streams go back to the service and its stream goes
    // on. B has every sub-stream on A when it leaves (a link the load ended
    // is mended first). The requests are counted before that is checked: a
    // link the load ends after the check sends B to the service after the
    // count, as A's leaving would.
    size_t asked = 0;
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            drainAll();
            asked = this->ServiceRequestsFrom(b.GetPeerId());
            return TestFixture::KeepServing(a, b) && b.GetParents()->GetServerStreamCount() == 0;
        },
        8000));
    a.Stop(0);
    std::wstring parents;
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            drainAll();
            b.GetParents()->ListupParents(parents);
            return this->ServiceRequestsFrom(b.GetPeerId()) > asked &&
                   b.GetParents()->GetServerStreamCount() == static_cast<uint32_t>(n);
        },
        8000))
        << "B's sub-streams on the service/all: " << std::string(parents.begin(), parents.end());
    const size_t bBefore = gotB.size();
    ASSERT_TRUE(CTestService::WaitUntil([&] { drainAll(); return gotB.size() > bBefore + 60; }, 8000));

    TestFixture::ExpectContiguous(gotB, "B");
    TestFixture::ExpectContiguous(gotC, "C");
    EXPECT_GT(TestFixture::ExpectSame(gotA, gotB), 60u);
    EXPECT_GT(TestFixture::ExpectSame(gotB, gotC), 60u);
    EXPECT_TRUE(this->svc_->Violations().empty()) << this->svc_->Violations()[0];
}

// A cycle of parents for one sub-stream: A takes sub-stream 0 from B, B from
// C, C from A, each admitted while its parent still had it from the service
// (as a crowd handing the same sub-stream to each other at once can do). It
// then feeds nobody while the other sub-streams run on, until a node gives
// its parent up for the service; the sub-stream then runs on at every node
// (the others may keep their peer, fed again). The nodes play as a player
// does, keeping some 6 s of video, so their admissions and their links'
// time-outs are a player's.
template <class C>
class SubStreamCycleTest : public relayrig::RelayNodes<C> {};
TYPED_TEST_SUITE(SubStreamCycleTest, ChannelTypes);

TYPED_TEST(SubStreamCycleTest, ACycleOfParentsIsLeftForTheService)
{
    const int64_t chid = this->StartBroadcast(60);
    ASSERT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
    TypeParam& a = this->Join(chid);
    TypeParam& b = this->Join(chid);
    TypeParam& c = this->Join(chid);
    const std::vector<TypeParam*> nodes = {&a, &b, &c};
    const auto buffered = [](TypeParam& v) { return v.Queue().GetQueueTimeGap(MOX_MEDIA_VIDEO); };
    constexpr int64_t kKeep = 60000000;  // 6 s in 100 ns
    const auto play = [&] {
        for (TypeParam* v : nodes) {
            while (buffered(*v) > kKeep) {
                TMediaDataEx<typename TypeParam::Generation> u;
                std::memset(&u, 0, sizeof(u));
                if (v->Queue().GetData(MOX_MEDIA_ANY, &u) != 0) break;
                _BIN taken = u.payload;
                BINReset(&taken);
            }
        }
    };
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            play();
            return std::all_of(nodes.begin(), nodes.end(), [&](TypeParam* v) { return buffered(*v) >= kKeep; });
        },
        30000));
    const auto zero = [](TypeParam& v) { return TestFixture::InStreams(v).at(0); };
    // child takes sub-stream 0 from parent (a refusal is asked again).
    const auto move = [&](TypeParam& child, TypeParam& parent) {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (child.GetParents()->RestoreParent(*zero(child), {TestFixture::AsParent(parent)}) == 0 &&
                CTestService::WaitUntil([&] { play(); return TestFixture::Serves(parent, child); }, 1000))
                return true;
        }
        return false;
    };
    // A loaded machine may end a link before the last one closes the cycle:
    // it is closed again.
    const auto closed = [&] {
        return std::none_of(nodes.begin(), nodes.end(), [&](TypeParam* v) { return zero(*v)->GetParent().peerId == 0; });
    };
    bool cycle = false;
    for (int attempt = 0; attempt < 5 && !cycle; ++attempt) {
        ASSERT_TRUE(move(a, b));
        ASSERT_TRUE(move(b, c));
        ASSERT_TRUE(move(c, a));
        cycle = closed();
    }
    ASSERT_TRUE(cycle) << "the cycle never closed";
    const auto leading = std::max({zero(a)->GetLastSeq(), zero(b)->GetLastSeq(), zero(c)->GetLastSeq()});
    const int n = a.GetSubStreamCount();
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            play();
            const bool broken = std::any_of(nodes.begin(), nodes.end(),
                                            [&](TypeParam* v) { return zero(*v)->GetParent().peerId == 0; });
            return broken && std::all_of(nodes.begin(), nodes.end(), [&](TypeParam* v) {
                       return zero(*v)->GetLastSeq() > leading + 8 * n;
                   });
        },
        20000))
        << "parents " << zero(a)->GetParent().peerId << " " << zero(b)->GetParent().peerId << " "
        << zero(c)->GetParent().peerId;
    EXPECT_TRUE(this->svc_->Violations().empty()) << this->svc_->Violations()[0];
}

// The service's source policy reads a relay's own report: the upload a node
// notices is the budget its admission has left after its children (each
// admitted sub-stream takes its share off), so the service must not take the
// children off it once more. A, serving B, reports one stream's worth left
// beside one copy served: the service lists A as a source for C.
template <class C>
class SourceListRelayTest : public relayrig::RelayNodes<C> {
protected:
    // The service's peer list for `asking` (LIST_REQ_EX): the listed ids.
    std::vector<int64_t> ListFor(int64_t asking)
    {
        const auto gen = this->kQrx ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
        testsvc::CTestSvcPeerClient client(gen, this->viewers.front()->GetChannelID());
        std::vector<uint8_t> body(8);
        testsvc::wire::Put64(body.data(), uint64_t(asking));
        testsvc::CTestSvcPeerClient::Message m;
        std::vector<int64_t> ids;
        if (!client.Connect("127.0.0.1", this->svc_->Port()) || !client.Send(testsvc::msg::kListReqEx, 0, body) ||
            client.ReadNext(&m) != testsvc::CTestSvcPeerClient::kOk || m.h.type != testsvc::msg::kListResEx) {
            ADD_FAILURE() << "no list: " << client.LastError();
            return ids;
        }
        const size_t head = this->kQrx ? 20 : 12;
        const size_t entry = testsvc::CTestSvcPeerClient::EntrySize(gen, true);
        for (size_t at = head; at + entry <= m.body.size(); at += entry)
            ids.push_back(testsvc::CTestSvcPeerClient::DecodeEntry(gen, true, m.body.data() + at).id);
        return ids;
    }
};
TYPED_TEST_SUITE(SourceListRelayTest, ChannelTypes);

TYPED_TEST(SourceListRelayTest, ARelayIsListedWhileItsReportedBudgetLeavesRoom)
{
    this->listKnownViewers = 16;
    this->sourcePolicy = true;
    this->copyTimeMs = 0;  // every viewer old enough
    const int64_t chid = this->StartBroadcast(20);
    ASSERT_GT(chid, 0) << spawned::ReadAll(this->castOut_);
    TypeParam& a = this->Join(chid);
    TypeParam& b = this->Join(chid);
    TypeParam& c = this->Join(chid);
    ASSERT_TRUE(CTestService::WaitUntil([&] { this->DrainAll(); return a.IsBWAvailable(); }, 8000));
    this->MoveTo(b, a);
    const auto stream = static_cast<uint32_t>(a.GetChannelKbps());
    ASSERT_GT(stream, static_cast<uint32_t>(a.GetMinBW()));
    auto& cap = TypeParam::Tr::NetCapacity();
    // A's notices as the service read them off the wire: (upload, copies).
    const auto noticesOfA = [&] {
        std::vector<std::pair<int64_t, int64_t>> seen;
        for (const auto& r : this->svc_->Requests(TestFixture::kQrx ? testsvc::msg::kPeerNotifyEx
                                                                   : testsvc::msg::kPeerNotify)) {
            const auto sid = r.fields.find("sid"), up = r.fields.find("bwup"), copies = r.fields.find("nserving");
            if (sid != r.fields.end() && sid->second == a.GetPeerId() && up != r.fields.end() &&
                copies != r.fields.end())
                seen.emplace_back(up->second, copies->second);
        }
        return seen;
    };
    // A serves B every sub-stream (one copy), and what its admission has left
    // is one stream's worth, room for more than a sub-stream (the nodes of
    // this process share one budget); then A notices. The link can end on a
    // loaded machine before the notice (its receive time-out; the admission
    // then gives B's share back), and A then rightly reports no copy: the
    // link is mended and A notices again.
    std::pair<int64_t, int64_t> noticed{-1, -1};
    for (int round = 0; round < 5 && noticed != std::make_pair(int64_t{stream}, int64_t{1}); ++round) {
        ASSERT_TRUE(CTestService::WaitUntil(
            [&] {
                this->DrainAll();
                return TestFixture::KeepServing(a, b) && a.GetChildTotalStreams() >= b.GetSubStreamCount();
            },
            8000));
        if (cap.GetPeerUpBW() > stream)
            cap.DecPeerUpBW(cap.GetPeerUpBW() - stream);
        else
            cap.IncPeerUpBW(stream - cap.GetPeerUpBW());
        const size_t before = noticesOfA().size();
        ASSERT_TRUE(a.SelfNotify(true));
        ASSERT_TRUE(CTestService::WaitUntil([&] { this->DrainAll(); return noticesOfA().size() > before; }, 8000));
        noticed = noticesOfA().back();
    }
    ASSERT_EQ(std::make_pair(int64_t{stream}, int64_t{1}), noticed) << "A's last notice (kbit/s, copies)";
    // The service's record holds the notice before the list is asked.
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            this->DrainAll();
            for (const auto& e : this->svc_->Viewers())
                if (e.sid == a.GetPeerId()) return e.upKbit == stream && e.servingCopies == 1;
            return false;
        },
        8000));
    const std::vector<int64_t> listed = this->ListFor(c.GetPeerId());
    EXPECT_TRUE(std::find(listed.begin(), listed.end(), a.GetPeerId()) != listed.end())
        << "A (" << stream << " kbit/s left, one copy served) is not among the " << listed.size() << " listed";
    EXPECT_TRUE(this->svc_->Violations().empty()) << this->svc_->Violations()[0];
}

}  // namespace

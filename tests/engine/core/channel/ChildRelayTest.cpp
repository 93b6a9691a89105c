// Relays with the engine on both sides of every link: the stand-in
// broadcaster feeds the loopback test service, viewer channels A, B and C
// join it, then B's sub-streams move to A and C's to B (a restore with that
// node as the only candidate), so the units run service -> A -> B -> C.
// At B and C every unit arrives intact, in order and once; A reports B as
// its child; when A stops, B's sub-streams go back to the service and the
// stream goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "ChannelTestUtil.h"
#include "core/channel/TEngineParts.h"
#include "engine/FakeMsgOwner.h"
#include "support/SpawnedProgram.h"

namespace {

using testsvc::CTestService;
namespace msg = testsvc::msg;

// One unit as a viewer's media queue handed it out.
struct Taken {
    int64_t seq = 0;
    int type = 0;
    int64_t typeSeq = 0;
    std::vector<unsigned char> payload;
    bool operator==(const Taken& o) const
    {
        return seq == o.seq && type == o.type && typeSeq == o.typeSeq && payload == o.payload;
    }
};

template <class C>
class ChildRelayTest : public ::testing::Test {
protected:
    using G = typename C::Generation;
    static constexpr bool kQrx = G::kIndex == 0;
    static constexpr uint16_t kSvcReq = kQrx ? msg::kSvcReqEx : msg::kSvcReq;
    static constexpr uint16_t kSvcAdd = kQrx ? msg::kSvcAddEx : msg::kSvcAdd;

    void SetUp() override
    {
        prevFactory_ = TChannelParts<G>::GetFactory();
        TEngineParts<G>::Install();
        config.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
        auto& cap = C::Tr::NetCapacity();
        upWas_ = cap.GetPeerUpBW();
        cap.SetPeerUpBW(100000);  // room for every sub-stream of every child
    }
    void TearDown() override
    {
        for (auto& v : viewers)
            if (v) v->Stop(0);
        viewers.clear();
        cast_.reset();
        if (svc_) svc_->Stop();
        C::Tr::NetCapacity().SetPeerUpBW(upWas_);
        TChannelParts<G>::SetFactory(prevFactory_);
    }

    // The service, and the broadcaster on it for `seconds`; the channel id.
    int64_t StartBroadcast(int seconds)
    {
        testsvc::ServiceConfig cfg;
        cfg.gen = kQrx ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
        cfg.roles = testsvc::kRoleAll;
        cfg.redirectFirstStart = false;
        svc_ = std::make_unique<CTestService>(cfg);
        EXPECT_EQ(0u, svc_->Start());
        char path[] = "/tmp/zqrx-relay-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0) close(fd);
        castOut_ = path;
        cast_ = std::make_unique<spawned::Program>(
            std::vector<std::string>{ZQRX_STANDIN_PATH, "broadcast", "--gen", kQrx ? "qrx" : "zvp", "--host",
                                     svc_->Host(), "--port", std::to_string(svc_->Port()), "--seconds",
                                     std::to_string(seconds)},
            castOut_);
        long long chid = -1;
        for (int i = 0; i < 500 && chid <= 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            chid = spawned::Figure(spawned::ReadAll(castOut_), "channel");
        }
        return chid;
    }

    C& Join(int64_t chid)
    {
        viewers.push_back(std::make_unique<C>());
        C& v = *viewers.back();
        EXPECT_EQ(0u, v.Open(L"127.0.0.1", nullptr, svc_->Port(), chid, 0, nullptr, nullptr, nullptr, 0));
        return v;
    }

    // What the node's listener offers as a parent record.
    static MsgPeerRecord AsParent(C& v)
    {
        MsgPeerRecord r;
        r.ipv4 = "127.0.0.1";
        r.port = v.GetListener() != nullptr ? v.GetListener()->GetPort() : 0;
        r.chid = v.GetChannelID();
        r.peerId = v.GetPeerId();
        return r;
    }

    // Moves every sub-stream of `child` to `parent`. A live parent may refuse
    // for the moment (the child a little ahead of it: 2; its admission
    // measuring a dip: 4), and the refused link stays listed, stopped, until
    // the collection's next pass: a refused move is asked again a moment later.
    static void MoveTo(C& child, C& parent)
    {
        const MsgPeerRecord rec = AsParent(parent);
        ASSERT_NE(0, rec.port);
        std::vector<TInStream<G>*> streams;
        child.ForEachInStream([&](TInStream<G>& s) { streams.push_back(&s); });
        for (TInStream<G>* s : streams) {
            SCOPED_TRACE(s->GetIdx());
            MoxResult rc = 0;
            for (int attempt = 0; attempt < 50 && !child.IsStopped(); ++attempt) {
                rc = child.GetParents()->RestoreParent(*s, {rec});
                if (rc == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            EXPECT_EQ(0u, rc) << "child stopped=" << child.IsStopped() << " error=0x" << std::hex << child.GetError();
        }
    }

    // Everything the viewer's queue holds that was not taken yet.
    static void Drain(C& v, std::vector<Taken>& out)
    {
        TMediaDataEx<G> u;
        std::memset(&u, 0, sizeof(u));
        while (v.Queue().GetData(MOX_MEDIA_ANY, &u) == 0) {
            Taken t;
            t.seq = static_cast<int64_t>(u.seq);
            t.type = static_cast<int>(u.type);
            t.typeSeq = static_cast<int64_t>(u.typeSeq);
            t.payload.assign(u.payload.data, u.payload.data + u.payload.size);
            out.push_back(std::move(t));
            _BIN b = u.payload;
            BINReset(&b);
            std::memset(&u, 0, sizeof(u));
        }
    }

    // In order and once: every sequence number one past the one before.
    static void ExpectContiguous(const std::vector<Taken>& got, const char* who)
    {
        SCOPED_TRACE(who);
        ASSERT_FALSE(got.empty());
        for (size_t i = 1; i < got.size(); ++i)
            ASSERT_EQ(got[i - 1].seq + 1, got[i].seq) << "after unit " << i - 1;
    }

    // Where both hold a sequence number, the units are the same.
    static size_t ExpectSame(const std::vector<Taken>& a, const std::vector<Taken>& b)
    {
        std::map<int64_t, const Taken*> byA;
        for (const auto& t : a) byA[t.seq] = &t;
        size_t common = 0;
        for (const auto& t : b) {
            auto it = byA.find(t.seq);
            if (it == byA.end()) continue;
            EXPECT_TRUE(*it->second == t) << "seq " << t.seq;
            ++common;
        }
        return common;
    }

    // Service requests and sub-stream adds the service had from the peer.
    size_t ServiceRequestsFrom(int64_t sid)
    {
        size_t n = 0;
        for (const uint16_t type : {kSvcReq, kSvcAdd})
            for (const auto& r : svc_->Requests(type)) {
                auto it = r.fields.find("sid");
                if (it != r.fields.end() && it->second == sid) ++n;
            }
        return n;
    }

    ScopedConfig<G> config;
    std::vector<std::unique_ptr<C>> viewers;
    std::unique_ptr<CTestService> svc_;
    std::unique_ptr<spawned::Program> cast_;
    std::string castOut_;
    unsigned upWas_ = 0;
    typename TChannelParts<G>::Factory prevFactory_ = nullptr;
};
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

    // A leaves: B goes back to the service and keeps its stream.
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

// Real viewer nodes of both generations on loopback: the loopback test
// service, the stand-in broadcaster feeding it, and viewer channels that join
// it. Helpers move a node's sub-streams to another node (a restore with that
// node as the only candidate), drain and compare what the nodes' queues hand
// out, and reach a node's candidate pool. The tests of relays, redirections,
// member gossip and selection under load derive their fixtures from it.
//
// Needs ZQRX_STANDIN_PATH (the stand-in broadcaster program).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "ChannelTestUtil.h"
#include "core/channel/TEngineParts.h"
#include "core/overlay/TPeerCandidatePool.h"
#include "core/overlay/TPeerChild.h"
#include "core/overlay/TPeerChildsCollection.h"
#include "engine/FakeMsgOwner.h"
#include "support/SpawnedProgram.h"

namespace relayrig {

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
class RelayNodes : public ::testing::Test {
protected:
    using G = typename C::Generation;
    using Pool = TPeerCandidatePool<G>;
    static constexpr bool kQrx = G::kIndex == 0;
    static constexpr uint16_t kSvcReq = kQrx ? testsvc::msg::kSvcReqEx : testsvc::msg::kSvcReq;
    static constexpr uint16_t kSvcAdd = kQrx ? testsvc::msg::kSvcAddEx : testsvc::msg::kSvcAdd;

    void SetUp() override
    {
        prevFactory_ = TChannelParts<G>::GetFactory();
        TEngineParts<G>::Install();
        config.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
        auto& cap = C::Tr::NetCapacity();
        upWas_ = cap.GetPeerUpBW();
        cap.SetPeerUpBW(100000);  // room for every sub-stream of every child
        maxRelaysWas_ = TEngineConfig<G>::ServiceInfo::Instance().GetMaxRelays();
    }
    void TearDown() override
    {
        for (auto& v : viewers)
            if (v) v->Stop(0);
        viewers.clear();
        cast_.reset();
        if (svc_) svc_->Stop();
        C::Tr::NetCapacity().SetPeerUpBW(upWas_);
        TEngineConfig<G>::ServiceInfo::Instance().SetMaxRelays(maxRelaysWas_);
        TChannelParts<G>::SetFactory(prevFactory_);
    }

    // The service, and the broadcaster on it for `seconds`; the channel id.
    int64_t StartBroadcast(int seconds)
    {
        testsvc::ServiceConfig cfg;
        cfg.gen = kQrx ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
        cfg.roles = testsvc::kRoleAll;
        cfg.redirectFirstStart = false;
        cfg.bindAddress = serviceAddress;
        cfg.sourcePolicy = sourcePolicy;
        cfg.copyTimeMs = copyTimeMs;
        cfg.listKnownViewers = listKnownViewers;
        svc_ = std::make_unique<testsvc::CTestService>(cfg);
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
        const std::wstring host(serviceAddress.begin(), serviceAddress.end());
        EXPECT_EQ(0u, v.Open(host.c_str(), nullptr, svc_->Port(), chid, 0, nullptr, nullptr, nullptr, 0));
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

    // The node's candidate pool (the engine's own).
    static Pool* PoolOf(C& v) { return dynamic_cast<Pool*>(v.GetCandidatePool()); }

    static std::vector<TInStream<G>*> InStreams(C& v)
    {
        std::vector<TInStream<G>*> streams;
        v.ForEachInStream([&](TInStream<G>& s) { streams.push_back(&s); });
        return streams;
    }

    // Moves every sub-stream of `child` to `parent`. A live parent may refuse
    // for the moment (the child a little ahead of it: 2; its admission
    // measuring a dip: 4), and the refused link stays listed, stopped, until
    // the collection's next pass: a refused move is asked again a moment later.
    static void MoveTo(C& child, C& parent)
    {
        const MsgPeerRecord rec = AsParent(parent);
        ASSERT_NE(0, rec.port);
        for (TInStream<G>* s : InStreams(child)) {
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

    // Whether `parent`'s children status names `child` as a child.
    static bool Serves(C& parent, C& child)
    {
        return parent.GetChildsStatus().find("child=" + std::to_string(child.GetPeerId()) + "@") !=
               std::string::npos;
    }

    // Whether `parent` serves `child`, moving the child back first when its
    // link ended. The nodes' queues are drained, so a link has a receive
    // time-out of a quarter second and a loaded machine can end it; the
    // tests built on a chain of nodes mend it rather than fail on it.
    static bool KeepServing(C& parent, C& child)
    {
        if (Serves(parent, child) && HasParent(child, parent)) return true;
        MoveTo(child, parent);
        return Serves(parent, child) && HasParent(child, parent);
    }
    // Whether `child` has a serving link to `parent`. The child sees its link
    // end at once; the parent names a child that left for a while (it finds
    // out when it next writes or reads).
    static bool HasParent(C& child, C& parent) { return child.GetParents()->IsConnectedPeer(AsParent(parent)); }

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
    // Takes whatever the nodes' queues hold, so that none of them fills up.
    void DrainAll()
    {
        std::vector<Taken> sink;
        for (auto& v : viewers) {
            Drain(*v, sink);
            sink.clear();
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
    // Where the service listens (set before StartBroadcast). The nodes'
    // listeners are on 127.0.0.1; a service on another loopback address
    // keeps the server's address apart from the nodes'.
    std::string serviceAddress = "127.0.0.1";
    // The service's peer lists (how many viewers at most; 0: none), its
    // source policy and the copy time it gives (set before StartBroadcast).
    size_t listKnownViewers = 0;
    bool sourcePolicy = false;
    int copyTimeMs = 10000;
    std::vector<std::unique_ptr<C>> viewers;
    std::unique_ptr<testsvc::CTestService> svc_;
    std::unique_ptr<spawned::Program> cast_;
    std::string castOut_;
    unsigned upWas_ = 0;
    int32_t maxRelaysWas_ = 0;
    typename TChannelParts<G>::Factory prevFactory_ = nullptr;
};

}  // namespace relayrig

// A real channel of either generation with real in-streams and the real
// parents collection, and nodes of the loopback test service on distinct
// loopback addresses (127.0.0.1 is the channel's own server, the others are
// peers or neighbour servers), so that address comparisons behave as between
// machines. The candidate pool records what the collection removes and hands
// out scripted restore candidates.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CQRXChannel.h"
#include "CQRXInStream.h"
#include "CQRXPeerParents.h"
#include "CTestService.h"
#include "EmptyCandidatePool.h"
#include "core/channel/TChannelParts.h"
#include "mox/CZVPChannel.h"
#include "mox/CZVPInStream.h"
#include "mox/CZVPPeerParents.h"

namespace parentsrig {

constexpr int64_t kChannel = 5151;
constexpr int kSubStreams = 4;
constexpr uint32_t kPayload = 32;

template <class Channel>
struct Gen;
template <>
struct Gen<CQRXChannel> {
    using G = QRXGeneration;
    using InStream = CQRXInStream;
    using Parents = CQRXPeerParents;
    static constexpr testsvc::Generation kGen = testsvc::Generation::QRX;
    static constexpr uint16_t kReq = 0x64, kAdd = 0x65, kDel = 0x66, kAck = 0x55, kGossip = 0x69;
};
template <>
struct Gen<CZVPChannel> {
    using G = ZVPGeneration;
    using InStream = CZVPInStream;
    using Parents = CZVPPeerParents;
    static constexpr testsvc::Generation kGen = testsvc::Generation::ZVP;
    static constexpr uint16_t kReq = 0x53, kAdd = 0x56, kDel = 0x57, kAck = 0x55, kGossip = 0x5A;
};

// The pool: records removals, answers restores with `restore`.
template <class G>
class RecordingPool : public EmptyCandidatePool<G> {
public:
    MoxResult RemoveCandidate(const MsgPeerRecord& r) override
    {
        std::lock_guard<std::mutex> g(mu);
        removed.push_back(r);
        return 0;
    }
    MoxResult GetCandidate(TInStream<G>&, std::vector<MsgPeerRecord>& out, int,
                           const std::vector<MsgPeerRecord>& excluded) override
    {
        std::lock_guard<std::mutex> g(mu);
        lastExcluded = excluded;
        ++asked;
        out = restore;
        return out.empty() ? EmptyCandidatePool<G>::kNone : 0;
    }
    bool WasRemoved(const MsgPeerRecord& r)
    {
        std::lock_guard<std::mutex> g(mu);
        for (const auto& x : removed)
            if (x.ipv4 == r.ipv4 && x.port == r.port) return true;
        return false;
    }
    std::mutex mu;
    std::vector<MsgPeerRecord> removed;
    std::vector<MsgPeerRecord> restore;
    std::vector<MsgPeerRecord> lastExcluded;
    int asked = 0;
};

struct Node {
    std::unique_ptr<testsvc::CTestService> svc;
    MsgPeerRecord rec;
};

// A node on `ip` holding `units` units of the channel; peerId 0 makes it a
// server record. Null svc when the address cannot be bound.
inline Node MakeNode(testsvc::Generation gen, const std::string& ip, int64_t peerId, uint32_t units)
{
    testsvc::ServiceConfig cfg;
    cfg.gen = gen;
    cfg.bindAddress = ip;
    cfg.channelId = kChannel;
    cfg.subStreams = kSubStreams;
    Node n;
    n.svc = std::make_unique<testsvc::CTestService>(cfg);
    if (n.svc->Start() != 0) {
        n.svc.reset();
        return n;
    }
    if (units > 0) n.svc->AddUnits(kChannel, units, kPayload);
    n.rec.ipv4 = ip;
    n.rec.port = n.svc->Port();
    n.rec.chid = kChannel;
    n.rec.peerId = peerId;
    return n;
}

// The channel with its in-streams, pool and collection.
template <class Channel>
struct Rig {
    using G = typename Gen<Channel>::G;
    using InStream = typename Gen<Channel>::InStream;
    using Parents = typename Gen<Channel>::Parents;

    // The channel's own server is `server`.
    void Build(const Node& server, bool startStreams = true)
    {
        ch = std::make_unique<Channel>();
        ch->SetChannelID(kChannel);
        ch->SetSid(1001);
        ch->SetSubStreamCount(kSubStreams);
        ch->SetInitialRequestSeq(kSubStreams + 1);
        ch->SetServer(server.rec.ipv4, "", server.rec.port);
        for (int i = 0; i < kSubStreams; ++i) {
            auto s = std::make_unique<InStream>(*ch, i);
            if (startStreams) s->Start();
            streams.push_back(s.get());
            ch->AddInStream(std::move(s));
        }
        TChannelParts<G> parts;
        auto p = std::make_unique<Parents>(*ch);
        parents = p.get();
        parts.parents = std::move(p);
        auto pl = std::make_unique<RecordingPool<G>>();
        pool = pl.get();
        parts.candidates = std::move(pl);
        ch->AttachParts(std::move(parts));
    }
    std::vector<TInStream<G>*> Streams(std::initializer_list<int> idx)
    {
        std::vector<TInStream<G>*> out;
        for (int i : idx) out.push_back(streams[static_cast<size_t>(i)]);
        return out;
    }
    std::vector<TInStream<G>*> AllStreams() { return Streams({0, 1, 2, 3}); }

    std::unique_ptr<Channel> ch;
    std::vector<InStream*> streams;
    Parents* parents = nullptr;
    RecordingPool<G>* pool = nullptr;
};

}  // namespace parentsrig

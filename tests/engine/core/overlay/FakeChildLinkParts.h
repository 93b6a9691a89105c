// Stand-ins for what a child link uses: its channel (the codec's channel,
// the service channel, the member channel and the link's own channel
// interface), a candidate pool that records the redirect query, and the
// collection that owns the link.
//
// The channel serves copies and its window from a real media queue of the
// generation; with fromList set it serves them from the `media` list and the
// fixed first..final window instead, and the owner fills a new child from its
// `fill` list. The channel keeps the uplink book (CorrectBandwidth) and the
// copies asked for; the owner records the link's calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../../FakeChannelOps.h"
#include "ChildQueueOf.h"
#include "EmptyCandidatePool.h"
#include "core/overlay/CProbeFillerGate.h"
#include "core/overlay/TChildLinkChannel.h"
#include "core/overlay/TChildLinkOwner.h"
#include "core/overlay/TOverlayUnit.h"
#include "core/overlay/TPeerChild.h"
#include "core/services/TEngineConfig.h"
#include "core/queue/TChildQueueCopy.h"
#include "core/wire/CMediaAttr.h"
#include "core/wire/MediaData.h"
#include "core/wire/TMemberChannel.h"
#include "core/wire/TPeerServiceChannel.h"
#include "core/wire/TStreamIndex.h"

namespace childtest {

// A unit of sequence number seq (video for even, audio for odd numbers; a
// key frame every 8), its payload bytes derived from seq.
template <class G>
TOverlayUnit<G>* MakeUnit(uint64_t seq, uint32_t payload = 8)
{
    using H = TOverlayUnit<G>;
    std::vector<unsigned char> bytes(payload);
    for (uint32_t i = 0; i < payload; ++i) bytes[i] = static_cast<unsigned char>(seq + i);
    TMediaData<G> rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.seq = static_cast<typename G::Seq>(seq);
    rec.typeSeq = static_cast<typename G::Seq>(seq / 2);
    rec.attr = seq % 8 == 0 ? CMediaAttr::kKeyFrame : 0;
    rec.payload.size = payload;
    rec.payload.data = bytes.data();
    H* h = new H(seq % 2 == 0 ? 1u : 2u, static_cast<unsigned int>(H::GetMediaDataLen(&rec)));
    if (H::SerializeMediaData(h->GetUnit()->data, h->GetUnit()->size, &rec) != 0 || h->FillFromUnit(0) != 0) {
        delete h;
        return nullptr;
    }
    return h;
}

// The redirect query of a bandwidth refusal, as the pool saw it.
struct RedirectQuery {
    int stream = 0;
    int64_t seq = 0;
    int queueTime = 0;
    bool excluded = false;
    int reason = 0;
    size_t failed = 0;
    int max = 0;
    int depth = 0;
};

// A pool whose redirect candidates the test names (empty by default; at most
// the number asked for go out).
template <class G>
class RedirectPool : public EmptyCandidatePool<G> {
public:
    using Seq = typename G::Seq;
    MoxResult GetCandidateEx(int stream, Seq seq, int qtime, const MsgPeerRecord* excluded,
                             std::vector<MsgPeerRecord>& out, int reason, const std::vector<MsgPeerRecord>& failed,
                             int max, int depth) override
    {
        std::lock_guard<std::mutex> g(mu);
        queries.push_back({stream, static_cast<int64_t>(seq), qtime, excluded != nullptr, reason, failed.size(), max,
                           depth});
        out = answer;
        if (max > 0 && out.size() > size_t(max)) out.resize(size_t(max));
        return 0;
    }
    std::mutex mu;
    std::vector<RedirectQuery> queries;
    std::vector<MsgPeerRecord> answer;
};

struct CopyCall {
    uint32_t mask;
    int64_t start;
    bool keyFrame;
};

template <class G>
class FakeChildChannel : public FakeChannelOps<G>,
                         public TPeerServiceChannel<G>,
                         public TChildLinkChannel<G>,
                         public TMemberChannel<G> {
public:
    using Seq = typename G::Seq;
    using Queue = typename ChildQueueOf<G>::Queue;
    using QSeq = typename ChildQueueOf<G>::QSeq;
    using Unit = TOverlayUnit<G>;

    // Codec's channel and the link's channel.
    int64_t GetChannelID() override { return this->chid; }
    uint8_t GetVersionByte() override { return this->version; }
    int GetSubStreamCount() override { return this->streams; }
    bool IsAudioOnly() override { return audioOnly.load(); }
    bool IsVideoOnly() override { return videoOnly.load(); }
    bool IsAlreadyStopped() override { return halted.load(); }
    bool IsStopped() override { return halted.load(); }
    uint32_t GetError() override { return error; }
    TMsgChannel<G>* GetLinkMsgChannel() override { return this; }
    int GetMinDepth() override { return minDepth.load(); }
    int GetChildTotalStreams() override { return childStreams.load(); }
    TCandidatePool<G>* GetCandidatePool() override { return hasPool ? &pool : nullptr; }
    void CorrectBandwidth(int n) override
    {
        booked.fetch_add(n);
        std::lock_guard<std::mutex> g(mu);
        corrections.push_back(n);
    }

    // Service channel.
    int64_t GetPeerId() override { return kOwnId; }
    bool HasParents() override { return hasParents; }
    bool HasChildren() override { return hasChildren; }
    bool IsParent(TPeerChildOps<G>& c) override { return parentIds.count(c.ChildState().requesterId) != 0; }
    bool IsChild(TPeerChildOps<G>& c) override { return childIds.count(c.ChildState().requesterId) != 0; }
    bool IsBWAvailable() override { return bwAvailable.load(); }
    int GetTotalAveSeqPerSec() override { return rate.load(); }
    MoxResult GetFirstSeq(Seq& s) override { return Edge(false, s); }
    MoxResult GetFinalSeq(Seq& s) override { return Edge(true, s); }
    // Units that the mask takes, from start on, in front of the send list
    // (the caller holds the child's lock).
    MoxResult CopyToChild(TPeerChildOps<G>& child, uint32_t mask, Seq start, bool fromKeyFrame) override
    {
        {
            std::lock_guard<std::mutex> g(mu);
            copies.push_back({mask, static_cast<int64_t>(start), fromKeyFrame});
        }
        auto* target = dynamic_cast<IQueueCopyTarget<Unit>*>(&child);
        if (target == nullptr) return 0xE0000007;
        if (fromList) {
            std::deque<Unit*>* list = target->GetSendList();
            for (auto it = media.rbegin(); it != media.rend(); ++it)
                if (*it >= static_cast<uint64_t>(start) &&
                    TStreamIndex<G>::IsMyStream(static_cast<Seq>(*it), mask, this->streams))
                    list->push_front(MakeUnit<G>(*it));
            return 0;
        }
        return TChildQueueCopy<Queue, Unit>::AddSubStreams(queue, *target, QSeq(start), mask, this->streams,
                                                            fromKeyFrame)
                   ? 0
                   : 0xE0000007;
    }
    uint32_t GetAvailQTime() override { return 2; }
    // Member gossip: what reached the channel, and from which link.
    void UpdateMember(const TMemberRecord<G>& r, TPeerLinkOps<G>* from) override
    {
        std::lock_guard<std::mutex> g(mu);
        gossip.push_back(r);
        gossipFrom.push_back(from);
    }
    std::string GetNetworkStatus() override { return "net-status"; }
    std::string GetChildsStatus() override { return childsStatus; }

    std::vector<int> Book()
    {
        std::lock_guard<std::mutex> g(mu);
        return corrections;
    }
    std::vector<CopyCall> Copies()
    {
        std::lock_guard<std::mutex> g(mu);
        return copies;
    }

    static constexpr int64_t kOwnId = 1001;
    Queue queue;
    bool fromList = false;
    std::vector<uint64_t> media;  // what CopyToChild copies from, with fromList
    Seq first = 100, final = 200;  // the window, with fromList
    RedirectPool<G> pool;
    bool hasPool = true;
    bool hasParents = true, hasChildren = true;
    std::set<int64_t> parentIds, childIds;
    std::atomic<bool> halted{false}, bwAvailable{true}, audioOnly{false}, videoOnly{false};
    std::atomic<int> rate{30};
    std::atomic<int> minDepth{128}, childStreams{0};
    std::atomic<int> booked{0};
    uint32_t error = 0;
    std::string childsStatus = "prgmid=5";
    std::mutex mu;
    std::vector<int> corrections;
    std::vector<CopyCall> copies;
    std::vector<TMemberRecord<G>> gossip;
    std::vector<TPeerLinkOps<G>*> gossipFrom;

private:
    MoxResult Edge(bool isFinal, Seq& out)
    {
        if (fromList) {
            out = isFinal ? final : first;
            return 0;
        }
        QSeq v = 0;
        const MoxResult rc = isFinal ? queue.GetFinalSeq(&v) : queue.GetFirstSeq(&v);
        if (rc == 0) out = static_cast<Seq>(v);
        return rc;
    }
};

// The collection's side: records the link's calls in order and fills a
// just-granted link as the collection does: from the channel's queue, or with
// the channel's fromList from the `fill` list.
template <class G>
class FakeChildOwner : public TChildLinkOwner<G> {
public:
    using Unit = TOverlayUnit<G>;
    using Link = TPeerChild<G>;
    explicit FakeChildOwner(FakeChildChannel<G>& ch) : ch_(ch) {}

    void AddPeer(Link*) override { Note("peer"); }
    void RemovePeer(Link*) override { Note("remove"); }
    void AddChild(Link*) override { Note("child"); }
    void FillNewChild(Link* link) override
    {
        Note("fill");
        if (ch_.fromList) {
            link->LockSendList();
            for (uint64_t s : fill)
                if (link->IsMyData(static_cast<typename G::Seq>(s))) link->GetSendList()->push_back(MakeUnit<G>(s));
            link->UnlockSendList();
        } else {
            using Queue = typename FakeChildChannel<G>::Queue;
            using QSeq = typename FakeChildChannel<G>::QSeq;
            TChildQueueCopy<Queue, Unit>::FillNewChild(ch_.queue, *link, QSeq(link->GetStartSeq()),
                                                       link->GetSubStreams(), ch_.streams,
                                                       link->IsKeyFrameRequested());
        }
        link->EndFill();
    }
    bool TakeFillerTurn(const std::string& address) override
    {
        return fillerGate.TakeNow<TEngineConfig<G>>(address);
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> g(mu_);
        return calls_;
    }
    bool Called(const std::string& what)
    {
        auto c = Calls();
        return std::find(c.begin(), c.end(), what) != c.end();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(mu_);
        calls_.clear();
    }

    std::vector<uint64_t> fill;  // with the channel's fromList
    CProbeFillerGate fillerGate;  // the real rule, as the collection keeps it

private:
    void Note(const char* what)
    {
        std::lock_guard<std::mutex> g(mu_);
        calls_.push_back(what);
    }
    FakeChildChannel<G>& ch_;
    std::mutex mu_;
    std::vector<std::string> calls_;
};

}  // namespace childtest

// Stand-ins for the children collection's tests and benchmark: a child link
// that records what the collection did to it (its state, clear flag and fill
// flags set by the test), and the collection's channel with a real media
// queue of the generation. No gtest here: the benchmark uses it too.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "CQRXMediaQueue.h"
#include "ChildQueueOf.h"
#include "MoxResult.h"
#include "core/overlay/TChildsHost.h"
#include "core/overlay/TChildLinkOwner.h"
#include "core/overlay/TPeer.h"
#include "core/queue/TChildQueueCopy.h"
#include "core/queue/TQueueUnit.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TStreamIndex.h"
#include "mox/CZVPMediaCQueue.h"

namespace childsrig {

// The channel: ids, wishes, sub-stream count and a real media queue.
template <class G>
class FakeChildsHost : public TChildsHost<G> {
public:
    using Unit = TOverlayUnit<G>;
    using Seq = typename G::Seq;
    using Queue = typename ChildQueueOf<G>::Queue;

    TMsgChannel<G>* GetLinkMsgChannel() override { return nullptr; }
    int64_t GetChannelID() override { return chid; }
    uint8_t GetVersionByte() override { return G::kVersion; }
    uint32_t GetError() override { return 0; }
    bool IsStopped() override { return false; }
    void CorrectBandwidth(int) override {}
    int GetSubStreamCount() override { return streams; }
    bool IsAudioOnly() override { return audioOnly.load(); }
    bool IsVideoOnly() override { return videoOnly.load(); }
    int GetMinDepth() override { return 128; }
    int GetChildTotalStreams() override { return 0; }
    TCandidatePool<G>* GetCandidatePool() override { return nullptr; }
    bool FillNewChild(IQueueCopyTarget<Unit>& link, Seq seq, uint32_t mask, bool keyFrame) override
    {
        fills.fetch_add(1);
        return TChildQueueCopy<Queue, Unit>::FillNewChild(queue, link, typename ChildQueueOf<G>::QSeq(seq), mask, streams,
                                                         keyFrame);
    }
    MoxResult GetNewestSeq(Seq& seq) override
    {
        typename ChildQueueOf<G>::QSeq v{};
        const MoxResult rc = queue.GetFinalSeq(&v);
        if (rc == mox::kOk) seq = static_cast<Seq>(v);
        return rc;
    }

    int64_t chid = 77;
    int streams = 4;
    std::atomic<bool> audioOnly{false};
    std::atomic<bool> videoOnly{false};
    std::atomic<int> fills{0};
    Queue queue;
};

// Links alive, over both generations.
inline std::atomic<int>& LinksAlive()
{
    static std::atomic<int> n{0};
    return n;
}
// What the next Start answers (0 by default).
inline std::atomic<MoxResult>& NextStartResult()
{
    static std::atomic<MoxResult> rc{0};
    return rc;
}

// A child link without threads: the test plays its server thread.
template <class G>
class FakeChildLink : public TPeer<G>, public IQueueCopyTarget<TOverlayUnit<G>> {
public:
    using Unit = TOverlayUnit<G>;
    using Seq = typename G::Seq;

    FakeChildLink(TChildLinkChannel<G>& channel, TChildLinkOwner<G>&) : ch_(channel) { LinksAlive().fetch_add(1); }
    ~FakeChildLink() override
    {
        if (fd_.load() >= 0) ::close(fd_.load());
        for (Unit* u : sent_) delete u;
        LinksAlive().fetch_sub(1);
    }

    // The link owns the descriptor from here, also on failure.
    MoxResult Start(int fd)
    {
        fd_ = fd;
        return NextStartResult().load();
    }
    void Stop(int reason)
    {
        std::lock_guard<std::mutex> g(recLock_);
        stops_.push_back(reason);
    }
    int GetState() const { return state.load(); }
    bool IsClear() const { return clear.load(); }
    bool IsSocketValid() { return socketValid.load(); }
    bool IsMyData(Seq seq) { return TStreamIndex<G>::IsMyStream(seq, mask.load(), ch_.GetSubStreamCount()); }
    bool AddData(std::unique_ptr<Unit> unit)
    {
        if (refuse.load()) return false;
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        sent_.push_back(unit.release());
        return true;
    }
    MoxResult AddMsg(const TMsgHeader<G>& hdr, const unsigned char*, uint32_t len)
    {
        std::lock_guard<std::mutex> g(recLock_);
        msgs_.push_back({hdr.Type(), len});
        return mox::kOk;
    }
    bool IsFillPending() const { return fillPending.load(); }
    bool IsKeyFrameRequested() const { return keyFrame.load(); }
    Seq GetStartSeq() const { return start.load(); }
    uint32_t GetSubStreams() { return mask.load(); }
    void EndFill()
    {
        keyFrame = false;
        fillPending = false;
        endFills.fetch_add(1);
    }
    uint32_t GetCurBandwidth() const { return curBw.load(); }
    uint32_t GetTotalSent() const { return totalSent.load(); }
    bool IsAudioOnly() { return audioOnly.load(); }
    bool IsVideoOnly() { return videoOnly.load(); }

    void LockSendList() override { dataLock_.lock(); }
    void UnlockSendList() override { dataLock_.unlock(); }
    std::deque<Unit*>* GetSendList() override { return &sent_; }
    uint32_t GetSendLimit() override { return 102400; }

    // ---- what the test reads ----
    // Sequence numbers of the units queued so far, in order; the units stay.
    std::vector<int64_t> Seqs()
    {
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        std::vector<int64_t> v;
        for (const Unit* u : sent_) v.push_back(static_cast<int64_t>(TQueueUnit<G>::GetSeq(u)));
        return v;
    }
    // Takes the queued units (the send loop's part).
    std::vector<std::unique_ptr<Unit>> Drain()
    {
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        std::vector<std::unique_ptr<Unit>> out;
        for (Unit* u : sent_) out.emplace_back(u);
        sent_.clear();
        return out;
    }
    std::vector<int> Stops()
    {
        std::lock_guard<std::mutex> g(recLock_);
        return stops_;
    }
    struct Msg {
        uint16_t type;
        uint32_t len;
    };
    std::vector<Msg> Msgs()
    {
        std::lock_guard<std::mutex> g(recLock_);
        return msgs_;
    }
    int Fd() const { return fd_.load(); }

    std::atomic<int> state{0};
    std::atomic<bool> clear{true};
    std::atomic<bool> socketValid{true};
    std::atomic<bool> fillPending{true};
    std::atomic<bool> keyFrame{false};
    std::atomic<Seq> start{0};
    std::atomic<uint32_t> mask{0};
    std::atomic<uint32_t> curBw{0};
    std::atomic<uint32_t> totalSent{0};
    std::atomic<bool> audioOnly{false};
    std::atomic<bool> videoOnly{false};
    std::atomic<bool> refuse{false};
    std::atomic<int> endFills{0};

private:
    TChildLinkChannel<G>& ch_;
    std::atomic<int> fd_{-1};  // set by Start after the link is listed
    std::recursive_mutex dataLock_;
    std::deque<Unit*> sent_;
    std::mutex recLock_;
    std::vector<int> stops_;
    std::vector<Msg> msgs_;
};

}  // namespace childsrig

// Stand-ins for what a parent link uses of its channel: the codec's channel
// (FakeChannelOps), the service channel, the link's own channel interface and
// the in-streams' host, with a candidate pool that keeps the bandwidth book.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "../../FakeChannelOps.h"
#include "EmptyCandidatePool.h"
#include "core/overlay/TCandidatePool.h"
#include "core/overlay/TInStreamHost.h"
#include "core/overlay/TParentLinkChannel.h"
#include "core/wire/TPeerServiceChannel.h"

// The pool's bandwidth book, as the link charges and credits it.
template <class G>
class BookPool : public EmptyCandidatePool<G> {
public:
    using Seq = typename G::Seq;
    MoxResult GetCandidatesEx(std::vector<MsgPeerRecord>&, Seq&, int) override { return 0; }
    MoxResult GetCandidateEx(int, Seq, int, const MsgPeerRecord*, std::vector<MsgPeerRecord>&, int,
                             const std::vector<MsgPeerRecord>&, int, int) override
    {
        return 0;
    }
    void CalibrateBW(const MsgPeerRecord&, int32_t delta) override
    {
        std::lock_guard<std::mutex> g(mu);
        deltas.push_back(delta);
    }
    uint32_t GetCurAveBW(const MsgPeerRecord&) override { return curAveBW; }

    int Sum()
    {
        std::lock_guard<std::mutex> g(mu);
        int s = 0;
        for (int d : deltas) s += d;
        return s;
    }
    std::mutex mu;
    std::vector<int32_t> deltas;
    uint32_t curAveBW = 0xFFFFFFFFu;
};

template <class G>
class FakeParentChannel : public FakeChannelOps<G>,
                          public TPeerServiceChannel<G>,
                          public TParentLinkChannel<G>,
                          public TInStreamHost<G> {
public:
    using Seq = typename G::Seq;
    // Codec and service channel.
    int GetSubStreamCount() override { return this->streams; }
    typename G::Seq GetLeadingSeq() override { return 0; }
    bool IsAudioOnly() override { return audioOnly.load(); }
    bool IsVideoOnly() override { return videoOnly.load(); }
    int64_t GetPeerId() override { return 1001; }
    bool HasParents() override { return true; }
    bool HasChildren() override { return false; }
    bool IsParent(TPeerChildOps<G>&) override { return false; }
    bool IsChild(TPeerChildOps<G>&) override { return false; }
    bool IsBWAvailable() override { return false; }
    int GetTotalAveSeqPerSec() override { return 30; }
    MoxResult GetFirstSeq(Seq&) override { return 1; }
    MoxResult GetFinalSeq(Seq&) override { return 1; }
    void CorrectBandwidth(int) override {}
    MoxResult CopyToChild(TPeerChildOps<G>&, uint32_t, Seq, bool) override { return 1; }
    uint32_t GetAvailQTime() override { return 2; }
    std::string GetNetworkStatus() override { return ""; }
    std::string GetChildsStatus() override { return ""; }
    // Parent link.
    TMsgChannel<G>* GetLinkMsgChannel() override { return this; }
    int64_t GetOwnPeerId() override { return 1001; }
    MsgPeerRecord GetServerPeer() override { return server; }
    float GetMinBW() override { return 100.0f; }
    double GetChannelKbps() override { return 800.0; }
    uint64_t GetOpenTick() override { return 0; }
    uint32_t GetError() override { return error; }
    bool MayTakeRestored(int) override { return mayTake; }
    void SetSockTimeout(CMoxSocket& s, int) override
    {
        s.m_nSendTimeout = s.m_nRecvTimeout = s.m_nConnTimeout = sockTimeoutMs;
    }
    int64_t GetQueueTimeGap() override { return 0; }
    bool IsItTooLate() override { return false; }
    bool IsHoldOn() override { return false; }
    // Asked by a server link's monitor at every notice check: the count shows
    // a test that the check ran.
    int GetChildTotalStreams() override
    {
        noticeChecks.fetch_add(1);
        return childStreams.load();
    }
    TCandidatePool<G>* GetCandidatePool() override { return &pool; }
    // In-stream host.
    MoxResult RestoreChannel(TInStream<G>&, int, const std::vector<MsgPeerRecord>&) override { return 0; }

    MsgPeerRecord server;
    uint32_t error = 0;
    bool mayTake = true;
    uint32_t sockTimeoutMs = 3000;  // what the handshake sets on the link's socket
    BookPool<G> pool;
    std::atomic<bool> audioOnly{false}, videoOnly{false};
    std::atomic<int> childStreams{0};
    std::atomic<int> noticeChecks{0};
};


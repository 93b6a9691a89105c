// A channel as the candidate pool reads it (TCandidatePoolHost), with fields
// a test sets, and the codec's channel that the probes' headers carry. Safe
// to read from the pool's threads while the test changes the fields.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "FakeProbeChannel.h"
#include "core/overlay/TCandidatePoolHost.h"

// Answers a candidate pool's questions about its channel from fields that a test fills in, so the
// pool can be steered without a real channel. Switches and numbers that change during a run are
// atomics, loaded on each call. Peer records and lists are copied out or searched under lock, and
// a test that changes them while the pool's threads run has to hold the same lock. The channel id
// is read from probeChannel, the object that GetMsgChannel also hands out, so the pool and the
// message headers see one id.
template <class G>
struct FakePoolHost : TCandidatePoolHost<G> {
    using Seq = typename G::Seq;
    int64_t GetChannelID() override { return probeChannel.chid.load(); }
    int GetSubStreamCount() override { return subStreams; }
    MsgPeerRecord GetServerPeer() override
    {
        std::lock_guard<std::mutex> g(lock);
        return server;
    }
    MsgPeerRecord GetOwnPeer() override
    {
        std::lock_guard<std::mutex> g(lock);
        return own;
    }
    bool IsNoP2P() override { return noP2P.load(); }
    float GetMinBW() override { return minBW.load(); }
    bool IsOpenCompleted() override { return opened.load(); }
    int GetTotalAveSeqPerSec() override { return rate.load(); }
    // The value is stored in s even when the call fails: with myFinal at its initial 0 the caller
    // gets s = 0 and an error code, while a test that stores 500 gets s = 500 and success.
    MoxResult GetFinalSeq(Seq& s) override
    {
        s = myFinal.load();
        return s > 0 ? 0u : 0xE0000007u;
    }
    // Read independently of myFinal, with nothing here keeping the two in order, so a test that
    // wants a plausible range must set both.
    MoxResult GetFirstSeq(Seq& s) override
    {
        s = myFirst.load();
        return s > 0 ? 0u : 0xE0000007u;
    }
    bool IsHoldOn() override { return holdOn.load(); }
    Seq GetInitialRequestSeq() override { return 0; }
    bool IsAllServerConnected() override { return allServer.load(); }
    TMsgChannel<G>* GetMsgChannel() override { return &probeChannel; }
    bool IsAudioOnly() override { return audioOnly.load(); }
    int GetNetworkMode() override { return netMode.load(); }
    bool IsItTooLate() override { return tooLate.load(); }
    int GetAvailQTime() override { return availQTime.load(); }
    int GetMaxDepth() override { return maxDepth.load(); }
    bool IsChild(const MsgPeerRecord& peer) override
    {
        std::lock_guard<std::mutex> g(lock);
        for (const MsgPeerRecord& c : children)
            if (c.IsEqual(peer)) return true;
        return false;
    }
    std::vector<MsgPeerRecord> GetConnectedParents() override
    {
        // The list is returned by value, so the caller can walk it after the lock is released.
        std::lock_guard<std::mutex> g(lock);
        return connectedParents;
    }
    int GetOwnISPIndex() override { return ownIsp.load(); }

    // Static, so that the initialisers of server and own can call it. The default chid of 77
    // equals the starting id of probeChannel, which puts a record made without one on this host's
    // channel.
    static MsgPeerRecord Peer(const char* ip, int64_t id, uint16_t port, int64_t chid = 77)
    {
        MsgPeerRecord p;
        p.ipv4 = ip;
        p.peerId = id;
        p.port = port;
        p.chid = chid;
        return p;
    }

    std::mutex lock;  // server, own, children, connectedParents
    int subStreams = 4;
    MsgPeerRecord server = Peer("127.0.0.1", 0, 9000);
    MsgPeerRecord own = Peer("127.0.9.9", 1001, 7000);
    std::atomic<bool> noP2P{false};
    std::atomic<float> minBW{232.0f};
    std::atomic<bool> opened{false};
    std::atomic<bool> holdOn{false};
    std::atomic<int> rate{30};
    std::atomic<Seq> myFinal{0};
    std::atomic<Seq> myFirst{0};
    std::atomic<bool> allServer{true};
    std::atomic<bool> audioOnly{false};
    std::atomic<int> netMode{0};
    std::atomic<bool> tooLate{false};
    std::atomic<int> availQTime{0};
    std::atomic<int> maxDepth{0};
    std::atomic<int> ownIsp{0};
    std::vector<MsgPeerRecord> children;          // under lock
    std::vector<MsgPeerRecord> connectedParents;  // under lock
    FakeProbeChannel<G> probeChannel;
};

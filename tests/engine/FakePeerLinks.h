// Stand-ins for a serving peer's child link, a receiving peer's parent link
// and a channel's candidates, as every message that takes one as its
// argument sees them. They record what the messages did to them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/wire/MsgPeerRecord.h"
#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TPeerCandidatesOps.h"
#include "core/wire/TPeerChildOps.h"
#include "core/wire/TPeerParentOps.h"
#include "core/wire/TStreamIndex.h"

// Lets a test drive peer messages without real links: the getters answer from public fields the
// test sets first, and the calls that act on a link leave their arguments in other fields for the
// test to read afterwards. The child link carries the most behaviour, since its sub-stream mask,
// send list and counters are shared between LockStreams, UnlockStreams and FilterData under one
// recursive mutex. The parent link keeps just the latest state and stop reason. The candidates
// hand out a prepared member list and collect the peers they are given, with result codes the test
// can preset.
template <class G>
class FakeChildLink : public TPeerChildOps<G> {
public:
    using Seq = typename G::Seq;
    bool IsAlreadyStopped() override { return stopped; }
    std::string GetString() override { return "child"; }
    bool GetRemoteAddress(std::string& a) override
    {
        // The argument is overwritten even when remote is empty and the answer is false.
        a = remote;
        return !remote.empty();
    }
    TChildLinkState<G>& ChildState() override { return st; }
    bool IsAudioOnly() override { return audioOnly; }
    bool IsVideoOnly() override { return videoOnly; }
    uint8_t GetLastDepth() override { return lastDepth; }
    void LockStreams() override
    {
        // The mutex is taken before the counter moves, so locked is changed only by the thread
        // holding it and is back at 0 once each lock has its unlock.
        mu.lock();
        ++locked;
    }
    void UnlockStreams() override
    {
        // The mask is noted while the mutex is still held, so the entry is the value this lock
        // holder left behind and not one that a later holder wrote.
        maskAtUnlock.push_back(st.subStreams);
        --locked;
        mu.unlock();
    }
    void FilterData() override
    {
        // The mutex is recursive because a caller may filter between LockStreams and
        // UnlockStreams; a plain mutex would deadlock there.
        std::lock_guard<std::recursive_mutex> g(mu);
        ++filtered;
        std::vector<Seq> keep;
        // Units outside the current mask are dropped and the rest keep their order, so the mask
        // has to be updated before the filter runs.
        for (Seq s : sendList)
            if (TStreamIndex<G>::IsMyStream(s, st.subStreams, streams)) keep.push_back(s);
        sendList.swap(keep);
    }
    void Stop(int reason) override { stops.push_back(reason); }

    TChildLinkState<G> st;
    bool stopped = false, audioOnly = false, videoOnly = false;
    uint8_t lastDepth = 0;
    std::string remote = "10.1.2.3";
    std::recursive_mutex mu;
    int locked = 0, filtered = 0, streams = 4;
    std::vector<Seq> sendList;
    std::vector<int> stops;
    std::vector<uint32_t> maskAtUnlock;  // the mask as each UnlockStreams found it
};

template <class G>
class FakeParentLink : public TPeerParentOps<G> {
public:
    bool IsAlreadyStopped() override { return stopped; }
    std::string GetString() override { return "parent"; }
    bool GetRemoteAddress(std::string& a) override
    {
        a = remote;
        return !remote.empty();
    }
    MsgParentLinkState& ParentState() override { return st; }
    uint32_t GetSubStreams() override { return subStreams; }
    typename G::Seq GetReqSeqNum() override { return reqSeq; }
    bool IsNeighborServer() override { return neighbor; }
    int64_t GetPeerChannelID() override { return peerChid; }
    uint32_t GetStopReason() override { return reasonToSend; }
    // While failedIpv4 is empty, a record without an IPv4 text counts as a match.
    bool FindFailedPeer(const MsgPeerRecord& p) override { return p.ipv4 == failedIpv4; }
    void SetState(int s) override { state = s; }
    void Stop(int r) override { stopReason = r; }

    MsgParentLinkState st;
    bool stopped = false, neighbor = false;
    std::string remote = "10.1.2.4";
    uint32_t subStreams = 0x5;
    typename G::Seq reqSeq = 1234;
    int64_t peerChid = 77;
    uint32_t reasonToSend = 5;  // what VIEWER_STOP sends when the link closes
    std::string failedIpv4;
    int state = 0, stopReason = 0;
};

template <class G>
class FakeCandidates : public TPeerCandidatesOps<G> {
public:
    bool IsAlreadyStopped() override { return stopped; }
    // Single candidates are appended; a list replaces what was added.
    MoxResult AddCandidate(const MsgPeerRecord& p) override
    {
        added.push_back(p);
        return addResult;
    }
    void GetMemberList(std::vector<TMemberRecord<G>>& out) override { out = members; }
    MoxResult AddCandidates(const std::vector<MsgPeerRecord>& peers) override
    {
        ++addCalls;
        // The list is stored whatever addRc says, so a test can preset a failure and still see
        // what was offered.
        added = peers;
        return addRc;
    }
    bool stopped = false;
    MoxResult addResult = 0;
    std::vector<TMemberRecord<G>> members;
    std::vector<MsgPeerRecord> added;
    int addCalls = 0;
    MoxResult addRc = 0;
};

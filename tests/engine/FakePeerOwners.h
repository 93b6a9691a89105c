// Stand-ins for the channel, peer links, candidates and channel-list sink as
// the peer, member and directory messages see them. They record every call
// so that tests can check the bandwidth book, copies and relays.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FakeMsgOwner.h"
#include "PeerMsgTypes.h"
#include "TChannelListSink.h"
#include "TDirectoryChannel.h"
#include "TMemberChannel.h"
#include "TPeerCandidatesOps.h"
#include "TPeerChildOps.h"
#include "TPeerParentOps.h"
#include "TPeerServiceChannel.h"
#include "TStreamIndex.h"

template <class G>
class FakeChildLink : public TPeerChildOps<G> {
public:
    using Seq = typename G::Seq;
    bool IsAlreadyStopped() override { return stopped; }
    std::string GetString() override { return "child"; }
    bool GetRemoteAddress(std::string& a) override
    {
        a = remote;
        return !remote.empty();
    }
    TChildLinkState<G>& ChildState() override { return st; }
    bool IsAudioOnly() override { return audioOnly; }
    bool IsVideoOnly() override { return videoOnly; }
    uint8_t GetLastDepth() override { return lastDepth; }
    void LockStreams() override
    {
        mu.lock();
        ++locked;
    }
    void UnlockStreams() override
    {
        --locked;
        mu.unlock();
    }
    void FilterData() override
    {
        std::lock_guard<std::recursive_mutex> g(mu);
        ++filtered;
        std::vector<Seq> keep;
        for (Seq s : sendList)
            if (TStreamIndex<G>::IsMyStream(s, st.subStreams, streams)) keep.push_back(s);
        sendList.swap(keep);
    }

    TChildLinkState<G> st;
    bool stopped = false, audioOnly = false, videoOnly = false;
    uint8_t lastDepth = 0;
    std::string remote = "10.1.2.3";
    std::recursive_mutex mu;
    int locked = 0, filtered = 0, streams = 4;
    std::vector<Seq> sendList;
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
    void SetState(int s) override { state = s; }
    void Stop(int r) override { stopReason = r; }

    MsgParentLinkState st;
    bool stopped = false, neighbor = false;
    std::string remote = "10.1.2.4";
    uint32_t subStreams = 0x5;
    typename G::Seq reqSeq = 1234;
    int64_t peerChid = 77;
    int state = 0, stopReason = 0;
};

template <class G>
class FakePeerChannel : public FakeChannel<G>,
                        public TPeerServiceChannel<G>,
                        public TMemberChannel<G>,
                        public TDirectoryChannel<G> {
public:
    using Seq = typename G::Seq;
    using NoticeTime = typename TDirectoryChannel<G>::NoticeTime;
    struct Copy {
        uint32_t mask;
        Seq start;
        bool keyFrame;
    };
    struct Notice {
        NoticeTime ts;
        uint32_t code;
        std::string text;
    };

    int64_t GetPeerId() override { return sid; }
    bool HasParents() override { return hasParents; }
    bool HasChildren() override { return hasChildren; }
    bool IsParent(TPeerChildOps<G>&) override { return isParent; }
    bool IsChild(TPeerChildOps<G>&) override { return isChild; }
    bool IsBWAvailable() override { return bwAvailable; }
    int GetTotalAveSeqPerSec() override { return rate; }
    MoxResult GetFirstSeq(Seq& s) override
    {
        s = first;
        return queueRc;
    }
    MoxResult GetFinalSeq(Seq& s) override
    {
        s = newest;
        return queueRc;
    }
    void CorrectBandwidth(int n) override
    {
        std::lock_guard<std::mutex> g(mu);
        book += n;
        corrections.push_back(n);
    }
    // Copies the queue's units (first..newest) of the mask's sub-streams from start on.
    MoxResult CopyToChild(TPeerChildOps<G>& child, uint32_t mask, Seq start, bool keyFrame) override
    {
        copies.push_back({mask, start, keyFrame});
        if (auto* fc = dynamic_cast<FakeChildLink<G>*>(&child))
            for (Seq s = start < first ? first : start; s <= newest; ++s)
                if (TStreamIndex<G>::IsMyStream(s, mask, this->streams)) fc->sendList.push_back(s);
        return mox::kOk;
    }
    uint32_t GetAvailQTime() override { return qtime; }
    std::string GetNetworkStatus() override { return "net-status"; }
    std::string GetChildsStatus() override { return "children-status"; }

    void UpdateMember(const TMemberRecord<G>& r, TPeerLinkOps<G>* from) override
    {
        std::lock_guard<std::mutex> g(mu);
        updates.push_back(r);
        updateFrom.push_back(from);
    }

    int64_t GetParentChannelID() override { return parentChid; }
    int64_t GetRootChannelID() override { return rootChid; }
    NoticeTime GetLastNoticeTime() override { return lastNotice; }
    void SysNotify(NoticeTime ts, uint32_t code, const std::string& text) override
    {
        lastNotice = ts;
        notices.push_back({ts, code, text});
    }
    void BroadcastMsg(const unsigned char* h, size_t hl, const unsigned char* b, size_t bl) override
    {
        std::vector<uint8_t> m(h, h + hl);
        m.insert(m.end(), b, b + bl);
        broadcasts.push_back(m);
    }
    void SetOwnIPv4(const std::string& t) override { ownV4 = t; }
    void SetOwnIPv6(const std::string& t) override { ownV6 = t; }
    std::string GetOwnIPv4() override { return ownV4; }
    std::string GetOwnIPv6() override { return ownV6; }
    void GetNotifyState(TPeerNotifyState<G>& s) override { s = notify; }

    std::mutex mu;
    int64_t sid = 0x1122334455LL;
    bool hasParents = true, hasChildren = true, isParent = false, isChild = false, bwAvailable = true;
    int rate = 30;
    Seq first = 1000, newest = 1500;
    MoxResult queueRc = 0;
    int book = 0;
    std::vector<int> corrections;
    std::vector<Copy> copies;
    uint32_t qtime = 3;
    std::vector<TMemberRecord<G>> updates;
    std::vector<TPeerLinkOps<G>*> updateFrom;
    int64_t parentChid = 7, rootChid = 3;
    NoticeTime lastNotice = 0;
    std::vector<Notice> notices;
    std::vector<std::vector<uint8_t>> broadcasts;
    std::string ownV4, ownV6;
    TPeerNotifyState<G> notify;
};

template <class G>
class FakeCandidates : public TPeerCandidatesOps<G> {
public:
    bool IsAlreadyStopped() override { return stopped; }
    void GetMemberList(std::vector<TMemberRecord<G>>& out) override { out = members; }
    MoxResult AddCandidates(const std::vector<TPeerRecord<G>>& peers) override
    {
        ++addCalls;
        added = peers;
        return addRc;
    }
    bool stopped = false;
    std::vector<TMemberRecord<G>> members;
    std::vector<TPeerRecord<G>> added;
    int addCalls = 0;
    MoxResult addRc = 0;
};

// Builds a "light channel" per entry, as the channel-list caller does.
template <class G>
class FakeChannelSink : public TChannelListSink<G> {
public:
    struct Light {
        MsgChannelEntry entry;
    };
    MoxResult AddChannel(const MsgChannelEntry& e) override
    {
        channels.push_back(Light{e});
        return mox::kOk;
    }
    std::vector<Light> channels;
};

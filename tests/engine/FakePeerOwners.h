// Stand-ins for the channel and channel-list sink as the peer, member and
// directory messages see them (the peer links and candidates are
// FakePeerLinks.h's). They record every call so that tests can check the
// bandwidth book, copies and relays.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "FakeMsgOwner.h"
#include "FakePeerLinks.h"
#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TChannelListSink.h"
#include "core/wire/TDirectoryChannel.h"
#include "core/wire/TMemberChannel.h"
#include "core/wire/TPeerServiceChannel.h"
#include "core/wire/TStreamIndex.h"

// Answers a message's questions about the channel from fields the test sets beforehand, and keeps
// what the message did in containers the test reads afterwards. CopyToChild works together with
// FakeChildLink: the request is recorded here, while the chosen units land in the link's sendList,
// where FilterData can later thin them. The bandwidth book, member updates, notices and broadcasts
// change under one mutex, so messages may reach them from several threads. The copies and the
// plain settings are outside that mutex. The channel-list sink is independent of all this and
// keeps its entries in order of arrival.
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
        // The number is written even when queueRc reports a failure, so a caller has to go by the
        // result and not by the value.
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
        // The book is the running sum of the corrections: +30 followed by -30 leaves it at 0 with
        // two entries in corrections, which tells a returned booking from one that was not made.
        book += n;
        corrections.push_back(n);
    }
    // Copies the queue's units (first..newest) of the mask's sub-streams from start on.
    MoxResult CopyToChild(TPeerChildOps<G>& child, uint32_t mask, Seq start, bool keyFrame) override
    {
        // Recorded before the link's type is known, so the request shows up even for a child that
        // is not a FakeChildLink and receives no units.
        copies.push_back({mask, start, keyFrame});
        // A start below the queue is raised to first: with 1000..1500 queued, 900 begins at 1000,
        // 1500 offers one unit and 1501 none. The mask then picks among them. The link's mutex is
        // not taken here, so a test with several threads needs LockStreams around the call.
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
        // Both vectors grow under the same lock, so updateFrom[i] is the link that delivered
        // updates[i]. The pointers are borrowed and may outlive their links.
        updates.push_back(r);
        updateFrom.push_back(from);
    }

    int64_t GetParentChannelID() override { return parentChid; }
    int64_t GetRootChannelID() override { return rootChid; }
    NoticeTime GetLastNoticeTime() override
    {
        std::lock_guard<std::mutex> g(mu);
        return lastNotice;
    }
    bool SysNotify(NoticeTime ts, uint32_t code, const std::string& text) override
    {
        std::lock_guard<std::mutex> g(mu);
        // Only a strictly newer time passes, so a notice arriving a second time by another route
        // gives false and is not recorded again. With lastNotice at its initial 0, a time of 0 is
        // refused too.
        if (!(ts > lastNotice)) return false;
        lastNotice = ts;
        notices.push_back({ts, code, text});
        return true;
    }
    void BroadcastMsg(const unsigned char* h, size_t hl, const unsigned char* b, size_t bl) override
    {
        // Header and body are joined into one buffer, as they would follow each other in the
        // message, and the bytes are copied because the caller's pointers need not outlive the
        // call.
        std::vector<uint8_t> m(h, h + hl);
        m.insert(m.end(), b, b + bl);
        std::lock_guard<std::mutex> g(mu);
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

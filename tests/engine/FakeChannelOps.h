// Stand-ins for the channel, caster, children, user information and network
// capacity as the channel and admission messages see them (the peer links and
// candidates are FakePeerLinks.h's). Each records what the messages did to it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FakeMsgOwner.h"
#include "FakePeerLinks.h"
#include "MoxBin.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgCaster.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TMsgChildren.h"
#include "core/wire/TMsgNetCapacity.h"
#include "core/wire/TMsgUserInfo.h"

// Plays the channel and its collaborators from plain public fields: a test sets the results, runs
// a message against FakeChannelOps, then reads the logs and last values. The channel fake holds
// its user, caster, children and candidates by value and hands out pointers into itself, so those
// pointers last only as long as it does. FakeNetCapacity stands alone and is not reached through
// the channel. GoldenBytes builds byte buffers to feed in or compare with. Nothing here takes a
// lock.
template <class G>
class FakeUserInfo : public TMsgUserInfo<G> {
public:
    MoxResult UpdateAuthData(int mode, _BIN* out) override
    {
        modes.push_back(mode);
        // The mode is already logged here, so failed calls count in modes too; out stays
        // untouched.
        if (rc != 0) return rc;
        // With auth empty the call still returns 0 but writes nothing, so the caller keeps
        // whatever out held before.
        if (!auth.empty()) BINSet(out, auth.data(), static_cast<uint32_t>(auth.size()));
        return 0;
    }
    std::string auth;
    MoxResult rc = 0;
    std::vector<int> modes;
};

template <class G>
class FakeCaster : public TMsgCaster<G> {
public:
    void GetBroadcastInfo(uint32_t* s, std::string* text) override
    {
        *s = seq;
        *text = settings;
    }
    MoxResult Open(const char* host, const char* ipv6, uint16_t port) override
    {
        // A null ipv6 is logged as "-": host "h" and port 80 give "h|-|80", while an empty ipv6
        // gives "h||80". host has no such check and must not be null.
        opens.push_back(std::string(host) + "|" + (ipv6 ? ipv6 : "-") + "|" + std::to_string(port));
        return openResults.empty() ? 0 : Next();
    }
    // Takes the oldest scripted result. The list must not be empty, which Open checks first; once
    // it runs out, Open returns 0.
    MoxResult Next()
    {
        MoxResult r = openResults.front();
        openResults.erase(openResults.begin());
        return r;
    }
    uint32_t seq = 0;
    std::string settings;
    std::vector<std::string> opens;
    std::vector<MoxResult> openResults;
};

template <class G>
class FakeChildren : public TMsgChildren<G> {
public:
    void BroadcastMsg(const TMsgHeader<G>& hdr, const unsigned char* body, uint32_t len) override
    {
        // Header and body are copied into one buffer, so the entry outlives the caller's memory
        // and the body starts at offset sizeof(hdr.raw).
        std::vector<unsigned char> m(hdr.raw, hdr.raw + sizeof(hdr.raw));
        m.insert(m.end(), body, body + len);
        sent.push_back(std::move(m));
    }
    std::vector<std::vector<unsigned char>> sent;
};

template <class G>
class FakeNetCapacity : public TMsgNetCapacity<G> {
public:
    void SetISPInfo(const char* n, int c) override
    {
        ispName = n;
        ispCode = c;
        ++ispCalls;
    }
    void SetExtIPv4(const char* t) override { v4 = t; }
    void SetExtIPv6(const char* t) override { v6 = t; }
    std::string ispName, v4, v6;
    // Starts at -1 so that a reported code of 0 can be told from no report.
    int ispCode = -1;
    int ispCalls = 0;
};

template <class G>
class FakeChannelOps : public TMsgChannelOps<G> {
public:
    // TMsgChannel
    int64_t GetChannelID() override { return chid; }
    uint8_t GetVersionByte() override { return version; }
    // Hands out the current value, then advances; after 255 it wraps to 0. GetMessageCounter reads
    // the same counter without advancing it.
    uint8_t TakeMessageCounter() override { return counter++; }
    int GetSubStreamCount() override { return streams; }
    bool IsAudioOnly() override { return false; }
    bool IsVideoOnly() override { return false; }
    bool IsOpenCompleted() override { return openCompleted; }
    bool IsAlreadyStopped() override { return stopped; }

    // TMsgChannelOps
    void Alert(uint32_t code, bool force) override
    {
        alerts.push_back(code);
        alertForced = force;
    }
    // The four stop calls share one list so their relative order can be checked: BlockBR followed
    // by BRStopEx(7) leaves "block", "stopex:7".
    void BRStop() override { orders.push_back("stop"); }
    void BlockBR() override { orders.push_back("block"); }
    void TerminateBR() override { orders.push_back("terminate"); }
    void BRStopEx(uint32_t code) override { orders.push_back("stopex:" + std::to_string(code)); }
    int64_t GetParentChannelID() override { return parent; }
    int64_t GetRootChannelID() override { return root; }
    void SetRootChannelID(int64_t id) override { root = id; }
    int64_t GetSid() override { return sid; }
    void ApplyChannelDescription(MsgChannelDescription&& d) override
    {
        // The three ids are overwritten on each call, whereas the strings below change only when
        // their flag is set. A set flag with an empty string does clear the field.
        parent = d.parent;
        root = d.root;
        sid = d.sid;
        if (d.setIpv4) ipv4 = d.ipv4;
        if (d.setIpv6) ipv6 = d.ipv6;
        if (d.setExtdata) extdata = d.extdata;
        record = std::move(d.record);  // the old record and its media types go as a whole
        ++descriptions;
    }
    void GetChannelDescription(MsgChannelRecord* rec, std::string* ext) override
    {
        *rec = record;
        *ext = extdata;
    }
    std::string GetPassword() override { return password; }
    TMsgUserInfo<G>* GetMsgUserInfo() override { return hasUser ? &user : nullptr; }
    bool TakeBroadcastInfoSeq(uint32_t seq) override
    {
        // Only a strictly higher number is accepted: after 5, another 5 or a 4 is refused and 6
        // passes. As lastInfoSeq starts at 0, a sequence of 0 is refused from the start.
        if (seq <= lastInfoSeq) return false;
        lastInfoSeq = seq;
        return true;
    }
    void UpdateChannelInfo(const std::string& s) override { settings.push_back(s); }
    TMsgChildren<G>* GetMsgChildren() override { return hasChildren ? &children : nullptr; }
    TMsgCaster<G>* GetMsgCaster() override { return hasCaster ? &caster : nullptr; }
    TPeerCandidatesOps<G>* GetMsgCandidates() override { return &candidates; }
    uint32_t GetPeerUpBW() override { return upBW; }
    int64_t GetViewerAttribute() override { return attribute; }
    uint16_t BindListener(bool v6) override
    {
        bindAsked.push_back(v6);
        // A bindPort of 0 is returned as it is and leaves the earlier listenPort standing.
        if (bindPort != 0) listenPort = bindPort;
        return bindPort;
    }
    uint16_t GetListenPort() override { return listenPort; }
    uint32_t GetViewerStopReason() override { return viewerStopReason; }
    uint8_t GetMessageCounter() override { return counter; }
    MoxResult OpenRedirected(const MsgPeerRecord& t, int64_t id) override
    {
        opens.push_back(t.ipv4 + "|" + t.ipv6 + "|" + std::to_string(t.port) + "|" + std::to_string(id));
        // onOpen takes precedence, and openResults is then not consumed. The attempt is logged
        // before either is consulted, so refused opens appear in opens as well.
        if (onOpen) return onOpen(t, id);
        if (openResults.empty()) return 0;
        MoxResult r = openResults.front();
        openResults.erase(openResults.begin());
        return r;
    }
    bool FindFailedPeer(const MsgPeerRecord& p) override
    {
        for (const MsgPeerRecord& f : failedPeers)
            if (f.IsEqual(p)) return true;
        return false;
    }
    bool IsSwitching() override { return switching; }
    void Migrate(const MsgPeerRecord& t) override { migrations.push_back(t); }
    void SetServerSeqWindow(int64_t f, int64_t l) override
    {
        seqFirst = f;
        seqFinal = l;
    }
    void AddNeighborServer(const MsgPeerRecord& s) override { neighbors.push_back(s); }
    void SetPeerListFlag(bool on) override { peerListFlag = on; }

    int64_t chid = 5, parent = -1, root = -1, sid = -1;
    uint8_t version = G::kVersion;
    uint8_t counter = 0;
    int streams = 4;
    bool openCompleted = false, stopped = false, switching = false;
    std::vector<uint32_t> alerts;
    // Keeps only the last force value, while alerts keeps every code. Starting at true, it turns
    // false only through an unforced alert.
    bool alertForced = true;
    std::vector<std::string> orders;
    // Non-empty starting values let a test tell a field left alone from one overwritten with an
    // empty string.
    std::string ipv4 = "old4", ipv6 = "old6", extdata = "oldext";
    MsgChannelRecord record;
    int descriptions = 0;
    std::string password;
    bool hasUser = true;
    FakeUserInfo<G> user;
    uint32_t lastInfoSeq = 0;
    std::vector<std::string> settings;
    bool hasChildren = false;
    FakeChildren<G> children;
    bool hasCaster = false;
    FakeCaster<G> caster;
    FakeCandidates<G> candidates;
    uint32_t upBW = 0;
    int64_t attribute = 0;
    uint16_t bindPort = 0, listenPort = 0;
    std::vector<bool> bindAsked;
    uint32_t viewerStopReason = 0;
    std::vector<std::string> opens;
    std::vector<MoxResult> openResults;
    std::function<MoxResult(const MsgPeerRecord&, int64_t)> onOpen;
    std::vector<MsgPeerRecord> failedPeers;
    std::vector<MsgPeerRecord> migrations;
    int64_t seqFirst = 0, seqFinal = 0;
    std::vector<MsgPeerRecord> neighbors;
    // Starts at true so that a call switching it off is visible.
    bool peerListFlag = true;
};

// A body or message built byte by byte at explicit offsets.
struct GoldenBytes {
    // The size is fixed here and every byte starts at 0, so a test writes only the fields that
    // matter. None of the writers checks bounds: offset plus length must stay within n.
    explicit GoldenBytes(size_t n) : b(n, 0) {}
    // Writes the low width bytes of v, highest first: be(2, 0x1234, 4) puts 00 00 12 34 at offsets
    // 2 to 5. Returning the object lets calls be chained.
    GoldenBytes& be(size_t off, uint64_t v, size_t width)
    {
        PutBE(b.data(), off, v, width);
        return *this;
    }
    // Copies no terminator; the byte after the text stays 0 only if nothing else writes there.
    GoldenBytes& text(size_t off, const char* t)
    {
        std::memcpy(b.data() + off, t, std::strlen(t));
        return *this;
    }
    // Takes an explicit length, so it suits data with zero bytes inside, where text would stop
    // early.
    GoldenBytes& raw(size_t off, const void* p, size_t n)
    {
        std::memcpy(b.data() + off, p, n);
        return *this;
    }
    std::vector<unsigned char> b;
};

// Peer and member records of both generations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CQRXMemberInfo.h"
#include "CQRXPeer.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPMemberInfo.h"
#include "mox/CZVPPeer.h"

namespace {

// Works for peers and members alike, since both accept SetAddress and SetIds. The last argument,
// sid, is the value GetPeerID returns and GetString prints before the "@"; chid comes before it,
// so take care not to swap the two.
template <class Peer>
void Fill(Peer& p, const std::string& v4, const std::string& v6, uint16_t port, int64_t chid, int64_t sid)
{
    p.SetAddress(v4, v6, port);
    p.SetIds(chid, sid);
}

template <class T>
class PeerRecordTest : public ::testing::Test {};

// Ties a generation tag to its peer and member classes, so each typed test body runs once per
// generation and can still branch on G where the results differ.
struct QrxTypes {
    using G = QRXGeneration;
    using Peer = CQRXPeer;
    using Member = CQRXMemberInfo;
};
struct ZvpTypes {
    using G = ZVPGeneration;
    using Peer = CZVPPeer;
    using Member = CZVPMemberInfo;
};
using Generations = ::testing::Types<QrxTypes, ZvpTypes>;
TYPED_TEST_SUITE(PeerRecordTest, Generations);

TYPED_TEST(PeerRecordTest, IsEqualIPBothForms)
{
    using Peer = typename TypeParam::Peer;
    struct Case {
        const char* name;
        std::string a4, a6, b4, b6;
        bool equal;
    };
    // Two records match when their IPv4 texts or their IPv6 texts are equal and non-empty.
    // Families are not crossed, and the comparison is on plain text, so a difference in letter
    // case is enough to make addresses unequal.
    const std::vector<Case> cases = {
        {"same v4, different v6", "10.0.0.1", "fe80::1", "10.0.0.1", "fe80::2", true},
        {"empty v4, same v6", "", "2001:db8::5", "", "2001:db8::5", true},
        {"only empty texts", "", "", "", "", false},
        {"different v4, empty v6", "10.0.0.1", "", "10.0.0.2", "", false},
        {"v4 of one is v6 text of other", "10.0.0.1", "", "", "10.0.0.1", false},
        {"case matters", "", "FE80::1", "", "fe80::1", false},
    };
    for (const Case& c : cases) {
        Peer a, b;
        Fill(a, c.a4, c.a6, 1, 7, 8);
        Fill(b, c.b4, c.b6, 1, 7, 8);
        EXPECT_EQ(a.IsEqualIP(b), c.equal) << c.name;
        // The swapped call checks that the result doesn't depend on which record is the receiver.
        EXPECT_EQ(b.IsEqualIP(a), c.equal) << c.name;
        // Text form: true only for a non-empty own text equal to it.
        EXPECT_EQ(a.IsEqualIP(c.b4.c_str()), !c.b4.empty() && (c.b4 == c.a4 || c.b4 == c.a6)) << c.name;
    }
    Peer p;
    // The cast makes the argument a C string pointer, so the text form is the one that has to
    // survive null.
    EXPECT_FALSE(p.IsEqualIP(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(p.IsEqualIP(""));
}

TYPED_TEST(PeerRecordTest, IsEqualIgnoresPortButNotIds)
{
    using Peer = typename TypeParam::Peer;
    Peer a, b, c, d;
    Fill(a, "10.0.0.1", "", 1000, 5, 9);
    // Each record differs from a in one value: b in port, c in chid, d in sid.
    Fill(b, "10.0.0.1", "", 2000, 5, 9);
    Fill(c, "10.0.0.1", "", 1000, 6, 9);
    Fill(d, "10.0.0.1", "", 1000, 5, 10);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_FALSE(a.IsEqual(c));
    EXPECT_FALSE(a.IsEqual(d));
}

TYPED_TEST(PeerRecordTest, GetStringUnsetAndAfterClone)
{
    using Peer = typename TypeParam::Peer;
    Peer unset;
    // A fresh peer has sid -1, two empty addresses and port 0, laid out as sid@[v4(v6)]:port.
    EXPECT_EQ(unset.GetString(), "-1@[()]:0");
    Peer other;
    Fill(other, "192.0.2.4", "2001:db8::4", 65000, 3, 42);
    const std::string before = unset.GetString();
    unset.Clone(other);
    EXPECT_EQ(before, "-1@[()]:0");  // the earlier copy stays intact
    EXPECT_EQ(unset.GetString(), "42@[192.0.2.4(2001:db8::4)]:65000");
}

TYPED_TEST(PeerRecordTest, CopyGetsNewStampCloneKeepsIt)
{
    using Peer = typename TypeParam::Peer;
    // Set up before any peer is built, so that creation stamps differ by exactly the amounts
    // passed to Advance.
    ScopedEngineClock clock;
    Peer original;
    Fill(original, "10.1.1.1", "", 80, 1, 2);
    original.SetAttr(0x10);
    clock.Advance(500);
    // The pointer constructor carries over address, ids, port and attributes but takes its
    // creation stamp from the current clock, here 500 later.
    Peer copy(&original);
    EXPECT_EQ(copy.GetCreated(), original.GetCreated() + 500);
    EXPECT_TRUE(copy.IsEqual(original));
    EXPECT_EQ(copy.GetPort(), 80);
    EXPECT_EQ(copy.GetAttr(), 0x10u);
    // Compares addresses of the socket objects: a copy must hold its own, not refer to the
    // original's.
    EXPECT_NE(&copy.GetSocket(), &original.GetSocket());
    clock.Advance(500);
    Peer cloned;
    // The clock is now 1000 past the original's creation, yet Clone brings over the old stamp.
    cloned.Clone(original);
    EXPECT_EQ(cloned.GetCreated(), original.GetCreated());
    EXPECT_TRUE(cloned.IsEqual(original));
}

TYPED_TEST(PeerRecordTest, RecordRoundTrip)
{
    using Peer = typename TypeParam::Peer;
    MsgPeerRecord r;
    r.ipv4 = "198.51.100.7";
    r.port = 4000;
    r.chid = 11;
    // With peerId 0 the peer counts as a server record, and the 0 must come back unchanged from
    // ToRecord.
    r.peerId = 0;
    r.attr = 0x123456;
    Peer p(r);
    EXPECT_TRUE(p.IsServerRecord());
    const MsgPeerRecord back = p.ToRecord();
    EXPECT_EQ(back.ipv4, r.ipv4);
    EXPECT_EQ(back.port, r.port);
    EXPECT_EQ(back.chid, r.chid);
    EXPECT_EQ(back.peerId, 0);
    // The ZVP generation keeps only the low 16 bits of the attribute, so 0x123456 becomes 0x3456;
    // the QRX generation returns it whole.
    const uint64_t expectAttr = std::is_same_v<typename TypeParam::G, ZVPGeneration> ? 0x3456u : 0x123456u;
    EXPECT_EQ(back.attr, expectAttr);
}

TYPED_TEST(PeerRecordTest, GetIPPicksByPreference)
{
    using G = typename TypeParam::G;
    using Peer = typename TypeParam::Peer;
    ScopedConfig<G> cfg;
    cfg.SetParam(ESysParam::QRX_IPV4_V6_PREFER_OPTION, 1);
    Peer p;
    Fill(p, "203.0.113.9", "2001:db8::9", 1, 1, 1);
    EXPECT_EQ(p.GetIP(), "203.0.113.9");
    Peer v6only;
    Fill(v6only, "", "2001:db8::9", 1, 1, 1);
    const std::string ip = v6only.GetIP();
    // The expectation follows the IPv6 capability reported at run time: without it, a peer that
    // has only an IPv6 address yields an empty string.
    const bool v6 = TOverlayTraits<G>::NetCapacity().GetIPV6Enabled();
    EXPECT_EQ(ip, v6 ? "2001:db8::9" : "");
}

// ---- member records ----

template <class G>
class FakeSelf : public TMemberSelfSource<G> {
public:
    using Seq = typename G::Seq;
    // Tests change these fields between SelfUpdate calls to steer what the member sees.
    bool stopped = false;
    bool haveQueue = false;
    Seq first = 0, last = 0;
    bool IsAlreadyStopped() override { return stopped; }
    std::string GetOwnIPv4() override { return "10.9.9.9"; }
    std::string GetOwnIPv6() override { return ""; }
    int64_t GetSid() override { return 77; }
    uint16_t GetListenPort() override { return 5555; }
    int64_t GetViewerAttribute() override { return 0x24; }
    // When there is no queue, s is left unwritten and an error is returned, so any range the
    // member then shows is one it already had.
    MoxResult GetFirstSeq(Seq& s) override { return haveQueue ? (s = first, mox::kOk) : 0xE0000001u; }
    MoxResult GetFinalSeq(Seq& s) override { return haveQueue ? (s = last, mox::kOk) : 0xE0000001u; }
    int GetMinDepth() override { return 3; }
    uint32_t GetMemberListCount() override { return 12; }
};

TYPED_TEST(PeerRecordTest, SelfUpdateFillsAndKeepsBufferMapWhenQueueEmpty)
{
    using G = typename TypeParam::G;
    using Member = typename TypeParam::Member;
    ScopedConfig<G> cfg;
    cfg.SetParam(ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL, 9);
    FakeSelf<G> self;
    // The member reads from self through this pointer, so self is declared first and outlives it.
    Member own(nullptr, &self);
    own.SelfUpdate();
    EXPECT_EQ(own.GetStamp(), 1u);
    EXPECT_EQ(own.GetTTL(), 9u);
    EXPECT_EQ(own.GetPeerID(), 77);
    EXPECT_EQ(own.GetPort(), 5555);
    EXPECT_EQ(own.GetIPv4(), "10.9.9.9");
    EXPECT_EQ(own.GetAttr(), 0x24u);
    EXPECT_EQ(own.GetMemberCount(), 12u);
    EXPECT_EQ(own.GetDepth(), 3u);
    // The queue calls failed on this first update, so the buffer map still has its initial zeros.
    EXPECT_EQ(own.GetBufferMapFirst(), 0u);
    EXPECT_EQ(own.GetBufferMapLast(), 0u);
    EXPECT_EQ(own.GetString(), "77@[10.9.9.9()]:5555");

    self.haveQueue = true;
    self.first = 100;
    self.last = 250;
    own.SelfUpdate();
    EXPECT_EQ(own.GetStamp(), 2u);
    EXPECT_EQ(own.GetBufferMapFirst(), 100u);
    EXPECT_EQ(own.GetBufferMapLast(), 250u);
    self.haveQueue = false;
    // This update still raises the stamp, from 2 to 3, although the queue calls fail; only the
    // buffer map keeps its previous 100 to 250.
    own.SelfUpdate();
    EXPECT_EQ(own.GetBufferMapFirst(), 100u);  // kept
    EXPECT_EQ(own.GetBufferMapLast(), 250u);

    self.stopped = true;
    own.SelfUpdate();
    EXPECT_EQ(own.GetStamp(), 3u);  // nothing happens once stopped
}

TYPED_TEST(PeerRecordTest, IsNewAndUpdate)
{
    using Member = typename TypeParam::Member;
    ScopedEngineClock clock;
    Member known, report;
    Fill(known, "10.0.0.1", "", 10, 1, 2);
    // Address, port and sid differ from known on purpose, to show that Update doesn't copy them.
    Fill(report, "10.0.0.99", "", 99, 1, 3);
    // Argument order is stamp, bandwidth, member count, TTL, buffer map first, buffer map last,
    // depth, ISP index.
    known.SetMemberFields(5, 100, 2, 4, 10, 20, 1, 0);
    report.SetMemberFields(6, 900, 8, 3, 30, 40, 2, 5);
    report.SetAttr(0x10);
    // The argument is the candidate: known.IsNew(report) is true because stamp 6 is above the
    // receiver's 5.
    EXPECT_TRUE(known.IsNew(report));
    EXPECT_FALSE(report.IsNew(known));
    // Moves time on, so the update tick can be told apart from the time the records were built.
    clock.Advance(1234);
    known.Update(report);
    EXPECT_EQ(known.GetStamp(), 6u);
    EXPECT_EQ(known.GetBandwidth(), 900u);
    EXPECT_EQ(known.GetMemberCount(), 8u);
    EXPECT_EQ(known.GetTTL(), 3u);
    EXPECT_EQ(known.GetBufferMapFirst(), 30u);
    EXPECT_EQ(known.GetBufferMapLast(), 40u);
    EXPECT_EQ(known.GetDepth(), 2u);
    EXPECT_EQ(known.GetISPIndex(), 5u);
    EXPECT_EQ(known.GetAttr(), 0x10u);
    EXPECT_EQ(known.GetUpdateCount(), 1u);
    EXPECT_EQ(known.GetUpdateTick(), clock.Now());
    // Address and ids untouched.
    EXPECT_EQ(known.GetIPv4(), "10.0.0.1");
    EXPECT_EQ(known.GetPort(), 10);
    EXPECT_EQ(known.GetPeerID(), 2);
    // Equal stamps are not new (unsigned comparison).
    EXPECT_FALSE(known.IsNew(report));
    Member wrapped;
    // The largest 32-bit stamp outranks 6 and wraparound gets no special treatment: a member
    // holding it won't see 6 as new. A signed comparison would read it as -1 and reverse both
    // results below.
    wrapped.SetMemberFields(0xFFFFFFFFu, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(wrapped.IsNew(known));
    EXPECT_TRUE(known.IsNew(wrapped));
}

}  // namespace

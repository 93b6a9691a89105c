// Redirections as the opening channel, the opening caster and a parent link
// read them: the walk over targets, the depth limit of nested redirections,
// candidates and migration orders, and the refusal of bodies that do not fit.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/wire/CMsgRedirectDepth.h"
#include "engine/ChannelMsgGolden.h"

namespace {

template <class G>
class MsgRedirect : public ::testing::Test {
protected:
    using L = ChanLayout<G>;
    typename L::Codec codec{false};
    FakeChannelOps<G> ch;
    ScopedConfig<G> svc;

    // A REDIRECT_INFO_EX body with the given entries {ipv4, port, flags, id}.
    struct E {
        const char* v4;
        uint16_t port;
        uint16_t flags;
        int64_t id;
    };
    static std::vector<unsigned char> LongBody(std::initializer_list<E> es)
    {
        const size_t n = L::kLongEntry;
        GoldenBytes b(4 + es.size() * n);
        b.be(0, es.size(), 4);
        size_t o = 4;
        for (const E& e : es) {
            b.text(o, e.v4).be(o + 80, e.port, 2).be(o + 82, e.flags, 2).be(o + n - 8, static_cast<uint64_t>(e.id), 8);
            o += n;
        }
        return b.b;
    }
};
TYPED_TEST_SUITE(MsgRedirect, ChanGenerations);

TYPED_TEST(MsgRedirect, CountAndEntriesMustFitBeforeAnythingOpens)
{
    using G = TypeParam;
    auto& ch = this->ch;
    // 16-byte bodies: announcing 16 entries, 2 entries, a negative count.
    EXPECT_EQ(0xE0000007u, RunMsg<G>(this->codec, &ch, 0x35, GoldenBytes(16).be(0, 16, 4).b));
    EXPECT_EQ(0xE0000007u, RunMsg<G>(this->codec, &ch, 0x35, GoldenBytes(16).be(0, 2, 4).b));
    EXPECT_EQ(0xE0000007u, RunMsg<G>(this->codec, &ch, 0x4B, GoldenBytes(16).be(0, 0x80000000u, 4).b));
    // One long entry cut short by a byte.
    std::vector<unsigned char> cut = TestFixture::LongBody({{"127.0.0.1", 1, 0, 1}});
    cut.pop_back();
    EXPECT_EQ(0xE0000007u, RunMsg<G>(this->codec, &ch, 0x4B, cut));
    EXPECT_EQ(0xE0000007u, RunMsg<G>(this->codec, &ch, 0x35, GoldenBytes(2).b));
    EXPECT_TRUE(ch.opens.empty());
    // Count 0: nothing to do, with or without a parent link.
    FakeParentLink<G> link;
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x35, GoldenBytes(4).b));
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x35, GoldenBytes(4).b, &link));
    EXPECT_TRUE(ch.opens.empty());
    EXPECT_TRUE(ch.candidates.added.empty());
}

TYPED_TEST(MsgRedirect, WalkStopsAtTheFirstOpenAndReportsTheLastFailure)
{
    using G = TypeParam;
    auto& ch = this->ch;
    const auto body = TestFixture::LongBody({{"10.0.0.1", 1, 0, 7}, {"10.0.0.2", 2, 0, -1}, {"10.0.0.3", 3, 0, 9}});
    ch.openResults = {0xE0000019, 0};
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x4B, body));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1||1|7", "10.0.0.2||2|5"}), ch.opens);

    FakeChannelOps<G> all;
    all.openResults = {0xE1030000u + 111, 0xE1030000u + 113, 0xE0000019};
    EXPECT_EQ(0xE0000019u, RunMsg<G>(this->codec, &all, 0x4B, body));
    EXPECT_EQ(3u, all.opens.size());

    // A caster opens through its own Open.
    FakeChannelOps<G> caster;
    caster.hasCaster = true;
    caster.caster.openResults = {0xE0000019, 0};
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &caster, 0x4B, body));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1|-|1", "10.0.0.2|-|2"}), caster.caster.opens);
    EXPECT_TRUE(caster.opens.empty());
}

// Two servers that redirect to each other: every open of the channel reads
// the next redirection, as a real open does; the nesting ends with the depth
// error instead of exhausting the stack, and the error ends every level's walk.
TYPED_TEST(MsgRedirect, RedirectionLoopEndsWithTheDepthError)
{
    using G = TypeParam;
    auto& ch = this->ch;
    // Three targets per level: without the walk ending on the depth error this would be 3^8 opens.
    const auto body = TestFixture::LongBody({{"127.0.0.1", 1, 0, -1}, {"127.0.0.1", 2, 0, -1}, {"127.0.0.1", 3, 0, -1}});
    int deepest = 0;
    ch.onOpen = [&](const MsgPeerRecord&, int64_t) -> MoxResult {
        deepest = std::max(deepest, CMsgRedirectDepth::Current());
        return RunMsg<G>(this->codec, &ch, 0x4B, body);
    };
    EXPECT_EQ(mox::kErrRedirectDepth, RunMsg<G>(this->codec, &ch, 0x4B, body));
    EXPECT_EQ(CMsgRedirectDepth::kMaxDepth, deepest);
    EXPECT_EQ(static_cast<size_t>(CMsgRedirectDepth::kMaxDepth), ch.opens.size());
    EXPECT_EQ(0, CMsgRedirectDepth::Current());
    // A chain shorter than the limit still opens.
    int left = 3;
    ch.opens.clear();
    ch.onOpen = [&](const MsgPeerRecord&, int64_t) -> MoxResult {
        return --left > 0 ? RunMsg<G>(this->codec, &ch, 0x4B, body) : 0;
    };
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x4B, body));
    EXPECT_EQ(3u, ch.opens.size());
}

TYPED_TEST(MsgRedirect, ParentLinkBeforeOpenAddsCandidates)
{
    using G = TypeParam;
    auto& ch = this->ch;
    FakeParentLink<G> link;
    const auto body = TestFixture::LongBody({{"10.0.0.1", 1, 0, 7}, {"10.0.0.2", 2, 1, 8}, {"10.0.0.3", 3, 0, 9}});
    // P2P-mode bit 2 clear: nothing.
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x4B, body, &link));
    EXPECT_TRUE(ch.candidates.added.empty());
    this->svc.SetP2PMode(0x04);
    // Every peer a failed one: returns at once with nothing added.
    FakeChannelOps<G> failed;
    // The failed record: the entry's address and peer id, the channel's id.
    failed.failedPeers = {MsgPeerRecord{"10.0.0.1", "", 0, 0, 0, 7, 5}};
    const auto one = TestFixture::LongBody({{"10.0.0.1", 1, 0, 7}});
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &failed, 0x4B, one, &link));
    EXPECT_TRUE(failed.candidates.added.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));

    ch.failedPeers = {MsgPeerRecord{"10.0.0.3", "", 0, 0, 0, 9, 5}};
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x4B, body, &link));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(990));
    // QRX skips the migration entry before the open completes; ZVP takes it as a candidate.
    std::vector<std::string> got;
    for (const MsgPeerRecord& p : ch.candidates.added) got.push_back(p.ipv4 + ":" + std::to_string(p.chid));
    if (G::kIndex == 0)
        EXPECT_EQ((std::vector<std::string>{"10.0.0.1:5"}), got);
    else
        EXPECT_EQ((std::vector<std::string>{"10.0.0.1:5", "10.0.0.2:5"}), got);

    link.stopped = true;
    EXPECT_EQ(0xE0000101u, RunMsg<G>(this->codec, &ch, 0x4B, body, &link));
}

TYPED_TEST(MsgRedirect, ParentLinkAfterOpenMigratesAndPassesTheOrderOn)
{
    using G = TypeParam;
    auto& ch = this->ch;
    this->svc.SetP2PMode(0x04);
    ch.openCompleted = true;
    ch.hasChildren = true;
    FakeParentLink<G> link;
    const auto body = TestFixture::LongBody({{"10.0.0.1", 1, 0, 7}, {"10.0.0.2", 2, 1, 8}, {"10.0.0.3", 3, 0, 9}});
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &ch, 0x4B, body, &link));
    ASSERT_EQ(1u, ch.candidates.added.size());
    EXPECT_EQ("10.0.0.1", ch.candidates.added[0].ipv4);
    ASSERT_EQ(1u, ch.migrations.size());
    EXPECT_EQ("10.0.0.2", ch.migrations[0].ipv4);
    EXPECT_EQ(8, ch.migrations[0].peerId);
    ASSERT_EQ(1u, ch.children.sent.size());
    EXPECT_EQ(GoldenMsg<G>(TestFixture::L::kVersion, 0, 0x4B, 5, body), ch.children.sent[0]);

    // While switching: the first entry is added, nothing else happens.
    FakeChannelOps<G> sw;
    sw.openCompleted = sw.switching = sw.hasChildren = true;
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &sw, 0x4B, body, &link));
    EXPECT_EQ(1u, sw.candidates.added.size());
    EXPECT_TRUE(sw.migrations.empty());
    EXPECT_TRUE(sw.children.sent.empty());
    // A previous parent of the link is rejected.
    FakeChannelOps<G> rej;
    rej.openCompleted = true;
    link.failedIpv4 = "10.0.0.1";
    EXPECT_EQ(0u, RunMsg<G>(this->codec, &rej, 0x35, GoldenBytes(16).be(0, 1, 4).be(4, 0x0A000001, 4).b, &link));
    EXPECT_TRUE(rej.candidates.added.empty());
}

// A short list never carries 255.255.255.255 for a peer without an IPv4 address.
TYPED_TEST(MsgRedirect, ShortListLeavesOutEntriesWithoutIpv4)
{
    using G = TypeParam;
    MsgPeerListArg listArg{std::vector<MsgPeerRecord>(3)};
    std::vector<MsgPeerRecord>& list = listArg.value;
    list[0].ipv6 = "2001:db8::1";
    list[0].port = 1;
    list[1].ipv4 = "255.255.255.255x";
    list[2].ipv4 = "192.0.2.7";
    list[2].port = 7;
    list[2].peerId = 3;
    const unsigned char a[4] = {192, 0, 2, 7};
    const auto want = GoldenBytes(16).be(0, 1, 4).raw(4, a, 4).be(8, 7, 2).be(12, 3, 4).b;
    EXPECT_EQ(GoldenMsg<G>(TestFixture::L::kVersion, 0, 0x35, 5, want),
              BuildMsg<G>(this->codec, &this->ch, 0x35, &listArg));
    // The long form keeps every entry.
    const auto whole = BuildMsg<G>(this->codec, &this->ch, 0x4B, &listArg);
    EXPECT_EQ(TestFixture::L::kHdr + 4 + 3 * TestFixture::L::kLongEntry, whole.size());
    EXPECT_EQ(3, whole[TestFixture::L::kHdr + 3]);
}

}  // namespace

// Message arguments are typed: every writer and reader asks for the one type
// it needs and refuses a missing argument or an object of another type with
// 0xE0000001, leaving the body unread and the owner untouched. An object that
// offers several interfaces through multiple inheritance is found as each of
// them.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <vector>

#include "CQRXMsg.h"
#include "CZVPMsg.h"
#include "engine/FakeChannelOps.h"
#include "engine/FakePeerOwners.h"

namespace {

// A link object that is a child link, a caster and a set of candidates at
// once: each message must reach the interface it names, at whatever offset
// that base lies.
template <class G>
class MultiRoleLink : public FakeCaster<G>, public FakeCandidates<G>, public FakeChildLink<G> {};

template <class G>
class MsgArgTest : public ::testing::Test {
protected:
    using Codec = std::conditional_t<G::kIndex == 0, CQRXMsg, CZVPMsg>;
    static constexpr bool kQrx = G::kIndex == 0;

    MoxResult Read(TMsgOwner<G>* ctx, uint16_t type, const std::vector<uint8_t>& body, CMsgArg* arg)
    {
        return codec.Process(ctx, type, body.data(), static_cast<unsigned>(body.size()), arg);
    }
    MoxResult Write(TMsgOwner<G>* ctx, uint16_t type, CMsgArg* arg, TMsgHeader<G>* h = nullptr)
    {
        _BIN bin{0, nullptr};
        const MoxResult rc = codec.Create(ctx, type, h, &bin, arg);
        written.assign(bin.data, bin.data + bin.size);
        BINReset(&bin);
        return rc;
    }

    ScopedConfig<G> svc;
    Codec codec{false};
    FakeChannelOps<G> ch;
    FakePeerChannel<G> peerCh;
    FakeChildLink<G> child;
    FakeParentLink<G> parent;
    FakeCandidates<G> cands;
    FakeCaster<G> caster;
    FakeNetCapacity<G> cap;
    FakeChannelSink<G> sink;
    MsgU32Arg u32{7};
    MsgU16Arg u16{7};
    MsgPeerListArg list;
    std::vector<uint8_t> written;
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(MsgArgTest, Generations);

// The argument of every message that takes one, and an object of another
// type: the wrong one is refused like a missing one and nothing is read.
TYPED_TEST(MsgArgTest, ReadersRefuseAnArgumentOfAnotherType)
{
    using G = TypeParam;
    const std::vector<uint8_t> body(200, 0);
    struct Row {
        uint16_t type;
        bool peerChannel;  // the peer messages' channel, else the channel messages'
        CMsgArg* wrong;
    } rows[] = {
        {0x3B, false, &this->parent},  // VIEWER_STOP wants the child link
        {0x4D, false, &this->cands},
        {0x40, false, &this->u32},     // IP_INFO_RES wants the network capacity
        {0x52, false, &this->u32},     // LIST_RES wants the output list
        {0x38, false, &this->child},   // BROADCAST_INFO takes a parent link or nothing
        {0x35, false, &this->child},   // REDIRECT_INFO too
        {0x53, true, &this->parent},   // SVC_REQ wants the child link
        {0x54, true, &this->child},    // SVC_RES wants the parent link
        {0x5B, true, &this->child},
        {0x58, true, &this->parent},
        {0x59, true, &this->child},    // INFO_RES wants the candidate
        {0x5A, true, &this->cands},    // MEMBER_INFO wants a link
        {0x60, true, &this->child},    // MEMBER_LIST_RES wants the candidates
        {0x62, true, &this->cands},    // CHANNEL_LIST_RES wants the sink
        {0x82, true, &this->u32},      // CONV_RES wants the conversion record
    };
    for (const Row& r : rows) {
        TMsgOwner<G>* ctx = r.peerChannel ? static_cast<TMsgOwner<G>*>(&this->peerCh) : &this->ch;
        EXPECT_EQ(0xE0000001u, this->Read(ctx, r.type, body, r.wrong)) << std::hex << r.type;
    }
    EXPECT_TRUE(this->child.stops.empty());
    EXPECT_EQ(0, this->parent.stopReason);
    EXPECT_EQ(-1, this->child.st.requesterId);
    EXPECT_TRUE(this->cands.added.empty());
    EXPECT_TRUE(this->sink.channels.empty());
    EXPECT_TRUE(this->peerCh.updates.empty());
    EXPECT_TRUE(this->ch.opens.empty());
    EXPECT_TRUE(this->ch.settings.empty());
}

TYPED_TEST(MsgArgTest, WritersRefuseAnArgumentOfAnotherType)
{
    using G = TypeParam;
    const bool q = TestFixture::kQrx;
    struct Row {
        uint16_t type;
        bool peerChannel;
        CMsgArg* wrong;
    } rows[] = {
        {0x06, false, &this->u16},  // ALERT wants a u32 code
        {static_cast<uint16_t>(q ? 0x26 : 0x11), false, &this->u32},  // NEG_START wants the u16 port
        {0x42, false, &this->u16},  // BROADCAST_STOP_EX: a u32 code or nothing
        {0x3F, false, &this->list},
        {0x38, false, &this->child},  // BROADCAST_INFO wants the caster
        {0x35, false, &this->u32},    // REDIRECT_INFO wants the redirection list
        {static_cast<uint16_t>(q ? 0x4D : 0x3B), false, &this->child},  // VIEWER_STOP: a parent link or nothing
        {static_cast<uint16_t>(q ? 0x64 : 0x53), true, &this->child},   // SVC_REQ wants the parent link
        {0x54, true, &this->parent},
        {0x5B, true, &this->parent},  // SVC_STOP wants the child link
        {0x58, true, &this->child},   // INFO_REQ wants the candidate
        {0x5A, true, &this->parent},  // MEMBER_INFO wants the member record
        {0x6B, true, &this->child},   // MEMBER_LIST_RES wants the candidates
        {0x81, true, &this->u32},     // CONV_REQ wants the conversion record
    };
    for (const Row& r : rows) {
        TMsgOwner<G>* ctx = r.peerChannel ? static_cast<TMsgOwner<G>*>(&this->peerCh) : &this->ch;
        EXPECT_EQ(0xE0000001u, this->Write(ctx, r.type, r.wrong)) << std::hex << r.type;
        EXPECT_TRUE(this->written.empty()) << std::hex << r.type;
    }
}

// The fuzz finding: a child link that is more than a child link, passed to
// the viewer-stop reader, is stopped through its own interface; the same
// object serves as caster and as candidates for the messages that want those.
TYPED_TEST(MsgArgTest, ObjectWithSeveralInterfacesIsFoundAsEach)
{
    using G = TypeParam;
    MultiRoleLink<G> multi;
    multi.seq = 3;
    multi.settings = "CAT=1";
    std::vector<uint8_t> stop(12, 0);
    ASSERT_EQ(0u, this->Read(&this->ch, 0x4D, stop, &multi));
    stop.resize(8);
    ASSERT_EQ(0u, this->Read(&this->ch, 0x3B, stop, &multi));
    EXPECT_EQ((std::vector<int>{4, 4}), multi.stops);

    ASSERT_EQ(0u, this->Write(&this->ch, 0x38, &multi));
    ASSERT_EQ(G::kHeaderSize + 8 + 5, this->written.size());
    EXPECT_EQ(3, this->written[G::kHeaderSize + 3]);  // the caster's sequence number

    // Member list through the same object: its candidates' part.
    TMemberRecord<G> m;
    m.ipv4 = "192.0.2.5";
    m.port = 9;
    m.peerId = 11;
    multi.members = {m};
    ASSERT_EQ(0u, this->Write(&this->peerCh, 0x60, &multi));
    ASSERT_EQ(G::kHeaderSize + 4 + 12, this->written.size());
    const std::vector<uint8_t> body(this->written.begin() + G::kHeaderSize, this->written.end());
    ASSERT_EQ(0u, this->Read(&this->peerCh, 0x60, body, &multi));
    ASSERT_EQ(1u, multi.added.size());
    EXPECT_EQ("192.0.2.5", multi.added[0].ipv4);
    EXPECT_EQ(11, multi.added[0].peerId);
}

}  // namespace

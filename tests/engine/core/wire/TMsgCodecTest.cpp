// Codec object of both generations: header layout, header checks, the
// dispatch of every code and the writer and reader frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CQRXMsg.h"
#include "CZVPMsg.h"
#include "engine/FakeMsgOwner.h"
#include "MoxBin.h"

namespace {

// Layout of each header, written down here from the wire format (not taken
// from the codec), so that a layout slip cannot hide on both sides.
template <class G>
struct Layout;
// Reserved bytes 4 to 7 stand between the type and the 8-byte channel id, which is why the id
// starts at 8 and the header grows to 20 bytes.
template <>
struct Layout<QRXGeneration> {
    using Codec = CQRXMsg;
    static constexpr size_t kSize = 20, kChIdOff = 8, kChIdW = 8, kLenOff = 16;
    static constexpr unsigned char kVersion = 0x40, kOtherVersion = 0x39;
    // Both limits leave room for the header inside a round size: 131052 + 20 = 131072 and 1048556
    // + 20 = 1048576.
    static constexpr uint32_t kSmallLimit = 131052, kLargeLimit = 1048556;
    static constexpr const char* kPrefix = "QRX_";
};
// No reserved bytes here: the 4-byte channel id follows the type directly, so the length sits at 8
// and the header ends at 12.
template <>
struct Layout<ZVPGeneration> {
    using Codec = CZVPMsg;
    static constexpr size_t kSize = 12, kChIdOff = 4, kChIdW = 4, kLenOff = 8;
    // The two version bytes are those of the other layout swapped, so "the other version" in a
    // check row is a real version and not just a wrong byte.
    static constexpr unsigned char kVersion = 0x39, kOtherVersion = 0x40;
    // The same round sizes less a shorter header: 131060 + 12 = 131072 and 1048564 + 12 = 1048576.
    static constexpr uint32_t kSmallLimit = 131060, kLargeLimit = 1048564;
    static constexpr const char* kPrefix = "ZVP_";
};

// Builds a header byte by byte from Layout instead of through Fill, so the codec's checks are fed
// by something independent of its writer. The channel id comes as raw bits, so a caller can give
// -1 or a bare 32-bit pattern.
template <class G>
TMsgHeader<G> Golden(unsigned char version, unsigned char depth, uint16_t type, uint64_t chidBits, uint32_t len)
{
    using L = Layout<G>;
    // Ties the hand-written size to the codec's type at compile time; a header that gained or lost
    // a byte would stop the build before the offsets below could mislead.
    static_assert(sizeof(TMsgHeader<G>) == L::kSize);
    TMsgHeader<G> h;
    std::memset(h.raw, 0xEE, sizeof(h.raw));  // reserved bytes must be rewritten as 0
    h.raw[0] = version;
    h.raw[1] = depth;
    PutBE(h.raw, 2, type, 2);
    // Only the 20-byte layout has a gap here. In the 12-byte one, bytes 4 to 7 are the channel id
    // itself and are filled by the next call.
    if (L::kChIdOff == 8) PutBE(h.raw, 4, 0, 4);
    PutBE(h.raw, L::kChIdOff, chidBits, L::kChIdW);
    PutBE(h.raw, L::kLenOff, len, 4);
    return h;
}

template <class G>
class MsgCodecTest : public ::testing::Test {
protected:
    using L = Layout<G>;
    using Codec = typename L::Codec;
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
// Each TYPED_TEST of this suite is instantiated once per generation, so differences between the
// two must come from Layout or the tables, not from the test body.
TYPED_TEST_SUITE(MsgCodecTest, Generations);

TEST(MsgHeaderGolden, QrxBothWays)
{
    // Multi-byte fields are big-endian: type 0x0138 is stored as 01 38. The channel id and length
    // use distinct bytes throughout, so a swapped or shifted byte shows up.
    const unsigned char golden[20] = {0x40, 0x07, 0x01, 0x38, 0, 0, 0, 0, 0x01, 0x02,
                                      0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x11, 0x22, 0x33, 0x44};
    _HEADER h;
    h.Fill(0x40, 0x07, 0x0138, 0x0102030405060708LL, 0x11223344u);
    EXPECT_EQ(0, std::memcmp(h.raw, golden, 20));

    // The getters work on a second header copied from the golden bytes, not on the one Fill wrote;
    // otherwise the same mistake in both directions would cancel out.
    _HEADER g;
    std::memcpy(g.raw, golden, 20);
    g.raw[5] = 0x5A;  // reserved: never read
    EXPECT_EQ(0x07, CQRXMsg::QRX_GetDepth(&g));
    EXPECT_EQ(0x0138, CQRXMsg::QRX_GetMsgType(&g));
    EXPECT_EQ(0x0102030405060708LL, CQRXMsg::QRX_GetChID(&g));
    EXPECT_EQ(0x11223344u, CQRXMsg::QRX_GetBodyLength(&g));
}

TEST(MsgHeaderGolden, ZvpBothWays)
{
    // The length 00 01 FF F4 is 131060, the small body limit of this generation, and the channel
    // id FF FF FF FE is -2 as a signed 32-bit number.
    const unsigned char golden[12] = {0x39, 0x80, 0x00, 0x5B, 0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x01, 0xFF, 0xF4};
    _HEADER_ZVP h;
    // A 64-bit id goes out as its low 32 bits.
    h.Fill(0x39, 0x80, 0x005B, int64_t(0x12345678FFFFFFFELL), 0x0001FFF4u);
    EXPECT_EQ(0, std::memcmp(h.raw, golden, 12));

    _HEADER_ZVP g;
    std::memcpy(g.raw, golden, 12);
    EXPECT_EQ(0x80, CZVPMsg::ZVP_GetDepth(&g));
    EXPECT_EQ(0x5B, CZVPMsg::ZVP_GetMsgType(&g));
    // The upper half 0x12345678 given to Fill is lost on the wire; what comes back is the low half
    // widened with its sign, hence -2 and not 4294967294.
    EXPECT_EQ(-2, CZVPMsg::ZVP_GetChID(&g));
    EXPECT_EQ(0x0001FFF4u, CZVPMsg::ZVP_GetBodyLength(&g));
    // A null header reads as length 0 instead of being dereferenced.
    EXPECT_EQ(0u, CZVPMsg::ZVP_GetBodyLength(nullptr));
}

// The header check, row by row; rows with two faults show which check comes first.
struct CheckRow {
    // Printed through SCOPED_TRACE, so a failing row can be told from its neighbours.
    const char* what;
    int version;      // -1: the generation's own, -2: the other generation's
    uint16_t type;
    // Cut to the width of the generation's id field when the header is built; -1 becomes all 0xFF
    // bytes in both layouts and stands for "no channel".
    int64_t headerChid;
    bool small;
    // A symbol and not a number, because the limits differ between the generations and the table
    // is shared by both.
    int len;           // kZero, kAtLimit, kPastLimit, kLargeLimit, kMaxLen
    // The channel id the caller expects; -1 accepts whatever id the header names.
    long long given;
    int expectVersion;  // -1: CheckMsg; otherwise CheckMsgEx with this byte (-2: the other's)
    MoxResult expect;
};
// These are row symbols. An unqualified kLargeLimit is the value 3 here, while L::kLargeLimit is a
// byte count; mixing them up would compile without complaint.
enum { kZero, kAtLimit, kPastLimit, kLargeLimit, kMaxLen };

// Accepted types run from 1 to 0x109, and both edges are tested on either side. A wrong version
// yields 0xE0000004, while a bad type, channel or length yields 0xE0000202. That difference is
// what lets the row with type 0x10A and a foreign version prove that the version is looked at
// first.
const CheckRow kCheckRows[] = {
    {"plain", -1, 0x38, 5, true, kZero, 5, -1, 0},
    {"other version", -2, 0x38, 5, true, kZero, 5, -1, 0xE0000004},
    {"other version expected by Ex", -2, 0x38, 5, true, kZero, 5, -2, 0},
    {"own version refused by Ex for the other", -1, 0x38, 5, true, kZero, 5, -2, 0xE0000004},
    {"version checked before type", -2, 0x10A, 5, true, kZero, 5, -1, 0xE0000004},
    {"type 0", -1, 0, 5, true, kZero, 5, -1, 0xE0000202},
    {"type 0x10A before channel id", -1, 0x10A, 6, true, kZero, 5, -1, 0xE0000202},
    {"type 0x109 passes", -1, 0x109, 5, true, kZero, 5, -1, 0},
    {"type 1 passes", -1, 1, 5, true, kZero, 5, -1, 0},
    {"any channel", -1, 0x38, 6, true, kZero, -1, -1, 0},
    {"header without channel", -1, 0x38, -1, true, kZero, 5, -1, 0},
    {"other channel", -1, 0x38, 6, true, kZero, 5, -1, 0xE0000202},
    {"small at limit", -1, 0x38, 5, true, kAtLimit, 5, -1, 0},
    {"small past limit", -1, 0x38, 5, true, kPastLimit, 5, -1, 0xE0000202},
    {"large at limit", -1, 0x38, 5, false, kAtLimit, 5, -1, 0},
    {"large past limit", -1, 0x38, 5, false, kPastLimit, 5, -1, 0xE0000202},
    {"small refuses a large body", -1, 0x38, 5, true, kLargeLimit, 5, -1, 0xE0000202},
    {"largest length", -1, 0x38, 5, false, kMaxLen, 5, -1, 0xE0000202},
};

TYPED_TEST(MsgCodecTest, HeaderCheckTable)
{
    using L = typename TestFixture::L;
    // The constructor flag picks the body limit: true gives the small one, false the large one.
    // The two checks below confirm this before the rows rely on it.
    typename TestFixture::Codec small(true), large(false);
    EXPECT_EQ(L::kSmallLimit, small.GetBodyLimit());
    EXPECT_EQ(L::kLargeLimit, large.GetBodyLimit());
    for (const CheckRow& r : kCheckRows) {
        SCOPED_TRACE(r.what);
        const unsigned char version = r.version == -1 ? L::kVersion : L::kOtherVersion;
        const uint32_t limit = r.small ? L::kSmallLimit : L::kLargeLimit;
        // Turns the row's symbol into bytes for this generation. For "small refuses a large body"
        // in QRX the small codec has limit 131052 but the header says 1048556. The last case is
        // the largest 32-bit value, which would turn negative if the length were compared as a
        // signed int.
        const uint32_t len = r.len == kZero        ? 0
                             : r.len == kAtLimit   ? limit
                             : r.len == kPastLimit ? limit + 1
                             : r.len == kLargeLimit ? L::kLargeLimit
                                                   : 0xFFFFFFFFu;
        const auto h = Golden<TypeParam>(version, 0, r.type, static_cast<uint64_t>(r.headerChid), len);
        auto& codec = r.small ? small : large;
        // CheckMsg compares against the generation's own version, CheckMsgEx against the byte
        // passed in. The -2 rows use the latter to accept a foreign header and to refuse the
        // codec's own.
        const MoxResult rc = r.expectVersion == -1
                                 ? codec.CheckMsg(r.given, &h)
                                 : codec.CheckMsgEx(r.given, &h, r.expectVersion == -2 ? L::kOtherVersion : L::kVersion);
        EXPECT_EQ(r.expect, rc) << std::hex << "len=" << len;
    }
    // A null header has its own result, 0xE0000001, even when any channel would be accepted.
    EXPECT_EQ(0xE0000001u, small.CheckMsg(-1, nullptr));
}

TEST(MsgHeaderCheck, ZvpChannelIdNoneAndSignExtension)
{
    CZVPMsg codec(true);
    // Four 0xFF bytes name no channel and pass any expected id.
    _HEADER_ZVP none = Golden<ZVPGeneration>(0x39, 0, 0x38, 0xFFFFFFFFu, 0);
    EXPECT_EQ(0u, codec.CheckMsg(5, &none));
    // The expected id needs more than 32 bits, so the pass can come only from the "no channel"
    // rule and not from a match of low halves.
    EXPECT_EQ(0u, codec.CheckMsg(0x7FFFFFFFFFFFLL, &none));
    // Other ids are sign-extended before the comparison.
    _HEADER_ZVP neg = Golden<ZVPGeneration>(0x39, 0, 0x38, 0xFFFFFFFEu, 0);
    EXPECT_EQ(0u, codec.CheckMsg(-2, &neg));
    // The header holds -2 after sign extension, while 0xFFFFFFFE as a 64-bit number is 4294967294.
    // Their low 32 bits agree, but the comparison is made on 64 bits.
    EXPECT_EQ(0xE0000202u, codec.CheckMsg(0xFFFFFFFELL, &neg));
    _HEADER_ZVP pos = Golden<ZVPGeneration>(0x39, 0, 0x38, 0x7FFFFFFFu, 0);
    EXPECT_EQ(0u, codec.CheckMsg(0x7FFFFFFF, &pos));
    // 0x17FFFFFFF has the same low half as the header's 0x7FFFFFFF; bit 32 makes it a different
    // channel.
    EXPECT_EQ(0xE0000202u, codec.CheckMsg(0x17FFFFFFFLL, &pos));
}

// The code table as the wire protocol defines it: what each generation does
// with each code (W writer, R reader, P probe only, F framed by senders).
struct CodeRow {
    uint16_t code;
    const char* name;
    // Role letters per generation, because one code may be written by one side and merely read by
    // the other. An empty string or "P" means that both Create and Process refuse the code with
    // 0xE0000005.
    const char* qrx;
    const char* zvp;
    // Set where the slot name lacks the generation prefix, as in "create_ALERT" next to
    // "create_QRX_BROADCAST_INFO".
    bool noPrefix;
    // The writer does not answer 0xE0000101 for a stopped owner.
    bool writerExempt;
    // The reader does not answer 0xE0000101 for a stopped owner; other results may still follow
    // from the body.
    bool readerNoStop;
};
// This table is the whole expectation: a code without a row must be refused. A slot added to the
// codec therefore needs a row here, or the sweep over all codes fails. Two names occur under two
// codes, 0x0A with 0x39 and 0x15 with 0x3A, so code and not name is the key.
const CodeRow kCodes[] = {
    {0x06, "ALERT", "WR", "WR", true, true, false},
    {0x0A, "BROADCAST_STOP", "R", "R", false, false, false},
    {0x11, "NEG_START", "", "W", true, true, false},
    {0x12, "NEG_ON", "P", "P", true, false, false},
    {0x13, "NEG_PAYLOAD", "P", "P", true, false, false},
    {0x14, "NEG_ACK", "R", "R", true, false, true},
    {0x15, "BROADCAST_BLOCK", "R", "R", false, false, false},
    {0x26, "NEG_START_EX", "W", "", true, true, false},
    {0x32, "CHANNEL_ON", "R", "R", false, false, false},
    {0x34, "CHANNEL_INFO", "R", "R", false, false, false},
    {0x35, "REDIRECT_INFO", "WR", "WR", false, false, false},
    {0x36, "VIDEO_DATA", "F", "F", false, false, true},
    {0x37, "AUDIO_DATA", "F", "F", false, false, true},
    {0x38, "BROADCAST_INFO", "WR", "WR", false, false, false},
    {0x39, "BROADCAST_STOP", "R", "R", false, true, false},
    {0x3A, "BROADCAST_BLOCK", "WR", "WR", false, true, false},
    {0x3B, "VIEWER_STOP", "R", "WR", false, true, false},
    {0x3C, "BROADCAST_TERMINATE", "R", "R", false, false, false},
    {0x3D, "CHANNEL_ID_REQ", "", "W", false, true, false},
    {0x3E, "CHANNEL_ID_RES", "R", "R", false, false, false},
    {0x3F, "IP_INFO_REQ", "W", "W", false, true, false},
    {0x40, "IP_INFO_RES", "R", "R", false, false, true},
    {0x42, "BROADCAST_STOP_EX", "WR", "WR", false, true, false},
    {0x44, "BROADCAST_START", "", "W", false, false, false},
    {0x45, "VIEWER_START", "", "W", false, false, false},
    {0x46, "CHANNEL_ID_REQ_EX", "W", "", false, true, false},
    {0x47, "CHANNEL_ID_RES_EX", "R", "R", false, false, false},
    {0x48, "BROADCAST_START_EX", "W", "", false, false, false},
    {0x49, "VIEWER_START_EX", "W", "", false, false, false},
    {0x4A, "CHANNEL_INFO_EX", "R", "", false, false, false},
    {0x4B, "REDIRECT_INFO_EX", "WR", "WR", false, false, false},
    {0x4D, "VIEWER_STOP_EX", "WR", "R", false, true, false},
    {0x51, "LIST_REQ", "", "W", false, false, false},
    {0x52, "LIST_RES", "R", "R", false, false, false},
    {0x53, "SVC_REQ", "R", "WR", false, false, false},
    {0x54, "SVC_RES", "WR", "WR", false, false, false},
    {0x55, "SVC_ACK", "WR", "WR", false, false, false},
    {0x56, "SVC_ADD", "R", "WR", false, false, false},
    {0x57, "SVC_DEL", "R", "WR", false, false, false},
    {0x58, "INFO_REQ", "WR", "WR", false, false, false},
    {0x59, "INFO_RES", "WR", "WR", false, false, false},
    {0x5A, "MEMBER_INFO", "WR", "WR", false, false, false},
    {0x5B, "SVC_STOP", "WR", "WR", false, true, false},
    {0x5C, "PEER_NOTIFY", "R", "WR", false, false, true},
    {0x5D, "MONITOR_REQ", "R", "R", false, false, false},
    {0x5E, "MONITOR_RES", "WR", "WR", false, false, false},
    {0x5F, "MEMBER_LIST_REQ", "R", "WR", false, false, false},
    {0x60, "MEMBER_LIST_RES", "WR", "WR", false, false, false},
    {0x61, "CHANNEL_LIST_REQ", "", "W", false, false, false},
    {0x62, "CHANNEL_LIST_RES", "R", "R", false, false, false},
    {0x63, "PEER_NOTIFY_EX", "WR", "R", false, false, true},
    {0x64, "SVC_REQ_EX", "WR", "R", false, false, false},
    {0x65, "SVC_ADD_EX", "WR", "R", false, false, false},
    {0x66, "SVC_DEL_EX", "WR", "R", false, false, false},
    {0x67, "LIST_REQ_EX", "W", "", false, false, false},
    {0x68, "LIST_RES_EX", "R", "R", false, false, false},
    {0x69, "MEMBER_INFO_EX", "WR", "WR", false, false, false},
    {0x6A, "MEMBER_LIST_REQ_EX", "WR", "R", false, false, false},
    {0x6B, "MEMBER_LIST_RES_EX", "WR", "WR", false, false, false},
    {0x6C, "CHANNEL_LIST_REQ_EX", "W", "", false, false, false},
    {0x6D, "CHANNEL_LIST_RES_EX", "R", "R", false, false, false},
    {0x6E, "PEER_INFO", "R", "R", false, false, false},
    {0x71, "SYS_NOTIFY", "WR", "R", false, false, false},
    {0x81, "CONV_REQ", "W", "W", false, false, false},
    {0x82, "CONV_RES", "R", "R", false, false, false},
};

template <class G>
const CodeRow* FindRow(unsigned code)
{
    for (const CodeRow& r : kCodes)
        if (r.code == code) return &r;
    // Null is an ordinary answer, since most of the 65536 codes have no row; Roles turns it into
    // the empty string.
    return nullptr;
}
template <class G>
std::string Roles(const CodeRow* r)
{
    // A code without a row and a code with empty roles end up alike: no writer, no reader, not
    // framed.
    if (!r) return "";
    return std::is_same_v<G, QRXGeneration> ? r->qrx : r->zvp;
}
// Puts together the name that the codec reports, for example "create_" + "ZVP_" + "SVC_REQ".
// Callers must pass a row that exists; the sweep does so only after finding a role in it.
template <class G>
std::string NameOf(const CodeRow& r, const char* verb)
{
    return std::string(verb) + (r.noPrefix ? "" : Layout<G>::kPrefix) + r.name;
}

// Every code of the 16-bit space: a writer slot and a reader slot where the
// table has them (the frame runs: a null buffer or body is refused with
// 0xE0000001, a stopped channel with 0xE0000101), the refusal 0xE0000005
// everywhere else.
TYPED_TEST(MsgCodecTest, EveryCodeMapsToItsSlotOrIsRefused)
{
    using Codec = typename TestFixture::Codec;
    Codec codec(true);
    // Both owners are needed for each code: the running one brings out the argument checks, the
    // stopped one the stop check.
    FakeChannel<TypeParam> running, stopped;
    stopped.stopped = true;
    const unsigned char body[4] = {1, 2, 3, 4};
    // The counter is wider than the code on purpose: a uint16_t would wrap from 0xFFFF to 0 and
    // the loop would not end.
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const uint16_t type = static_cast<uint16_t>(code);
        const CodeRow* row = FindRow<TypeParam>(code);
        const std::string roles = Roles<TypeParam>(row);
        SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code);
        // Fresh for each code, so that a leftover from one writer cannot satisfy or spoil the
        // checks of the next.
        _BIN bin = {0, nullptr};
        const bool w = roles.find('W') != std::string::npos;
        const bool r = roles.find('R') != std::string::npos;
        // Compared as a whole and not searched for, because the media codes have a branch of their
        // own: no writer name, yet Create succeeds.
        const bool f = roles == "F";
        if (w) {
            ASSERT_NE(nullptr, Codec::WriterName(type));
            EXPECT_EQ(NameOf<TypeParam>(*row, "create_"), Codec::WriterName(type));
            // The null buffer keeps the writer from building anything, so one call fits all
            // writers without an argument made for each message.
            EXPECT_EQ(0xE0000001u, codec.Create(&running, type, nullptr, nullptr));
            // Exempt writers would go on to their null argument here, with results that differ by
            // message; the stopped-owner test further down covers them.
            if (!row->writerExempt) {
                EXPECT_EQ(0xE0000101u, codec.Create(&stopped, type, &bin, nullptr));
                // The refusal comes before any allocation, so there is nothing to release.
                EXPECT_EQ(nullptr, static_cast<unsigned char*>(bin.data));
            }
        } else if (f) {
            EXPECT_EQ(nullptr, Codec::WriterName(type));
            EXPECT_EQ(0u, codec.Create(&running, type, &bin, nullptr));
        } else {
            EXPECT_EQ(nullptr, Codec::WriterName(type));
            // The buffer is valid and the channel runs, which leaves the code itself as the one
            // reason for the refusal.
            EXPECT_EQ(0xE0000005u, codec.Create(&running, type, &bin, nullptr));
            EXPECT_EQ(0u, bin.size);
        }
        if (r) {
            ASSERT_NE(nullptr, Codec::ReaderName(type));
            EXPECT_EQ(NameOf<TypeParam>(*row, "process_"), Codec::ReaderName(type));
            EXPECT_EQ(0xE0000001u, codec.Process(&running, type, nullptr, 4, nullptr));
            if (!row->readerNoStop) {
                // The four bytes are not a valid body for most messages. Getting 0xE0000101 and
                // not a length error shows that the stop check comes before parsing.
                EXPECT_EQ(0xE0000101u, codec.Process(&stopped, type, body, 4, nullptr));
            }
        } else if (f) {
            EXPECT_EQ(NameOf<TypeParam>(*row, "process_"), Codec::ReaderName(type));
            // Accepted and ignored, whatever the owner and body.
            EXPECT_EQ(0u, codec.Process(&stopped, type, body, 4, nullptr));
            // Even a null body with a claimed length of 4 passes, so nothing behind these codes
            // may touch the owner or the bytes.
            EXPECT_EQ(0u, codec.Process(nullptr, type, nullptr, 4, nullptr));
        } else {
            EXPECT_EQ(nullptr, Codec::ReaderName(type));
            EXPECT_EQ(0xE0000005u, codec.Process(&running, type, body, 4, nullptr));
        }
    }
}

// The older codes 0x0A and 0x15 have no readers of their own; they must report the same reader
// names as 0x39 and 0x3A.
TYPED_TEST(MsgCodecTest, OlderStopAndBlockCodesUseTheCurrentReaders)
{
    using Codec = typename TestFixture::Codec;
    EXPECT_STREQ(Codec::ReaderName(0x39), Codec::ReaderName(0x0A));
    EXPECT_STREQ(Codec::ReaderName(0x3A), Codec::ReaderName(0x15));
}

TEST(MsgDispatch, ChannelInfoExOnlyInQrx)
{
    CQRXMsg q(false);
    CZVPMsg z(false);
    FakeChannel<QRXGeneration> qc;
    FakeChannel<ZVPGeneration> zc;
    const unsigned char body[1] = {0};
    EXPECT_STREQ("process_QRX_CHANNEL_INFO_EX", CQRXMsg::ReaderName(0x4A));
    EXPECT_EQ(0xE0000005u, z.Process(&zc, 0x4A, body, 1, nullptr));
    // With a null owner the reader may fail in its own way. Any result but 0xE0000005 is enough to
    // show that the code has a slot.
    EXPECT_NE(0xE0000005u, q.Process(nullptr, 0x4A, body, 1, nullptr));  // its frame runs
}

// Stopped owners: the channel is asked first; a peer link or collection that
// owns the message is asked too. Exempt writers build anyway.
TYPED_TEST(MsgCodecTest, StoppedOwnersAreRefusedExceptExemptWriters)
{
    using Codec = typename TestFixture::Codec;
    Codec codec(false);
    FakeChannel<TypeParam> ch;
    // The link is built on the channel, so a message it owns has two places where a stop can be
    // found.
    FakeLink<TypeParam> link(&ch);
    const unsigned char body[4] = {0, 0, 0, 1};
    for (const CodeRow& row : kCodes) {
        SCOPED_TRACE(row.name);
        const std::string roles = Roles<TypeParam>(&row);
        // One owner is stopped at a time: pass 0 stops the channel, pass 1 the link. If both were
        // stopped together, a check that skipped one of them would go unnoticed.
        for (int who = 0; who < 2; ++who) {
            ch.stopped = who == 0;
            link.stopped = who == 1;
            _BIN bin = {0, nullptr};
            if (roles.find('W') != std::string::npos) {
                const MoxResult rc = codec.Create(&link, row.code, &bin, nullptr);
                // An exempt writer still gets a null argument and may fail for that; the test
                // rules out only the stop result.
                if (row.writerExempt)
                    EXPECT_NE(0xE0000101u, rc);
                else
                    EXPECT_EQ(0xE0000101u, rc);
                // Some exempt writers may have built a body, which has to be released before the
                // next pass makes a new buffer.
                BINReset(&bin);
            }
            if (roles.find('R') != std::string::npos) {
                const MoxResult rc = codec.Process(&link, row.code, body, 4, nullptr);
                if (row.readerNoStop)
                    EXPECT_NE(0xE0000101u, rc);
                else
                    EXPECT_EQ(0xE0000101u, rc);
            }
        }
    }
    ch.stopped = link.stopped = false;
    // Cleared after the loop so that the count below belongs to a single Create.
    ch.stopAsked = 0;
    _BIN bin = {0, nullptr};
    codec.Create(&link, 0x38, &bin, nullptr);
    // The channel is reached through the link, yet must be asked once and not again for each owner
    // in the chain.
    EXPECT_EQ(1, ch.stopAsked);
    BINReset(&bin);
}

TYPED_TEST(MsgCodecTest, MediaDataCreateLeavesHeaderAndBufferUntouched)
{
    using Codec = typename TestFixture::Codec;
    Codec codec(true);
    FakeChannel<TypeParam> ch;
    for (uint16_t type : {uint16_t(0x36), uint16_t(0x37)}) {
        TMsgHeader<TypeParam> h;
        // A fill pattern that no header field would produce across all bytes, so a single
        // rewritten byte is noticed below.
        std::memset(h.raw, 0xA5, sizeof(h.raw));
        unsigned char marker = 7;
        // The buffer points at a local byte and claims a size of 3. Comparing the pointer and size
        // afterwards shows that Create neither replaced nor emptied it.
        _BIN bin = {3, &marker};
        EXPECT_EQ(0u, codec.Create(&ch, type, &h, &bin, nullptr));
        EXPECT_EQ(3u, bin.size);
        EXPECT_EQ(&marker, static_cast<unsigned char*>(bin.data));
        for (unsigned char b : h.raw) EXPECT_EQ(0xA5, b);
    }
}

TYPED_TEST(MsgCodecTest, ProcessTakesTheBodyFromABuffer)
{
    using Codec = typename TestFixture::Codec;
    Codec codec(true);
    FakeChannel<TypeParam> ch;
    // The cast selects the overload taking a buffer; a bare nullptr would not say which form is
    // meant.
    EXPECT_EQ(0xE0000001u, codec.Process(&ch, 0x38, static_cast<const _BIN*>(nullptr), nullptr));
    unsigned char bytes[2] = {1, 2};
    _BIN body = {2, bytes};
    // The stopped channel gives a known result before the two bytes are parsed, which proves that
    // the buffer form reaches the same reader frame as the pointer form.
    ch.stopped = true;
    EXPECT_EQ(0xE0000101u, codec.Process(&ch, 0x38, &body, nullptr));
    // Media data is accepted on the same stopped channel, as in the pointer form.
    EXPECT_EQ(0u, codec.Process(&ch, 0x36, &body, nullptr));
}

}  // namespace

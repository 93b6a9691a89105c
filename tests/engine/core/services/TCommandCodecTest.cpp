// The command record and its string form in both generations: the reader's
// edge cases, the exact text of a record at its reset values, the buffer
// rules of the writer, and random records whose every decoded text holds
// '&', '%', '+', '=' and non-ASCII bytes written and read back equal.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CMoxLog.h"
#include "CQRXCommand.h"
#include "mox/CZVPCommand.h"

namespace {

// Offsets and sizes let one loop fill and compare the texts of both records although their members
// have different names. The size includes the terminator, so a text may hold at most size - 1
// bytes.
struct TextField {
    const char* name;
    size_t offset, size;
};
// The stringized member name is printed when a comparison fails, so the message names the field
// and not just its offset.
#define TF(Rec, f) TextField{#f, offsetof(Rec, f), sizeof(Rec::f)}
#define QT(f) TF(_QRX_COMMAND, f)
#define ZT(f) TF(_ZVP_COMMAND, f)

// The test's own view of each generation: texts decoded by the reader (ip
// aside), every 32-bit and 64-bit field a key names, and the reset text.
struct QrxCase {
    using Codec = CQRXCommand;
    using Record = _QRX_COMMAND;
    using Profile = _QRX_MULTI_STREAM;
    // ip is left out because the reader stores it undecoded: a random text with '%' in it could
    // not be compared under the same rule as these.
    static std::vector<TextField> Texts()
    {
        return {QT(exemode), QT(auth), QT(prgmtitle), QT(password), QT(desc), QT(notice), QT(chat),
                QT(svctype), QT(uniqid), QT(cast_token), QT(pd_userid), QT(pd_zorvid), QT(src_url),
                QT(extdata), QT(file), QT(chname)};
    }
    // The random test copies four bytes to each offset, so only 32-bit members belong here; the
    // 64-bit program ids are set separately. A field missing from the list keeps its Init value in
    // that test.
    static std::vector<size_t> Ints()
    {
        return {offsetof(Record, port), offsetof(Record, lock), offsetof(Record, adult), offsetof(Record, special),
                offsetof(Record, nlimit), offsetof(Record, login), offsetof(Record, hidden),
                offsetof(Record, src_hidden), offsetof(Record, permitrelay), offsetof(Record, nochat),
                offsetof(Record, specific), offsetof(Record, geoblock), offsetof(Record, nosave),
                offsetof(Record, multibps), offsetof(Record, dummy), offsetof(Record, tough),
                offsetof(Record, support), offsetof(Record, record), offsetof(Record, pc), offsetof(Record, mobile),
                offsetof(Record, tv), offsetof(Record, brmode), offsetof(Record, cat), offsetof(Record, managed),
                offsetof(Record, ishome), offsetof(Record, playlist), offsetof(Record, cast_gop_time),
                offsetof(Record, rlmode), offsetof(Record, resH), offsetof(Record, resV), offsetof(Record, fps),
                offsetof(Record, qualityV), offsetof(Record, soundmode), offsetof(Record, freq),
                offsetof(Record, qualityA), offsetof(Record, protocolVer), offsetof(Record, pd_recent)};
    }
    // Passing true for the reset flag gives this reader the behaviour of the ZVP one, which takes
    // no flag, so the typed tests can call both the same way.
    static uint32_t Read(const char* text, Record* rec) { return Codec::Deserialize(text, rec, true); }
    // The keys stand in the order the writer emits them, and empty texts and lists are still
    // written as a bare "key=". A new key or a changed reset value has to be entered here at its
    // exact place.
    static constexpr const char* kResetText =
        "exemode=&auth=&prgmid=-1&pprgmid=-1&rprgmid=-1&ip=&port=3300&lock=0&adult=0&special=0&nlimit=0&login=0"
        "&hidden=0&src_hidden=0&geoblock=0&pc=1&mobile=0&tv=0&nosave=0&multibps=0&dummy=0&permitrelay=1&nochat=0"
        "&specific=0&tough=0&support=0&record=0&brmode=0&cat=0&password=&file=&managed=0&chat=&ishome=0&rlmode=0"
        "&playlist=0&svctype=&cast_gop_time=5000&uniqid=&cast_token=&prgmtitle=&desc=&notice=&resH=0&resV=0&fps=0"
        "&qualityV=0&soundmode=0&freq=0&qualityA=0&protocolVer=0&pd_zorvid=&pd_recent=1&src_url=&extdata="
        "&pd_userid=&chname=&streamers=&streams=";
};

struct ZvpCase {
    using Codec = CZVPCommand;
    using Record = _ZVP_COMMAND;
    using Profile = _ZVP_MULTI_STREAM;
    static std::vector<TextField> Texts()
    {
        return {ZT(exemode), ZT(auth), ZT(title), ZT(entrypwd), ZT(desc), ZT(notice), ZT(chat), ZT(svctype),
                ZT(pd_userid), ZT(pd_zorvid), ZT(src_url), ZT(file), ZT(chname)};
    }
    // As in the QRX list, these must be 32-bit members. Fields not named here, such as adult or
    // resH, keep their Init values through the random round trip.
    static std::vector<size_t> Ints()
    {
        return {offsetof(Record, port), offsetof(Record, lock), offsetof(Record, limits), offsetof(Record, pc),
                offsetof(Record, tv), offsetof(Record, dummy), offsetof(Record, record), offsetof(Record, cat),
                offsetof(Record, cast_gop_time), offsetof(Record, playlist), offsetof(Record, qualityA),
                offsetof(Record, protocolVer), offsetof(Record, pd_recent), offsetof(Record, permitrelay)};
    }
    static uint32_t Read(const char* text, Record* rec) { return Codec::Deserialize(text, rec); }
    // Differs from the QRX text in more than names: limits starts at 1000 where nlimit starts at
    // 0, title and entrypwd replace prgmtitle and password, and uniqid, cast_token and extdata
    // have no key.
    static constexpr const char* kResetText =
        "exemode=&auth=&prgmid=-1&pprgmid=-1&rprgmid=-1&ip=&port=3300&lock=0&adult=0&special=0&limits=1000&login=0"
        "&hidden=0&src_hidden=0&geoblock=0&pc=1&mobile=0&tv=0&nosave=0&multibps=0&dummy=0&permitrelay=1&nochat=0"
        "&specific=0&tough=0&support=0&record=0&brmode=0&cat=0&entrypwd=&file=&managed=0&chat=&ishome=0&rlmode=0"
        "&playlist=0&svctype=&cast_gop_time=5000&title=&desc=&notice=&resH=0&resV=0&fps=0&qualityV=0&soundmode=0"
        "&freq=0&qualityA=0&protocolVer=0&pd_zorvid=&pd_recent=1&src_url=&pd_userid=&chname=&streamers=&streams=";
};

// Writes in two passes: a null buffer of size 0 yields the length without the terminator, then a
// buffer of n + 1 bytes takes the text. Both passes must report the same length.
template <class C>
std::string Write(const typename C::Record& rec)
{
    const uint32_t n = C::Codec::Serialize(nullptr, 0, &rec);
    // The 'x' fill makes the terminator check below meaningful, since a std::string filled with
    // zeros would pass it even if the writer forgot the terminator.
    std::string out(n + 1, 'x');
    EXPECT_EQ(C::Codec::Serialize(out.data(), static_cast<int>(out.size()), &rec), n);
    EXPECT_EQ(out[n], '\0');
    // Drops the terminator so that the result compares equal to a plain literal.
    out.resize(n);
    return out;
}

template <class C>
class CommandCodecTest : public ::testing::Test {
protected:
    void SetUp() override { g_pLog->setLevel(0); }
};
using Generations = ::testing::Types<QrxCase, ZvpCase>;
TYPED_TEST_SUITE(CommandCodecTest, Generations);

TYPED_TEST(CommandCodecTest, ResetRecordIsWrittenExactly)
{
    typename TypeParam::Record rec;
    // The record is uninitialised at this point, so the read of an empty text has to set all of
    // it.
    ASSERT_EQ(TypeParam::Read("", &rec), 0u);
    EXPECT_EQ(Write<TypeParam>(rec), TypeParam::kResetText);
    // These two have no key in the string form, so the text comparison above cannot cover them.
    EXPECT_EQ(rec.maxWarning, 5);
    EXPECT_EQ(rec.maxRetry, 8);
    typename TypeParam::Codec codec;
    // A freshly constructed codec must hold the same bytes as a record read from an empty text.
    // The comparison spans the whole struct, padding included.
    EXPECT_EQ(std::memcmp(&codec.Command(), &rec, sizeof rec), 0);
}

TYPED_TEST(CommandCodecTest, BufferHoldsATerminatedPrefix)
{
    typename TypeParam::Record rec;
    TypeParam::Codec::Init(&rec);
    const std::string full = TypeParam::kResetText;
    const auto n = static_cast<int>(full.size());
    struct Case {
        int size;
        std::string held;
    };
    // The returned length is the full one whatever fits. With size n the last character gives way
    // to the terminator, size 1 leaves room for the terminator alone, and size 8 holds the seven
    // characters "exemode".
    const Case cases[] = {{n + 1, full}, {n, full.substr(0, n - 1)}, {1, ""}, {8, full.substr(0, 7)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Four guard bytes follow the size passed to the writer; they must still be '#'
        // afterwards.
        std::vector<char> buf(static_cast<size_t>(c.size) + 4, '#');
        EXPECT_EQ(TypeParam::Codec::Serialize(buf.data(), c.size, &rec), static_cast<uint32_t>(n));
        EXPECT_EQ(std::string(buf.data()), c.held);
        EXPECT_EQ(std::string(buf.data() + c.size, 4), "####");  // nothing past size
    }
    // With size 0 there is no room even for a terminator, so a non-null buffer must stay as it
    // was.
    char untouched = '#';
    EXPECT_EQ(TypeParam::Codec::Serialize(&untouched, 0, &rec), static_cast<uint32_t>(n));
    EXPECT_EQ(untouched, '#');
}

// A random byte text without NUL, mostly the bytes that need encoding.
std::string RandomText(std::mt19937& rng, size_t max)
{
    // "%41" is literal text here: if the writer left its '%' unencoded, it would come back as "A".
    // "\xff" is not valid UTF-8, so the codec has to treat texts as bytes.
    static const std::vector<std::string> kBits = {"&", "%", "+", "=", "\xc3\xa9", "\xe6\x97\xa5", "%41", " ",
                                                   "a", "Z", "|", "?", "#", "\x7f", "\xff", "-"};
    std::string out;
    // The text grows by whole pieces until it reaches this length, and stops early if the next
    // piece would pass max. With max 2 and one byte held, a three-byte piece ends it at length 1,
    // so the result may be shorter than wanted but not longer than max.
    const size_t want = std::uniform_int_distribution<size_t>(0, max)(rng);
    while (out.size() < want) {
        const std::string& bit = kBits[rng() % kBits.size()];
        if (out.size() + bit.size() > max) break;
        out += bit;
    }
    return out;
}

TYPED_TEST(CommandCodecTest, RandomRecordsComeBackEqual)
{
    using Record = typename TypeParam::Record;
    using Profile = typename TypeParam::Profile;
    // The fixed seed repeats the same records on each run, so a round reported by the trace can be
    // reproduced.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Record rec;
        TypeParam::Codec::Init(&rec);
        for (const TextField& f : TypeParam::Texts()) {
            const std::string t = RandomText(rng, f.size - 1);
            // No terminator is copied: the text is at most size - 1 bytes, and the zero bytes left
            // by Init end it.
            std::memcpy(reinterpret_cast<char*>(&rec) + f.offset, t.data(), t.size());
        }
        // Only digits and dots, because ip is not decoded on reading and must survive as plain
        // text.
        const std::string ip = std::to_string(rng() % 256) + "." + std::to_string(rng() % 256) + ".0.1";
        std::memcpy(rec.ip, ip.c_str(), ip.size());
        for (size_t off : TypeParam::Ints()) {
            // The full 32-bit range is drawn, negative values included, so the number conversion
            // is tested for sign and width.
            const auto v = static_cast<int32_t>(rng());
            std::memcpy(reinterpret_cast<char*>(&rec) + off, &v, sizeof v);
        }
        rec.prgmid = static_cast<int64_t>((uint64_t{rng()} << 32) | rng());
        // The two extremes of int64 check that writing and reading neither overflow nor clamp at
        // the limits.
        rec.pprgmid = INT64_MIN;
        rec.rprgmid = INT64_MAX;
        // link addresses the pointer that the next node goes into, first the list head and then
        // each node's next, so the profiles keep the order in which they are made.
        Profile** link = &rec.streams;
        for (int i = 0, count = static_cast<int>(rng() % 4); i < count; ++i) {
            // Zeroed memory leaves next null, which ends the list at the last node, and leaves the
            // members not set below at 0.
            auto* p = static_cast<Profile*>(calloc(1, sizeof(Profile)));
            ASSERT_NE(p, nullptr);
            p->target = static_cast<int32_t>(rng());
            p->resH = 1 + static_cast<int32_t>(rng() % 4000);
            p->freq = static_cast<int32_t>(rng());
            p->baseline = -7;
            *link = p;
            link = &p->next;
        }
        for (int i = 0, count = static_cast<int>(rng() % 5); i < count; ++i) {
            std::string name;
            // '|' separates the names in the streamer list, so a name holding one could not come
            // back whole. Empty names are drawn again as well.
            do
                name = RandomText(rng, 30);
            while (name.empty() || name.find('|') != std::string::npos);
            // The record holds its own heap copy, since name ends with this loop pass; Uninit
            // releases it with the profiles.
            rec.streamers[i] = strdup(name.c_str());
        }

        const std::string text = Write<TypeParam>(rec);
        // back is uninitialised, so the read must fill it without following whatever its list
        // pointers happen to hold.
        Record back;
        ASSERT_EQ(TypeParam::Read(text.c_str(), &back), 0u);

        // Lists first, then every other byte of the two records.
        const Profile* p = rec.streams;
        const Profile* q = back.streams;
        for (; p && q; p = p->next, q = q->next) {
            // The reader must build nodes of its own; shared ones would be released twice by the
            // two Uninit calls below.
            EXPECT_NE(p, q);
            EXPECT_EQ(p->target, q->target);
            EXPECT_EQ(p->resH, q->resH);
            EXPECT_EQ(p->freq, q->freq);
            EXPECT_EQ(p->baseline, q->baseline);
        }
        // The walk stops at the end of the shorter list, so both pointers are null only when the
        // lengths agree.
        EXPECT_TRUE(!p && !q) << "profile counts differ";
        for (int i = 0; i < QRX_COMMAND_STREAMERS; ++i) {
            // Checked slot by slot and fatal on a mismatch, because the string comparison below
            // needs both pointers to be set.
            ASSERT_EQ(rec.streamers[i] == nullptr, back.streamers[i] == nullptr) << i;
            if (rec.streamers[i]) {
                EXPECT_STREQ(rec.streamers[i], back.streamers[i]);
            }
        }
        // These are shallow copies. Their list pointers are cleared because the addresses differ
        // between equal records, while rec and back keep theirs for Uninit.
        Record a = rec;
        Record b = back;
        a.streams = b.streams = nullptr;
        std::memset(a.streamers, 0, sizeof a.streamers);
        std::memset(b.streamers, 0, sizeof b.streamers);
        // Compared by name first, since the byte comparison after it can tell that the records
        // differ but not where.
        for (const TextField& f : TypeParam::Texts())
            EXPECT_STREQ(reinterpret_cast<const char*>(&a) + f.offset, reinterpret_cast<const char*>(&b) + f.offset)
                << f.name;
        // Covers the numbers, ip and also the bytes behind each terminator, so the reader may not
        // leave remains of a longer text there.
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        TypeParam::Codec::Uninit(&rec);
        TypeParam::Codec::Uninit(&back);
    }
}

TYPED_TEST(CommandCodecTest, NullArgumentsAreRefused)
{
    typename TypeParam::Record rec;
    TypeParam::Codec::Init(&rec);
    EXPECT_EQ(TypeParam::Read(nullptr, &rec), 0xE0000001u);
    EXPECT_EQ(TypeParam::Read("lock=1", nullptr), 0xE0000001u);
    // The refused reads have left the record at its Init value.
    EXPECT_EQ(rec.lock, 0);
    char buf[4] = "abc";
    // The writer returns a length rather than a result code, so a null record gives 0, and the
    // buffer does not even receive a terminator.
    EXPECT_EQ(TypeParam::Codec::Serialize(buf, sizeof buf, nullptr), 0u);
    EXPECT_STREQ(buf, "abc");
}

// The QRX reader's edge cases; each starts from a record read from base.
TEST(QrxCommandReadTest, EdgeCases)
{
    g_pLog->setLevel(0);
    using Rec = _QRX_COMMAND;
    // The base is read with a reset, the text is then applied to a copy of that record, and the
    // copy must match the base as changed by expect.
    struct Case {
        const char* name;
        const char* base;
        const char* text;
        // True returns the fields the text does not name to their reset values; false leaves them
        // as base set them.
        bool reset;
        std::function<void(Rec&)> expect;  // the base record changed as the text should change it
    };
    // Both strings live outside the table because the title case keeps a pointer into one and its
    // lambda a reference to the other.
    const std::string longTitle(300, 't');
    const std::string titleText = "prgmtitle=" + longTitle;
    // A text that is no number stores 0: port goes from 77 to 0, not back to 3300. The 20-letter
    // password is cut to 11 characters plus terminator. Pieces are split at '&' before decoding,
    // so "desc=a%26lock%3d1" stays one text and lock remains 0.
    const Case cases[] = {
        {"update changes only lock", "adult=3&prgmtitle=x", "lock=1", false, [](Rec& r) { r.lock = 1; }},
        {"set resets the rest", "adult=3&prgmtitle=x", "lock=1", true,
         [](Rec& r) {
             r.adult = 0;
             // Clearing the first byte is enough, as the base title "x" has no further characters
             // and the bytes are compared as a whole.
             r.prgmtitle[0] = 0;
             r.lock = 1;
         }},
        {"64-bit program id", "", "prgmid=123456789012", false, [](Rec& r) { r.prgmid = 123456789012LL; }},
        {"port=abc", "port=77", "port=abc", false, [](Rec& r) { r.port = 0; }},
        {"int32 saturates", "", "lock=99999999999&adult=-99999999999", false,
         [](Rec& r) {
             // 99999999999 exceeds 2147483647, so the value is clamped to the limit instead of
             // losing its upper bits; the negative one clamps at the lower limit.
             r.lock = INT32_MAX;
             r.adult = INT32_MIN;
         }},
        {"int64 saturates", "", "prgmid=999999999999999999999", false, [](Rec& r) { r.prgmid = INT64_MAX; }},
        {"title decoded", "", "prgmtitle=A%20B%2bC", false, [](Rec& r) { strcpy(r.prgmtitle, "A B+C"); }},
        {"ip as it stands", "", "ip=A%20B%2bC", false, [](Rec& r) { strcpy(r.ip, "A%20B%2bC"); }},
        {"password keeps 11", "", "password=abcdefghijklmnopqrst", false,
         [](Rec& r) { strcpy(r.password, "abcdefghijk"); }},
        {"title keeps 191", "", titleText.c_str(), false,
         [&](Rec& r) { memcpy(r.prgmtitle, longTitle.data(), 191); }},
        {"keys must match exactly", "", "LOCK=1&lock&lock1=5&xyz=1", false, [](Rec&) {}},
        {"empty pieces", "", "&lock=1&&&adult=2&", false,
         [](Rec& r) {
             r.lock = 1;
             r.adult = 2;
         }},
        {"later piece wins", "", "lock=1&lock=0", false, [](Rec& r) { r.lock = 0; }},
        {"encoded & cannot add a key", "", "desc=a%26lock%3d1", false, [](Rec& r) { strcpy(r.desc, "a&lock=1"); }},
        {"decoded NUL ends a text", "", "chname=ab%00cd", false, [](Rec& r) { strcpy(r.chname, "ab"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rec want;
        ASSERT_EQ(CQRXCommand::Deserialize(c.base, &want, true), 0u);
        // A plain copy is sufficient because no base text names streamers or streams, so the two
        // records share no list.
        Rec got = want;
        ASSERT_EQ(CQRXCommand::Deserialize(c.text, &got, c.reset), 0u);
        // Applied after the copy is taken, so the expected change cannot leak into the record
        // under test.
        c.expect(want);
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0);
    }
}

TEST(QrxCommandReadTest, ResetValuesAndEncodedTitle)
{
    g_pLog->setLevel(0);
    _QRX_COMMAND rec;
    ASSERT_EQ(CQRXCommand::Deserialize("", &rec, true), 0u);
    EXPECT_EQ(rec.port, 3300);
    EXPECT_EQ(rec.prgmid, -1);
    EXPECT_EQ(rec.pprgmid, -1);
    EXPECT_EQ(rec.rprgmid, -1);
    EXPECT_EQ(rec.permitrelay, 1);
    EXPECT_EQ(rec.pc, 1);
    EXPECT_EQ(rec.cast_gop_time, 5000);
    EXPECT_EQ(rec.pd_recent, 1);

    strcpy(rec.prgmtitle, "a&b");
    const std::string text = Write<QrxCase>(rec);
    // The '&' on both sides pins the whole piece: the title's own '&' appears as %26 and does not
    // end it early.
    EXPECT_NE(text.find("&prgmtitle=a%26b&"), std::string::npos);
    _QRX_COMMAND back;
    ASSERT_EQ(CQRXCommand::Deserialize(text.c_str(), &back, true), 0u);
    EXPECT_STREQ(back.prgmtitle, "a&b");
}

TEST(ZvpCommandReadTest, OwnKeysAndAlwaysReset)
{
    g_pLog->setLevel(0);
    _ZVP_COMMAND rec;
    // nlimit and prgmtitle are QRX keys and unknown to this reader: though they come later in the
    // text, limits stays 7 rather than 9 and title stays "T!" rather than "X".
    ASSERT_EQ(CZVPCommand::Deserialize("lock=1&title=T%21&entrypwd=pw&limits=7&nlimit=9&prgmtitle=X", &rec), 0u);
    EXPECT_EQ(rec.lock, 1);
    EXPECT_STREQ(rec.title, "T!");
    EXPECT_STREQ(rec.entrypwd, "pw");
    EXPECT_EQ(rec.limits, 7);
    // There is no update form here, so a text naming only adult sends lock back to 0, limits to
    // 1000 and title to empty.
    ASSERT_EQ(CZVPCommand::Deserialize("adult=1", &rec), 0u);
    EXPECT_EQ(rec.lock, 0);
    EXPECT_EQ(rec.limits, 1000);
    EXPECT_STREQ(rec.title, "");
}

TEST(CommandParamTest, EncodeAndDecodeIntoNewBuffers)
{
    char* enc = nullptr;
    // The two letters take 1 character each, and the space, the '&' and the two bytes of the
    // accented letter take 3 each: 2 + 4 x 3 = 14. The terminator is not counted.
    EXPECT_EQ(CQRXCommand::EncodeParam("a b&\xc3\xa9", &enc), 14u);
    ASSERT_NE(enc, nullptr);
    EXPECT_STREQ(enc, "a%20b%26%c3%a9");
    char* dec = nullptr;
    // Decoding with the other generation's class shows that both use the same encoding. The six
    // bytes are a, space, b, '&' and the two-byte letter.
    EXPECT_EQ(CZVPCommand::DecodeParam(enc, &dec), 6u);
    ASSERT_NE(dec, nullptr);
    EXPECT_STREQ(dec, "a b&\xc3\xa9");
    // Both calls hand a newly allocated buffer to the caller, who has to free it.
    free(enc);
    free(dec);
    // A writable array, because the one-argument form decodes in place; a decoded text is never
    // longer than its encoded form. '+' reads as a space, although the encoder writes a space as
    // %20, and upper-case hex digits are accepted.
    char inplace[] = "x+y%2Bz%41";
    CQRXCommand::DecodeParam(inplace);
    EXPECT_STREQ(inplace, "x y+zA");
}

}  // namespace

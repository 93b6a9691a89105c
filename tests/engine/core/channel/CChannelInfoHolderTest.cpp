// The channel's copy of its broadcast description: deep copy from a caller's
// record and its cleanup when an allocation fails, the fill of a caller's
// record (which leaves its media types and authentication header alone), the
// description change, the mapping to and from the codec's record, and the two
// secrets kept beside the record, which never reach the log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CMoxLog.h"
#include "MoxBin.h"
#include "QRXCommon/LogTestSupport.h"
#include "core/channel/TChannelInfoHolder.h"
#include "engine/ChannelMsgGolden.h"
#include "engine/core/channel/ChannelInfoTestUtil.h"

namespace {

using namespace cinfotest;

// Packed fields are read by value (a reference to one may be misaligned).
template <class T>
T V(T v)
{
    return v;
}

void SetText(char* field, size_t width, const std::string& text)
{
    // A text as long as the field fills it with no terminator; a shorter one is followed by zeros,
    // which lets whole fields be compared with memcmp.
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// A caller's record with every field set and a list of its own.
struct CallerInfo {
    // Each number is the format block length of one media type: {3, 0} gives two records, the
    // first with a block of 3 bytes and the second with none. An empty vector gives a record
    // without a list.
    explicit CallerInfo(std::vector<size_t> blockLens = {3, 0})
    {
        SetText(info.entrypwd, sizeof(info.entrypwd), "secret");
        info.reserved0 = 0x11;
        unsigned char* auth = authBytes;
        info.authBlob.size = sizeof(authBytes);
        info.authBlob.data = auth;
        info.playlist = 0x01020304;
        SetText(info.uniqid, sizeof(info.uniqid), "uniq-1");
        SetText(info.svctype, sizeof(info.svctype), "svc-type");
        info.bropt = 0x1234567890ABCDEFull;
        info.cat = 7;
        info.maxVw = 1000;
        info.maxWarning = 5;
        SetText(info.title, sizeof(info.title), "A title");
        SetText(info.desc, sizeof(info.desc), "A description");
        info.profileID = 0xA0B0C0D0;
        info.device = 0x0102;
        info.resH = 1920;
        info.resV = 1080;
        info.qV = 2500;
        info.fps = 30;
        info.sound = 2;
        info.freq = 4;
        info.qA = 128;
        // Both vectors get their final size before any address is taken. Growing them later would
        // move the records and leave info's pointers dangling.
        records.resize(blockLens.size());
        blocks.resize(blockLens.size());
        for (size_t i = 0; i < blockLens.size(); ++i) {
            _ZQMS_AMMediaType& m = records[i];
            // The fill bytes depend on the index, so records that were swapped or copied twice are
            // noticed: record 1 has 0x11, 0x21 and 0x31 in its three types.
            std::memset(m.majorType, int(0x10 + i), 16);
            std::memset(m.subType, int(0x20 + i), 16);
            std::memset(m.formatType, int(0x30 + i), 16);
            m.fixedSizeSamples = 1;
            m.temporalCompression = uint32_t(i);
            m.sampleSize = uint32_t(1000 + i);
            m.reserved = 0xFEEDu;  // never copied
            blocks[i].assign(blockLens[i], uint8_t(0x40 + i));
            m.formatLength = uint32_t(blockLens[i]);
            // A length of 0 goes with a null block, spelled out because data() of an empty vector
            // need not be null.
            m.formatBlock = blockLens[i] != 0 ? blocks[i].data() : nullptr;
        }
        for (_ZQMS_AMMediaType& m : records) pointers.push_back(&m);
        info.mediaTypeCount = uint32_t(records.size());
        info.mediaTypes = pointers.empty() ? nullptr : pointers.data();
    }

    unsigned char authBytes[3] = {1, 2, 3};
    // Points into this object's own arrays and vectors, so it is valid only while the object
    // lives, and a copied CallerInfo would still refer to the original.
    _CHANNEL_INFO info{};
    std::vector<_ZQMS_AMMediaType> records;
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<_ZQMS_AMMediaType*> pointers;
};

// The fields from playlist to qA (uniqid and svctype when ids).
void ExpectDescription(const _CHANNEL_INFO& want, const _CHANNEL_INFO& got, bool ids)
{
    EXPECT_EQ(V(want.playlist), V(got.playlist));
    // With ids false, uniqid and svctype are left to the caller to check, as what they should hold
    // then differs from test to test.
    if (ids) {
        EXPECT_EQ(0, std::memcmp(want.uniqid, got.uniqid, sizeof(want.uniqid)));
        EXPECT_EQ(0, std::memcmp(want.svctype, got.svctype, sizeof(want.svctype)));
    }
    EXPECT_EQ(V(want.bropt), V(got.bropt));
    EXPECT_EQ(V(want.cat), V(got.cat));
    EXPECT_EQ(V(want.maxVw), V(got.maxVw));
    EXPECT_EQ(V(want.maxWarning), V(got.maxWarning));
    EXPECT_EQ(0, std::memcmp(want.title, got.title, sizeof(want.title)));
    EXPECT_EQ(0, std::memcmp(want.desc, got.desc, sizeof(want.desc)));
    EXPECT_EQ(V(want.profileID), V(got.profileID));
    EXPECT_EQ(V(want.device), V(got.device));
    EXPECT_EQ(V(want.resH), V(got.resH));
    EXPECT_EQ(V(want.resV), V(got.resV));
    EXPECT_EQ(V(want.qV), V(got.qV));
    EXPECT_EQ(V(want.fps), V(got.fps));
    EXPECT_EQ(V(want.sound), V(got.sound));
    EXPECT_EQ(V(want.freq), V(got.freq));
    EXPECT_EQ(V(want.qA), V(got.qA));
}

// Runs each typed test for both generations. They differ in whether the holder keeps uniqid and
// svctype, so the tests branch on kIds and are otherwise the same.
template <class G>
class ChannelInfoHolder : public ::testing::Test {
protected:
    static constexpr bool kIds = TChannelInfoTraits<G>::kKeepsIds;
    // Declared before the holder so that it is destroyed after it: the holder may still hand its
    // list back to this allocator in its destructor.
    TestAlloc alloc;
    TChannelInfoHolder<G> holder{&alloc};

    _CHANNEL_INFO Get()
    {
        // Starts from zeros, so a field that GetChannelInfo leaves alone reads as empty in the
        // result.
        _CHANNEL_INFO out{};
        EXPECT_EQ(0u, holder.GetChannelInfo(&out));
        return out;
    }
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(ChannelInfoHolder, Generations);

TYPED_TEST(ChannelInfoHolder, CopyIsDeepAndOwnsItsList)
{
    constexpr bool ids = TestFixture::kIds;
    // The middle record has no format block, so one list covers both the copied block and the null
    // one.
    CallerInfo caller({3, 0, 5});
    ASSERT_EQ(0u, this->holder.CopyChannelInfo(&caller.info));

    const _CHANNEL_INFO got = this->Get();
    ExpectDescription(caller.info, got, ids);
    if (!ids) {
        // The ZVP copy neither takes nor fills the ids.
        EXPECT_STREQ("", got.uniqid);
        EXPECT_STREQ("", got.svctype);
    }
    // Neither the password nor the authentication header travel with the copy.
    EXPECT_STREQ("", got.entrypwd);
    EXPECT_EQ("", this->holder.GetEntryPassword());
    // Read looks at the stored record itself. Get could not show a leaked authentication header,
    // because GetChannelInfo leaves that part of the output alone and it would read as zero either
    // way.
    this->holder.Read([](const _CHANNEL_INFO& c) {
        EXPECT_EQ(0u, V(c.reserved0));
        EXPECT_EQ(0u, V(c.authBlob.size));
        EXPECT_EQ(nullptr, V(c.authBlob.data));
    });

    uint32_t count = 0;
    _ZQMS_AMMediaType** list = this->holder.GetMediaTypes(&count);
    ASSERT_EQ(3u, count);
    // Different addresses at each level, the array, the records and the blocks, are what make the
    // copy deep; equal contents alone would not prove it.
    EXPECT_NE(V(caller.info.mediaTypes), list);
    EXPECT_TRUE(this->alloc.Owns(list));
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const _ZQMS_AMMediaType& from = caller.records[i];
        const _ZQMS_AMMediaType* m = list[i];
        ASSERT_NE(&from, m);
        EXPECT_TRUE(this->alloc.Owns(m));
        // The comparison stops before reserved, which differs on purpose: the caller's record has
        // 0xFEED there and the copy must have 0.
        EXPECT_EQ(0, std::memcmp(&from, m, offsetof(_ZQMS_AMMediaType, reserved)));
        EXPECT_EQ(0u, m->reserved);
        ASSERT_EQ(from.formatLength, m->formatLength);
        if (from.formatLength == 0) {
            EXPECT_EQ(nullptr, m->formatBlock);
            continue;
        }
        EXPECT_NE(from.formatBlock, m->formatBlock);
        EXPECT_TRUE(this->alloc.Owns(m->formatBlock));
        EXPECT_EQ(0, std::memcmp(from.formatBlock, m->formatBlock, from.formatLength));
    }
    // The caller's list is the caller's: changing it changes nothing here.
    caller.blocks[0][0] = 0x99;
    caller.records[0].sampleSize = 1;
    EXPECT_EQ(0x40, list[0]->formatBlock[0]);
    EXPECT_EQ(1000u, list[0]->sampleSize);
    // One pointer array, three records and two blocks make 6. The zero-length block takes no
    // allocation.
    EXPECT_EQ(1 + 3 + 2u, this->alloc.Live());

    // A second copy replaces the first list whole.
    CallerInfo second(std::vector<size_t>{});
    ASSERT_EQ(0u, this->holder.CopyChannelInfo(&second.info));
    EXPECT_EQ(nullptr, this->holder.GetMediaTypes(&count));
    EXPECT_EQ(0u, count);
    // An empty list takes no pointer array either, so after the replacement all 6 earlier
    // allocations are gone and nothing new is held.
    EXPECT_EQ(0u, this->alloc.Live());
    EXPECT_EQ(0, this->alloc.ForeignFrees());
}

TYPED_TEST(ChannelInfoHolder, CopyFailureAtEveryAllocationClearsTheCopy)
{
    CallerInfo caller({3, 0, 5});
    // The pointer array, three records and the two blocks that are not empty, 6 in all. The loop
    // fails each of them once, so the cleanup is tried from every stage of a half-built list.
    const int allocations = 1 + 3 + 2;
    for (int k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        // Gives the holder an older copy with a list in each round, so the checks below show that
        // a failure also drops what was there before, not just the new parts.
        CallerInfo before({1});
        ASSERT_EQ(0u, this->holder.CopyChannelInfo(&before.info));
        // Armed after the older copy is made, so that copy succeeds and the failure hits the one
        // under test.
        this->alloc.FailAt(k);
        EXPECT_EQ(0xE0000002u, this->holder.CopyChannelInfo(&caller.info));
        this->alloc.FailAt(0);
        // Cleared whole: no list, no fields, nothing left allocated.
        uint32_t count = 1;
        EXPECT_EQ(nullptr, this->holder.GetMediaTypes(&count));
        EXPECT_EQ(0u, count);
        const _CHANNEL_INFO got = this->Get();
        EXPECT_EQ(0u, V(got.bropt));
        EXPECT_EQ(0u, V(got.playlist));
        EXPECT_STREQ("", got.title);
        EXPECT_EQ(0u, this->alloc.Live());
        // The caller's record is as it was.
        EXPECT_EQ(3u, V(caller.info.mediaTypeCount));
        EXPECT_EQ(caller.pointers.data(), V(caller.info.mediaTypes));
    }
    EXPECT_EQ(0, this->alloc.ForeignFrees());
    // A failure set for the seventh allocation is not reached, which confirms that the copy makes
    // no more than 6 and that the loop above left none out.
    this->alloc.FailAt(allocations + 1);
    EXPECT_EQ(0u, this->holder.CopyChannelInfo(&caller.info));
    this->alloc.FailAt(0);
}

TYPED_TEST(ChannelInfoHolder, CallerListsThatCannotBeCopiedAreRefusedUntouched)
{
    struct Row {
        const char* what;
        // Damages an otherwise valid record in one way. A null pointer here stands for passing no
        // record at all.
        void (*spoil)(CallerInfo&);
        MoxResult code;
    };
    const Row rows[] = {
        {"null record", nullptr, 0xE0000001u},
        {"count without an array", [](CallerInfo& c) { c.info.mediaTypes = nullptr; }, 0xE0000001u},
        {"a null entry", [](CallerInfo& c) { c.pointers[1] = nullptr; }, 0xE0000001u},
        {"a format length without a block", [](CallerInfo& c) { c.records[0].formatBlock = nullptr; },
         0xE0000001u},
        {"a count no body could carry", [](CallerInfo& c) { c.info.mediaTypeCount = 0xFFFFFFFFu; }, 0xE0000007u},
        {"a format block no body could carry",
         [](CallerInfo& c) { c.records[1].formatLength = 0xFFFFFFF0u; c.records[1].formatBlock = c.blocks[0].data(); },
         0xE0000007u},
    };
    CallerInfo before({2});
    ASSERT_EQ(0u, this->holder.CopyChannelInfo(&before.info));
    // The address of the old list is kept because an equal address later shows that the list was
    // not even rebuilt with the same contents.
    _ZQMS_AMMediaType** old = this->holder.GetMediaTypes(nullptr);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        CallerInfo caller({3, 4});
        // Differs from the 0x01020304 already stored, so a refused call that had copied the plain
        // fields before checking the list would show in the last check of the loop.
        caller.info.playlist = 77;
        if (row.spoil != nullptr) row.spoil(caller);
        // An unchanged call count means the list was judged before the first allocation. For a
        // count of 0xFFFFFFFF this matters, as no such array may even be tried.
        const int calls = this->alloc.Calls();
        EXPECT_EQ(row.code, this->holder.CopyChannelInfo(row.spoil != nullptr ? &caller.info : nullptr));
        EXPECT_EQ(calls, this->alloc.Calls());
        uint32_t count = 0;
        EXPECT_EQ(old, this->holder.GetMediaTypes(&count));
        EXPECT_EQ(1u, count);
        EXPECT_EQ(0x01020304u, V(this->Get().playlist));
    }
}

TYPED_TEST(ChannelInfoHolder, GetFillsTheDescriptionAndLeavesMediaTypesAndAuthAlone)
{
    CallerInfo caller({4});
    ASSERT_EQ(0u, this->holder.CopyChannelInfo(&caller.info));
    this->holder.SetEntryPassword("pw");

    _CHANNEL_INFO out;
    // The 0x5A filler makes untouched bytes recognisable; with zeros, a field that was cleared
    // would look the same as one left alone.
    std::memset(static_cast<void*>(&out), 0x5A, sizeof(out));
    _ZQMS_AMMediaType* theirs[1] = {};
    unsigned char authData[2] = {};
    // A count of 42 does not fit the one-element array. That is harmless here because both are
    // only compared as values afterwards.
    out.mediaTypeCount = 42;
    out.mediaTypes = theirs;
    out.authBlob.size = 2;
    out.authBlob.data = authData;
    const _CHANNEL_INFO prefilled = out;

    ASSERT_EQ(0u, this->holder.GetChannelInfo(&out));
    ExpectDescription(caller.info, out, TestFixture::kIds);
    // The password field is cleared before it is filled.
    const char pwd[12] = {'p', 'w'};
    EXPECT_EQ(0, std::memcmp(pwd, out.entrypwd, sizeof(pwd)));
    EXPECT_EQ(42u, V(out.mediaTypeCount));
    EXPECT_EQ(theirs, V(out.mediaTypes));
    // Compares all bytes in front of the password field at once, padding included, with the
    // snapshot taken before the call.
    EXPECT_EQ(0, std::memcmp(&prefilled, &out, offsetof(_CHANNEL_INFO, entrypwd)));
    // A generation that keeps no ids must leave the caller's own values, here the filler, and not
    // blank them.
    if (!TestFixture::kIds) {
        EXPECT_EQ(0, std::memcmp(prefilled.uniqid, out.uniqid, sizeof(out.uniqid)));
        EXPECT_EQ(0, std::memcmp(prefilled.svctype, out.svctype, sizeof(out.svctype)));
    }
    EXPECT_EQ(0xE0000001u, this->holder.GetChannelInfo(nullptr));
}

TEST(ChannelInfoHolderPassword, TwelveCharactersGiveElevenAndATerminator)
{
    TChannelInfoHolder<QRXGeneration> holder;
    CallerInfo caller(std::vector<size_t>{});
    std::memcpy(caller.info.entrypwd, "ABCDEFGHIJKL", 12);  // no terminator in the field
    ASSERT_TRUE(holder.SetChannelInfo(&caller.info, false));
    // Kept whole (the PWD property carries all of it)...
    EXPECT_EQ("ABCDEFGHIJKL", holder.GetEntryPassword());
    // ...and given back as 11 characters and a terminator.
    _CHANNEL_INFO out;
    // A filler that is not zero, so a missing terminator cannot go unnoticed.
    std::memset(static_cast<void*>(&out), 'Z', sizeof(out));
    ASSERT_EQ(0u, holder.GetChannelInfo(&out));
    // The literal has 11 characters and its own terminator, so comparing 12 bytes checks the final
    // zero as well.
    EXPECT_EQ(0, std::memcmp("ABCDEFGHIJK", out.entrypwd, 12));

    // Sixteen characters, longer than the record's field. The cut to 11 is made on the way out,
    // both in GetChannelInfo and in CopyEntryPassword.
    holder.SetEntryPassword("0123456789abcdef");
    ASSERT_EQ(0u, holder.GetChannelInfo(&out));
    EXPECT_EQ(0, std::memcmp("0123456789a", out.entrypwd, 12));
    char buf[12];
    ASSERT_TRUE(holder.CopyEntryPassword(buf, sizeof(buf)));
    EXPECT_STREQ("0123456789a", buf);
    // A buffer of size 0 has no room even for the terminator, so the call is refused.
    EXPECT_FALSE(holder.CopyEntryPassword(buf, 0));
    holder.SetEntryPassword(nullptr);
    EXPECT_EQ("", holder.GetEntryPassword());
}

TYPED_TEST(ChannelInfoHolder, SetChangesTheDescriptionButNotTheList)
{
    CallerInfo first({2, 2});
    ASSERT_EQ(0u, this->holder.CopyChannelInfo(&first.info));
    uint32_t count = 0;
    _ZQMS_AMMediaType** list = this->holder.GetMediaTypes(&count);
    // Taken before the change so that the later comparison shows that SetChannelInfo neither frees
    // nor adds any list memory.
    const size_t live = this->alloc.Live();

    CallerInfo next(std::vector<size_t>{});  // its empty list must not reach the copy
    next.info.playlist = 9;
    next.info.bropt = ZORVQRX_BROPT_HIDDEN;
    SetText(next.info.title, sizeof(next.info.title), "Another title");
    SetText(next.info.uniqid, sizeof(next.info.uniqid), "uniq-2");
    ASSERT_TRUE(this->holder.SetChannelInfo(&next.info, false));
    _CHANNEL_INFO got = this->Get();
    ExpectDescription(next.info, got, TestFixture::kIds);
    // The password does travel with SetChannelInfo, while CopyChannelInfo leaves it out; the first
    // copy above had stored none.
    EXPECT_STREQ("secret", got.entrypwd);
    EXPECT_EQ(list, this->holder.GetMediaTypes(&count));
    EXPECT_EQ(2u, count);
    EXPECT_EQ(live, this->alloc.Live());

    // Peer-to-peer-mode bit 16: the copy's units go in chunks.
    ASSERT_TRUE(this->holder.SetChannelInfo(&next.info, true));
    // The chunk bit is added to the stored word only. Writing it to the caller's record would make
    // it stick in later calls that pass false.
    EXPECT_EQ(ZORVQRX_BROPT_HIDDEN | ZORVQRX_BROPT_CHUNKED, this->holder.GetBropt());
    EXPECT_EQ(ZORVQRX_BROPT_HIDDEN, V(next.info.bropt));  // the caller's word stays

    // A null record is refused before the flag has any effect, and the playlist set above is still
    // there.
    EXPECT_FALSE(this->holder.SetChannelInfo(nullptr, true));
    EXPECT_EQ(9u, V(this->Get().playlist));
}

// The codec's record into the copy and back, every field at full width.
TYPED_TEST(ChannelInfoHolder, ApplyAndGetRecordMapTheCodecRecord)
{
    constexpr bool ids = TestFixture::kIds;
    MsgChannelRecord rec;
    // The texts fill their full widths of 128, 64, 192 and 504 characters, so a copy that is one
    // byte short shows up.
    std::memset(rec.uniqid, 'u', 128);
    std::memset(rec.svctype, 's', 64);
    // The highest and the lowest bit are both set, so a path that narrows the word to 32 bits
    // loses one of them and fails.
    rec.bropt = 0x8000000000000001ull | ZORVQRX_BROPT_EXTDATA;
    rec.cat = 0xFFFF;
    rec.maxVw = 0x1234;
    rec.maxWarning = 0xAB;
    rec.profileID = 0xDEADBEEF;
    rec.device = 0x0F0F;
    std::memset(rec.title, 'T', 192);
    std::memset(rec.desc, 'D', 504);
    rec.resH = 1, rec.resV = 2, rec.qV = 3, rec.fps = 4, rec.sound = 5, rec.freq = 6, rec.qA = 7;
    rec.mediaTypes.resize(2);
    rec.mediaTypes[0].bFixedSizeSamples = 1;
    rec.mediaTypes[0].pUnk[0] = 0xDE;
    rec.mediaTypes[0].pUnk[3] = 0xEF;
    rec.mediaTypes[0].format = {1, 2, 3};
    std::memset(rec.mediaTypes[1].majortype, 0x77, 16);

    CallerInfo caller({1});  // a playlist to be cleared
    ASSERT_EQ(0u, this->holder.CopyChannelInfo(&caller.info));
    const std::string token = "cast-token";
    ASSERT_EQ(0u, this->holder.ApplyRecord(rec, &token));

    const _CHANNEL_INFO got = this->Get();
    EXPECT_EQ(0u, V(got.playlist));
    EXPECT_EQ(rec.bropt, V(got.bropt));
    EXPECT_EQ(0xDEADBEEFu, V(got.profileID));
    EXPECT_EQ(0, std::memcmp(rec.title, got.title, 192));
    EXPECT_EQ(0, std::memcmp(rec.desc, got.desc, 504));
    // The last byte of the field, index 127 of 128, must be a character and not a terminator.
    // Without ids it is the zero that Get started from.
    EXPECT_EQ(ids ? 'u' : 0, got.uniqid[127]);
    uint32_t count = 0;
    _ZQMS_AMMediaType** list = this->holder.GetMediaTypes(&count);
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0xDE0000EFu, list[0]->reserved);  // the wire bytes as a big-endian word
    // One array, two records and the single block of 3 bytes make 4. The list of the earlier copy
    // must already be gone, or the count would be 7.
    EXPECT_EQ(1 + 2 + 1u, this->alloc.Live());

    MsgChannelRecord back;
    std::string ext;
    this->holder.GetRecord(&back, &ext);
    EXPECT_EQ("cast-token", ext);
    // Without ids the round trip loses both texts, and the codec's record gets them back empty.
    EXPECT_EQ(ids ? std::string(rec.uniqid) : "", back.uniqid);
    EXPECT_EQ(ids ? std::string(rec.svctype) : "", back.svctype);
    EXPECT_EQ(rec.bropt, back.bropt);
    EXPECT_EQ(rec.cat, back.cat);
    EXPECT_EQ(rec.maxVw, back.maxVw);
    EXPECT_EQ(rec.maxWarning, back.maxWarning);
    EXPECT_EQ(rec.profileID, back.profileID);
    EXPECT_EQ(rec.device, back.device);
    EXPECT_EQ(std::string(rec.title), back.title);
    EXPECT_EQ(std::string(rec.desc), back.desc);
    EXPECT_EQ(rec.resH, back.resH);
    EXPECT_EQ(rec.resV, back.resV);
    EXPECT_EQ(rec.qV, back.qV);
    EXPECT_EQ(rec.fps, back.fps);
    EXPECT_EQ(rec.sound, back.sound);
    EXPECT_EQ(rec.freq, back.freq);
    EXPECT_EQ(rec.qA, back.qA);
    // Compares the reserved bytes too: DE 00 00 EF became the word 0xDE0000EF in the copy and must
    // come back in the same byte order.
    EXPECT_EQ(rec.mediaTypes, back.mediaTypes);

    // No extended data in the message: the token stays; the list goes.
    ASSERT_EQ(0u, this->holder.ApplyRecord(MsgChannelRecord{}, nullptr));
    EXPECT_EQ("cast-token", this->holder.GetCastToken());
    EXPECT_EQ(nullptr, this->holder.GetMediaTypes(&count));
    EXPECT_EQ(0u, this->alloc.Live());

    // A list that cannot be allocated: the rest is stored, the list is empty.
    rec.mediaTypes.resize(1);
    // The record left after the resize still has its format block, so its list needs three
    // allocations. Failing the second leaves one already made, which has to be released.
    this->alloc.FailAt(2);
    EXPECT_EQ(0xE0000002u, this->holder.ApplyRecord(rec, nullptr));
    this->alloc.FailAt(0);
    // Unlike CopyChannelInfo, which clears everything on a failed allocation, ApplyRecord keeps
    // the new description and only the list is lost.
    EXPECT_EQ(rec.bropt, this->holder.GetBropt());
    EXPECT_EQ(nullptr, this->holder.GetMediaTypes(&count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0u, this->alloc.Live());
    EXPECT_EQ(0, this->alloc.ForeignFrees());
}

TYPED_TEST(ChannelInfoHolder, GetRecordOfACopyCarriesZeroReservedWords)
{
    CallerInfo caller({2});
    ASSERT_EQ(0u, this->holder.CopyChannelInfo(&caller.info));
    MsgChannelRecord back;
    this->holder.GetRecord(&back, nullptr);
    ASSERT_EQ(1u, back.mediaTypes.size());
    const uint8_t zero[4] = {};
    // The caller's record had 0xFEED in its reserved word. The copy stores 0 instead, so the bytes
    // bound for the wire are zero.
    EXPECT_EQ(0, std::memcmp(zero, back.mediaTypes[0].pUnk, 4));
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x40}), back.mediaTypes[0].format);
    EXPECT_EQ(1000u, back.mediaTypes[0].lSampleSize);
}

TEST(ChannelInfoHolderCaller, FreeCallerRecordFreesTheAuthBlobButNotTheList)
{
    CallerInfo caller({2});
    // Lets go of the object's own array first. What FreeAuthData releases has to be memory that
    // BINSet allocated, and authBytes is a plain member.
    caller.info.authBlob = _BIN{};
    ASSERT_EQ(0, BINSet(&caller.info.authBlob, "auth", 4));  // left to the leak checker
    CChannelInfoHolder::FreeAuthData(&caller.info);
    EXPECT_EQ(0u, V(caller.info.authBlob.size));
    EXPECT_EQ(nullptr, V(caller.info.authBlob.data));
    EXPECT_STREQ("", caller.info.entrypwd);
    EXPECT_EQ(1080u, V(caller.info.resV));  // the header only

    ASSERT_EQ(0, BINSet(&caller.info.authBlob, "auth", 4));
    CChannelInfoHolder::FreeCallerRecord(&caller.info);
    const _CHANNEL_INFO zero{};
    // The whole record is zero, the list pointer and count included. The list is only forgotten
    // and not freed, which the next check confirms by reading a block.
    EXPECT_EQ(0, std::memcmp(&zero, &caller.info, sizeof(zero)));
    EXPECT_EQ(0x40, caller.blocks[0][0]);  // the caller's list is untouched (still its own)
    // Both functions accept null and do nothing visible, so a caller need not check first.
    CChannelInfoHolder::FreeCallerRecord(nullptr);
    CChannelInfoHolder::FreeAuthData(nullptr);
}

TEST(ChannelInfoHolderCaller, CopyRecordAndFreeRecordOutsideAHolder)
{
    TestAlloc alloc;
    CallerInfo caller({5, 0});
    _CHANNEL_INFO copy;
    // The target starts as garbage to show that CopyRecord treats it as uninitialised: it must not
    // free pointers it finds there, and it has to write each field.
    std::memset(static_cast<void*>(&copy), 0x33, sizeof(copy));
    // With false the ids are left out, so uniqid must come back empty instead of keeping the
    // filler.
    ASSERT_EQ(0u, CChannelInfoHolder::CopyRecord(&copy, caller.info, false, alloc));
    ExpectDescription(caller.info, copy, false);
    EXPECT_STREQ("", copy.uniqid);
    EXPECT_STREQ("", copy.entrypwd);
    EXPECT_EQ(0u, V(copy.authBlob.size));
    EXPECT_EQ(2u, V(copy.mediaTypeCount));
    EXPECT_EQ(1 + 2 + 1u, alloc.Live());
    CChannelInfoHolder::FreeRecord(&copy, alloc);
    EXPECT_EQ(0u, alloc.Live());
    EXPECT_EQ(0u, V(copy.bropt));

    // The third of the four allocations fails, so two are already made. They must be released and
    // the target zeroed, or FreeRecord would later work on stale pointers.
    alloc.FailAt(3);
    std::memset(static_cast<void*>(&copy), 0x33, sizeof(copy));
    EXPECT_EQ(0xE0000002u, CChannelInfoHolder::CopyRecord(&copy, caller.info, true, alloc));
    const _CHANNEL_INFO zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &copy, sizeof(zero)));
    EXPECT_EQ(0u, alloc.Live());
}

TEST(ChannelInfoHolderSecrets, EntryPasswordAndCastTokenNeverReachTheLog)
{
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        const std::string path = dir.file("log.txt");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        {
            // The inner block ends the holder before the log is flushed and read, so lines written
            // by its destructor are searched too.
            TestAlloc alloc;
            TChannelInfoHolder<QRXGeneration> holder(&alloc);
            CallerInfo caller({3});
            // The made-up secrets start with MkPwd or MkCast, so two searches cover all the ways
            // in: the record, the setters and the wire. All 12 bytes are filled, leaving no
            // terminator.
            std::memcpy(caller.info.entrypwd, "MkPwdMkPwd12", 12);
            (void)holder.CopyChannelInfo(&caller.info);
            holder.SetEntryPassword("MkPwdStarted");
            holder.SetCastToken("MkCastToken");
            (void)holder.SetChannelInfo(&caller.info, true);
            (void)holder.SetChannelInfo(nullptr, true);
            _CHANNEL_INFO out{};
            (void)holder.GetChannelInfo(&out);
            (void)holder.GetChannelInfo(nullptr);
            const std::string ext = "MkCastFromWire";
            (void)holder.ApplyRecord(MsgChannelRecord{}, &ext);
            // The failing copy is run because error lines are the likeliest place for a record's
            // contents to be printed.
            alloc.FailAt(1);
            (void)holder.CopyChannelInfo(&caller.info);
            const std::vector<uint8_t> bad = EncodeList(5, {Distinct(1, 1)});
            (void)holder.DeserializeMediaType(bad.data(), bad.size(), nullptr);
        }
        g_pLog->flush();
        const std::string log = logtest::ReadFile(path);
        // These two lines must be present. Without them, an empty or misplaced log file would pass
        // the search for secrets below.
        EXPECT_NE(std::string::npos, log.find("start"));
        EXPECT_NE(std::string::npos, log.find("error:memory allocation("));
        for (const char* secret : {"MkPwd", "MkCast"}) EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    });
}

// The codec's channel-information reader and broadcast-start writer carry
// the cast token (the extended data) and the password: neither reaches the
// log, whichever generation.
TEST(ChannelInfoHolderSecrets, CodecLinesOfTheDescriptionCarryNoSecret)
{
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        const std::string path = dir.file("log.txt");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        // The argument is used only for its type, so one body serves both generations with their
        // own codec and channel.
        auto run = [](auto generation) {
            using G = decltype(generation);
            typename ChanLayout<G>::Codec codec{false};
            FakeChannelOps<G> ch;
            ch.record.bropt = ZORVQRX_BROPT_EXTDATA;
            ch.extdata = "MkCastStart";
            ch.password = "MkPwdStart";
            ch.user.auth = "AB";
            // The broadcast-start message has a different type number in each generation, 0x48 for
            // index 0 and 0x44 for the other.
            EXPECT_FALSE(BuildMsg<G>(codec, &ch, G::kIndex == 0 ? 0x48 : 0x44, nullptr).empty());
            // A plain description with the extended-data bit and a token behind an empty list.
            GoldenBytes b(740 + 4 + 12);
            // The flag at 16 announces extended data, 740 holds its length of 8, and the 8
            // characters of MkCastWi start at 744. The body is 756 bytes long, so 4 remain after
            // the token.
            b.be(16, ZORVQRX_BROPT_EXTDATA, 4).be(740, 8, 4).text(744, "MkCastWi");
            EXPECT_EQ(0u, RunMsg<G>(codec, &ch, 0x34, b.b));
            // Shows that the token was really read, so its absence from the log is not just the
            // result of a body that was rejected early.
            EXPECT_EQ("MkCastWi", ch.extdata);
        };
        run(QRXGeneration{});
        run(ZVPGeneration{});
        g_pLog->flush();
        const std::string log = logtest::ReadFile(path);
        // The log has to mention that extended data was there, so the lines in question did run
        // and printed a placeholder instead of the token.
        EXPECT_NE(std::string::npos, log.find("extended data"));
        EXPECT_NE(std::string::npos, log.find("extdata=[present]"));
        for (const char* secret : {"MkPwd", "MkCast"}) EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    });
}

}  // namespace

// The channel's media-type list on the wire: records built here from the wire
// layout's own offsets are read by DeserializeMediaType and written back
// byte for byte by SerializeMediaType; lists that do not fit their body are
// refused before anything at all is allocated (the holder's allocator and
// every operator new of this program are counted); a list that arrives again
// replaces the old one without leaking it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/channel/TChannelInfoHolder.h"
#include "core/wire/CMsgChannelFields.h"
#include "engine/core/channel/ChannelInfoTestUtil.h"

// Every operator new of this program counts while a test has armed it on its
// own thread.
namespace {
// One counter serves the whole program and is atomic, but a thread adds to it only while its own
// t_counting is set. Allocations made by other threads at the same time therefore do not disturb a
// test's count.
std::atomic<long> g_news{0};
thread_local bool t_counting = false;

// Arms counting for the current thread for as long as the object lives. Scopes must not be nested:
// an inner one sets the shared count back to zero, and its destructor also disarms the outer one.
struct CountNews {
    CountNews()
    {
        g_news = 0;
        t_counting = true;
    }
    ~CountNews() { t_counting = false; }
    long count() const { return g_news.load(); }
};
}  // namespace

// Every plain form is replaced, so that each pair of new and delete agrees.
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    // The other replaced forms of new all end up here, so a request is counted once whichever form
    // the code used. Failed requests count too, because the count goes up before malloc runs.
    if (t_counting) ++g_news;
    // malloc(0) may return null, which the throwing form would take for a failure, so a request
    // for zero bytes asks for one.
    return std::malloc(n != 0 ? n : 1);
}
void* operator new(size_t n)
{
    // Calls the nothrow form for the counting and the memory, and turns its null into the
    // exception that callers of plain new rely on.
    if (void* p = operator new(n, std::nothrow)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n)
{
    return operator new(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return operator new(n, std::nothrow);
}
void operator delete(void* p) noexcept
{
    // Memory from the replaced new comes from malloc, so each replaced delete must hand it to
    // free. Releases are not counted.
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

using namespace cinfotest;

// Compares a record as it was put on the wire with the structure read from it. An ASSERT in here
// leaves only this helper, so the calling test goes on with its next step.
void ExpectSame(const WireType& want, const _ZQMS_AMMediaType* got)
{
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(0, std::memcmp(want.major, got->majorType, 16));
    EXPECT_EQ(0, std::memcmp(want.sub, got->subType, 16));
    EXPECT_EQ(want.fixed, got->fixedSizeSamples);
    EXPECT_EQ(want.temporal, got->temporalCompression);
    EXPECT_EQ(want.sample, got->sampleSize);
    EXPECT_EQ(0, std::memcmp(want.formatType, got->formatType, 16));
    // The four reserved bytes form one big-endian word: 0x12, 0x34, 0x56, 0x78 must be read as
    // 0x12345678.
    const uint32_t reserved = (uint32_t(want.reserved[0]) << 24) | (uint32_t(want.reserved[1]) << 16) |
                              (uint32_t(want.reserved[2]) << 8) | want.reserved[3];
    EXPECT_EQ(reserved, got->reserved);
    // The lengths must agree before the block is looked at, since the vector below copies
    // formatLength bytes from the pointer.
    ASSERT_EQ(want.block.size(), got->formatLength);
    if (want.block.empty()) {
        // A format length of 0 means no block at all: the pointer is null, not an allocation of
        // zero bytes.
        EXPECT_EQ(nullptr, got->formatBlock);
    } else {
        ASSERT_NE(nullptr, got->formatBlock);
        EXPECT_EQ(want.block, std::vector<uint8_t>(got->formatBlock, got->formatBlock + got->formatLength));
    }
}

struct GoldenCase {
    const char* what;
    WireType record;
};

// Each row differs from the others in one property, and its text goes into the failure trace. The
// records are later sent together as a single list, so a wrong size for one row also shifts the
// rows after it.
std::vector<GoldenCase> GoldenCases()
{
    std::vector<GoldenCase> rows;
    rows.push_back({"distinct fields and a 3-byte block", Distinct(0x10, 3)});
    rows.push_back({"format length 0", Distinct(0x20, 0)});
    WireType flags = Distinct(0x30, 5);
    flags.fixed = 1;
    flags.temporal = 1;
    rows.push_back({"flags of 1", flags});
    WireType words = Distinct(0x40, 1);
    words.fixed = 0xFFFFFFFFu;  // whole words, not their first byte
    // Only the top bit is set here, so a reader that looked at just the low byte or kept a plain 0
    // or 1 would lose the value.
    words.temporal = 0x80000000u;
    words.sample = 0;
    rows.push_back({"flags read as whole words", words});
    WireType reserved = Distinct(0x50, 2);
    reserved.reserved[0] = 0x12;
    reserved.reserved[1] = 0x34;
    reserved.reserved[2] = 0x56;
    reserved.reserved[3] = 0x78;
    rows.push_back({"reserved bytes as they stand", reserved});
    rows.push_back({"a block of 1000 bytes", Distinct(0x60, 1000)});
    return rows;
}

template <class G>
class ChannelInfoWire : public ::testing::Test {
protected:
    // Declared before the holder, so it is built first and destroyed last. The holder's destructor
    // still has to free its list through this allocator.
    TestAlloc alloc;
    TChannelInfoHolder<G> holder{&alloc};
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
// Each typed test below runs once per generation, with a fresh allocator and holder every time.
TYPED_TEST_SUITE(ChannelInfoWire, Generations);

// Reads all golden rows as one list, then writes each record on its own and compares it with its
// encoding, so reading and writing are both checked against the same bytes.
TYPED_TEST(ChannelInfoWire, GoldenRecordsReadAndWrittenByteForByte)
{
    const std::vector<GoldenCase> rows = GoldenCases();
    std::vector<WireType> records;
    for (const GoldenCase& row : rows) records.push_back(row.record);
    std::vector<uint8_t> body = EncodeList(uint32_t(records.size()), records);
    const size_t listBytes = body.size();
    body.insert(body.end(), {0xAA, 0xBB, 0xCC});  // what follows the list in a body

    // Starts at 5 to show that the reader adds the list's length to the caller's offset instead of
    // overwriting it. The three bytes after the list must not be included.
    size_t consumed = 5;
    ASSERT_EQ(0u, this->holder.DeserializeMediaType(body.data(), body.size(), &consumed));
    EXPECT_EQ(5 + listBytes, consumed);
    uint32_t count = 0;
    _ZQMS_AMMediaType** list = this->holder.GetMediaTypes(&count);
    ASSERT_EQ(rows.size(), count);

    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        ExpectSame(rows[i].record, list[i]);
        const std::vector<uint8_t> golden = Encode(rows[i].record);
        // Eight spare bytes filled with 0xEE follow the expected record, so a write past its end
        // shows up in the check of out[golden.size()].
        std::vector<uint8_t> out(golden.size() + 8, 0xEE);
        CMoxByteWriter w(out.data(), out.size());
        size_t total = 7;
        ASSERT_EQ(0u, CChannelInfoHolder::SerializeMediaType(w, list[i], &total));
        EXPECT_EQ(golden.size(), w.size());
        // The total is added to as well: 7 plus the record's size, which for the 3-byte block is 7
        // + 68 + 3 = 78.
        EXPECT_EQ(7 + golden.size(), total);
        EXPECT_EQ(golden, std::vector<uint8_t>(out.begin(), out.begin() + golden.size()));
        EXPECT_EQ(0xEE, out[golden.size()]);
        // The size computed in advance must equal what was really written, for instance 68 for an
        // empty block and 1068 for one of 1000 bytes.
        EXPECT_EQ(golden.size(), CChannelInfoHolder::MediaTypeWireSize(*list[i]));
    }
}

TEST(ChannelInfoWireSerialize, EmptyFormatBlockIsExactly68Bytes)
{
    _ZQMS_AMMediaType mt{};
    mt.fixedSizeSamples = 1;
    mt.temporalCompression = 1;
    uint8_t buf[68];
    CMoxByteWriter w(buf, sizeof(buf));
    size_t total = 0;
    ASSERT_EQ(0u, CChannelInfoHolder::SerializeMediaType(w, &mt, &total));
    EXPECT_EQ(68u, w.size());
    EXPECT_EQ(68u, total);
    const uint8_t flagWords[8] = {0, 0, 0, 1, 0, 0, 0, 1};
    // The flags are big-endian words at offsets 32 and 36, so a value of 1 is stored as 0, 0, 0,
    // 1.
    EXPECT_EQ(0, std::memcmp(buf + 32, flagWords, 8));
    // OR-ing the four bytes gives 0 only if each of them is 0. The word at 64 is the format
    // length; the one at 60 stands directly before it.
    for (size_t off : {size_t(60), size_t(64)}) EXPECT_EQ(0, buf[off] | buf[off + 1] | buf[off + 2] | buf[off + 3]);

    // Read back by a viewer: flags of 1 stay 1, no format block.
    TestAlloc alloc;
    TChannelInfoHolder<QRXGeneration> viewer(&alloc);
    // Builds a list by hand: a four-byte big-endian count of 1, followed by the 68 bytes just
    // written.
    std::vector<uint8_t> body(4, 0);
    body[3] = 1;
    body.insert(body.end(), buf, buf + 68);
    ASSERT_EQ(0u, viewer.DeserializeMediaType(body.data(), body.size(), nullptr));
    uint32_t count = 0;
    _ZQMS_AMMediaType** list = viewer.GetMediaTypes(&count);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(1u, list[0]->fixedSizeSamples);
    EXPECT_EQ(1u, list[0]->temporalCompression);
    EXPECT_EQ(0u, list[0]->formatLength);
    EXPECT_EQ(nullptr, list[0]->formatBlock);
    EXPECT_EQ(2u, alloc.Live());  // the array and the record, no block
}

// Covers both refusals of the writer: no room gives 0xE0000007, a missing record or block gives
// 0xE0000001. In either case the total and the writer must stay as they were.
TEST(ChannelInfoWireSerialize, RefusesWhatDoesNotFitOrIsNotThere)
{
    uint8_t block[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    _ZQMS_AMMediaType mt{};
    mt.formatLength = sizeof(block);
    mt.formatBlock = block;
    // The record needs 68 + 10 = 78 bytes and the writer is told of 77. The buffer itself has 81,
    // so a stray write would land in memory the test can compare.
    std::vector<uint8_t> buf(68 + 9 + 4, 0xEE);
    CMoxByteWriter w(buf.data(), 68 + 9);  // one byte short
    size_t total = 3;
    EXPECT_EQ(0xE0000007u, CChannelInfoHolder::SerializeMediaType(w, &mt, &total));
    EXPECT_EQ(3u, total);
    EXPECT_EQ(0u, w.size());
    EXPECT_EQ(std::vector<uint8_t>(buf.size(), 0xEE), buf);  // nothing written

    // This writer has 81 bytes for a 78-byte record, so the refusals that follow come from the
    // null pointers and not from lack of room.
    CMoxByteWriter w2(buf.data(), buf.size());
    EXPECT_EQ(0xE0000001u, CChannelInfoHolder::SerializeMediaType(w2, nullptr, &total));
    // The length is still 10 while the block is gone. That pair contradicts itself and is refused
    // before any of the fixed part is written.
    mt.formatBlock = nullptr;
    EXPECT_EQ(0xE0000001u, CChannelInfoHolder::SerializeMediaType(w2, &mt, &total));
    EXPECT_EQ(3u, total);
    EXPECT_EQ(0u, w2.size());
}

// Lists that do not fit their body, each with a list already in place.
struct BadList {
    const char* what;
    std::vector<uint8_t> body;
};

// Every row must end in the same refusal. The rows cut the body at different depths or make a
// count or length claim more than the bytes that follow.
std::vector<BadList> BadLists()
{
    std::vector<BadList> rows;
    rows.push_back({"count cut", {0, 0, 1}});
    {
        std::vector<uint8_t> b = EncodeList(1, {Distinct(1, 4)});
        // Keeps the count and 40 of the record's 68 fixed bytes.
        b.resize(4 + 40);
        rows.push_back({"record cut inside its fixed part", b});
    }
    {
        std::vector<uint8_t> b = EncodeList(1, {Distinct(1, 10)});
        b.resize(b.size() - 5);
        rows.push_back({"format block cut", b});
    }
    rows.push_back({"over-counted by one", EncodeList(3, {Distinct(1, 4), Distinct(2, 4)})});
    // At 68 bytes or more per record this count stands for far more than 32 bits can hold, so a
    // size multiplied in 32 bits would wrap.
    rows.push_back({"count far beyond the body", EncodeList(0x7FFFFFFF, {Distinct(1, 4)})});
    rows.push_back({"count of all ones", EncodeList(0xFFFFFFFF, {})});
    {
        std::vector<uint8_t> b = EncodeList(1, {Distinct(1, 4)});
        // The format length lies 64 bytes into the record, after the 4-byte count. Added to 68 in
        // 32 bits, 0xFFFFFFF0 would wrap to 52, which looks as if it fits the 72 bytes present.
        PutBE32(b, 4 + 64, 0xFFFFFFF0u);
        rows.push_back({"format length far beyond the body", b});
    }
    {
        std::vector<uint8_t> b = EncodeList(1, {Distinct(1, 4)});
        PutBE32(b, 4 + 64, 5);
        rows.push_back({"format length one beyond the body", b});
    }
    {
        // The first record fits: nothing of it may be allocated either.
        std::vector<uint8_t> b = EncodeList(2, {Distinct(1, 4), Distinct(2, 4)});
        // Skips the count and the first record of 68 + 4 bytes to reach the second one's length,
        // then claims 100 bytes where 4 remain.
        PutBE32(b, 4 + 72 + 64, 100);
        rows.push_back({"second record's block oversized", b});
    }
    return rows;
}

TYPED_TEST(ChannelInfoWire, ListsThatDoNotFitAreRefusedBeforeAnyAllocation)
{
    const std::vector<WireType> before = {Distinct(0x70, 2), Distinct(0x71, 0)};
    const std::vector<uint8_t> good = EncodeList(2, before);
    ASSERT_EQ(0u, this->holder.DeserializeMediaType(good.data(), good.size(), nullptr));
    // Keeps the address of the array, so that the loop can tell an untouched list from an equal
    // one built anew.
    _ZQMS_AMMediaType** old = this->holder.GetMediaTypes(nullptr);

    for (const BadList& row : BadLists()) {
        SCOPED_TRACE(row.what);
        const int calls = this->alloc.Calls();
        size_t consumed = 11;
        long news = 0;
        MoxResult r = 0;
        {
            // The scope holds just the call under test and the reading of the count. The
            // assertions come after it, since gtest may allocate on its own.
            CountNews counting;
            r = this->holder.DeserializeMediaType(row.body.data(), row.body.size(), &consumed);
            news = counting.count();
        }
        EXPECT_EQ(0xE0000007u, r);
        EXPECT_EQ(calls, this->alloc.Calls());
        EXPECT_EQ(0, news);
        // A refused list consumes nothing, so the caller's offset still points at where the list
        // began.
        EXPECT_EQ(11u, consumed);
        // The list in place stays as it was.
        uint32_t count = 0;
        EXPECT_EQ(old, this->holder.GetMediaTypes(&count));
        ASSERT_EQ(2u, count);
        ExpectSame(before[0], old[0]);
        ExpectSame(before[1], old[1]);

        // The codec's own list reader is the same code: refused, nothing allocated.
        CMoxByteReader reader(row.body.data(), row.body.size());
        std::vector<MsgMediaType> codecList;
        bool ok = true;
        {
            CountNews counting;
            ok = CMsgChannelFields::ReadMediaTypes(reader, &codecList);
            news = counting.count();
        }
        EXPECT_FALSE(ok);
        // The codec reports the refusal twice, by its return value and by the state of the reader.
        EXPECT_FALSE(reader.ok());
        EXPECT_EQ(0, news);
        EXPECT_TRUE(codecList.empty());
    }
    EXPECT_EQ(0, this->alloc.ForeignFrees());
}

TYPED_TEST(ChannelInfoWire, NullBodyIsAnInvalidArgument)
{
    size_t consumed = 0;
    // The null pointer is reported as 0xE0000001 although a length of 10 is given, which keeps it
    // apart from the 0xE0000007 of a body that is too short.
    EXPECT_EQ(0xE0000001u, this->holder.DeserializeMediaType(nullptr, 10, &consumed));
    EXPECT_EQ(0u, consumed);
    EXPECT_EQ(0, this->alloc.Calls());
}

// Each list replaces the last whole; nothing of an old list stays allocated.
TYPED_TEST(ChannelInfoWire, ListArrivingAgainReplacesTheOldOne)
{
    struct Step {
        std::vector<WireType> records;
        // For the first step this is one array, three records and two blocks, as the second
        // record's block is empty: 6 in all.
        size_t live;  // array + records + non-empty blocks
    };
    const std::vector<Step> steps = {
        {{Distinct(1, 3), Distinct(2, 0), Distinct(3, 7)}, 1 + 3 + 2},
        {{Distinct(4, 5)}, 1 + 1 + 1},
        {{}, 0},
        {{Distinct(5, 1), Distinct(6, 1)}, 1 + 2 + 2},
    };
    for (const Step& s : steps) {
        const std::vector<uint8_t> body = EncodeList(uint32_t(s.records.size()), s.records);
        ASSERT_EQ(0u, this->holder.DeserializeMediaType(body.data(), body.size(), nullptr));
        // The odd starting value shows that the count is written even for an empty list, where the
        // array pointer is null and nothing stays allocated.
        uint32_t count = 99;
        _ZQMS_AMMediaType** list = this->holder.GetMediaTypes(&count);
        ASSERT_EQ(s.records.size(), count);
        if (s.records.empty()) {
            EXPECT_EQ(nullptr, list);
        }
        for (size_t i = 0; i < s.records.size(); ++i) ExpectSame(s.records[i], list[i]);
        EXPECT_EQ(s.live, this->alloc.Live());
    }
    this->holder.FreeChannelInfo();
    EXPECT_EQ(0u, this->alloc.Live());
    EXPECT_EQ(0, this->alloc.ForeignFrees());
}

// With the real allocator: 3 -> 1 -> 0 records, left to the leak checker of
// the sanitizer build.
TEST(ChannelInfoWireReplace, ThreeOneNoneWithTheProcessAllocator)
{
    TChannelInfoHolder<QRXGeneration> holder;
    // The list shrinks, becomes empty and then grows again from nothing, so replacing is tried
    // with and without an old list in place.
    for (uint32_t n : {3u, 1u, 0u, 2u}) {
        std::vector<WireType> records;
        for (uint32_t i = 0; i < n; ++i) records.push_back(Distinct(uint8_t(i), 16));
        const std::vector<uint8_t> body = EncodeList(n, records);
        ASSERT_EQ(0u, holder.DeserializeMediaType(body.data(), body.size(), nullptr));
        uint32_t count = 0;
        holder.GetMediaTypes(&count);
        EXPECT_EQ(n, count);
    }
    // The destructor frees the last list.
}

// An allocation that fails at any point: 0xE0000002, the list read so far
// and the old list freed, the copy's list empty.
TYPED_TEST(ChannelInfoWire, FailedAllocationLeavesNoListAndNoLeak)
{
    const std::vector<WireType> records = {Distinct(1, 3), Distinct(2, 0), Distinct(3, 9)};
    const std::vector<uint8_t> body = EncodeList(3, records);
    // One array, three records and the two blocks that are not empty. The loop makes each of these
    // six allocations fail in turn.
    const int allocations = 1 + 3 + 2;
    for (int k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t> old = EncodeList(1, {Distinct(9, 4)});
        // The old list is set up again in each round, because the failure of the round before left
        // the holder empty. This must happen before FailAt, or the failure would hit the old list.
        ASSERT_EQ(0u, this->holder.DeserializeMediaType(old.data(), old.size(), nullptr));
        this->alloc.FailAt(k);
        size_t consumed = 0;
        EXPECT_EQ(0xE0000002u, this->holder.DeserializeMediaType(body.data(), body.size(), &consumed));
        this->alloc.FailAt(0);
        EXPECT_EQ(0u, consumed);
        uint32_t count = 7;
        // Unlike a list refused for its size, which leaves the old one in place, a failed
        // allocation loses both lists.
        EXPECT_EQ(nullptr, this->holder.GetMediaTypes(&count));
        EXPECT_EQ(0u, count);
        EXPECT_EQ(0u, this->alloc.Live());
    }
    EXPECT_EQ(0, this->alloc.ForeignFrees());
    // One more allocation than needed never fails: the same list then reads whole.
    this->alloc.FailAt(allocations + 1);
    EXPECT_EQ(0u, this->holder.DeserializeMediaType(body.data(), body.size(), nullptr));
    this->alloc.FailAt(0);
}

}  // namespace

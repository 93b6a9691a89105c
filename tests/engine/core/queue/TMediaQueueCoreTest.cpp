// What both media queues share (reading by type, re-basing, the time and
// count queries, the copies for children and channel switches), run against
// each queue; then a long randomised run of each queue against a simple
// reference model that checks every read and query.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "CQRXMediaQueue.h"
#include "CZVPMediaCQueue.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"

using namespace qtest;

namespace {

// One face for both queues.
template <class Q>
struct Ops;
// Sequence numbers are signed 64-bit here, so they pass unchanged. AddHeadQueueList takes one more
// flag than in the other queue; the tests keep it false.
template <>
struct Ops<CQRXMediaQueue> {
    using H = CQRXStreamData;
    static bool AddHead(CQRXMediaQueue& q, int64_t seq, uint32_t mask, std::deque<H*>* d, uint32_t max, int count)
    {
        return q.AddHeadQueueList(seq, mask, d, max, count, false);
    }
    static int64_t First(CQRXMediaQueue& q, uint32_t* rc)
    {
        // If the query fails without writing, the caller sees -1.
        long long s = -1;
        *rc = q.GetFirstSeq(&s);
        return s;
    }
    static int64_t Final(CQRXMediaQueue& q, uint32_t* rc)
    {
        long long s = -1;
        *rc = q.GetFinalSeq(&s);
        return s;
    }
};
// Sequence numbers are unsigned 32-bit here, so arguments are narrowed and results widened. -1
// does not fit into them; First and Final therefore put it in themselves when rc is not 0.
template <>
struct Ops<CZVPMediaCQueue> {
    using H = CZVPStreamData;
    static bool AddHead(CZVPMediaCQueue& q, int64_t seq, uint32_t mask, std::deque<H*>* d, uint32_t max, int count)
    {
        return q.AddHeadQueueList(static_cast<uint32_t>(seq), mask, d, max, count);
    }
    static int64_t First(CZVPMediaCQueue& q, uint32_t* rc)
    {
        uint32_t s = 0;
        *rc = q.GetFirstSeq(&s);
        return *rc == 0 ? int64_t(s) : -1;
    }
    static int64_t Final(CZVPMediaCQueue& q, uint32_t* rc)
    {
        uint32_t s = 0;
        *rc = q.GetFinalSeq(&s);
        return *rc == 0 ? int64_t(s) : -1;
    }
};

template <class Q>
class SharedQueueTest : public ::testing::Test {
protected:
    using H = typename Q::Holder;
    using Ex = typename Q::Out;
    // Without a typeSeq the unit's own sequence number serves for both. That suits streams of one
    // kind; tests that count per kind pass their own.
    H* Unit(uint32_t type, int64_t seq, uint32_t attr = 0, int64_t time = 0, int64_t typeSeq = -1)
    {
        return Make<H>(type, uint64_t(seq), uint64_t(typeSeq < 0 ? seq : typeSeq), attr, time);
    }
    // On success the queue has taken the unit. A fatal failure here leaves this helper, not the
    // test that called it.
    void Add(Q& q, H* u) { ASSERT_EQ(0u, q.AddData(u)); }
    Got R(Q& q, uint32_t type) { return Read<Q, Ex>(q, type); }
    // Video units 100..200, key frames at 120 and 160.
    void Fill100to200(Q& q)
    {
        // The units lie 100 ms apart, and their parity is what the sub-stream masks select on.
        for (int64_t s = 100; s <= 200; ++s) Add(q, Unit(V, s, (s == 120 || s == 160) ? kKey : 0, s * kSec / 10));
    }

    ScopedConfig<QRXGeneration> services;
};
using Queues = ::testing::Types<CQRXMediaQueue, CZVPMediaCQueue>;
TYPED_TEST_SUITE(SharedQueueTest, Queues);

// Each type has its own reader. The any-type reader starts at unit 1 although the other two have
// moved on, and its reads do not disturb theirs.
TYPED_TEST(SharedQueueTest, ReadsByTypeInStoredOrder)
{
    TypeParam q;
    this->Add(q, this->Unit(V, 1));
    this->Add(q, this->Unit(A, 2));
    this->Add(q, this->Unit(V, 3));
    this->Add(q, this->Unit(A, 4));
    EXPECT_EQ(1, this->R(q, 1).seq);
    EXPECT_EQ(3, this->R(q, 1).seq);
    EXPECT_EQ(0xE0000304u, this->R(q, 1).rc);
    EXPECT_EQ(2, this->R(q, 2).seq);
    const Got any = this->R(q, 3);
    EXPECT_EQ(1, any.seq);
    EXPECT_EQ(V, any.type);
    EXPECT_EQ(2, this->R(q, 3).seq);
    EXPECT_EQ(4, this->R(q, 2).seq);
    EXPECT_EQ(0xE0000304u, this->R(q, 2).rc);
    typename TestFixture::Ex out{};
    // Bad arguments answer 0xE0000001, apart from the 0xE0000304 of a reader that has run dry.
    EXPECT_EQ(0xE0000001u, q.GetData(0, &out));
    EXPECT_EQ(0xE0000001u, q.GetData(4, &out));
    EXPECT_EQ(0xE0000001u, q.GetData(1, nullptr));
}

TYPED_TEST(SharedQueueTest, CountsGapsAndRates)
{
    TypeParam q;
    // Video every 100 ms with audio beside it: 10 video and 20 units a second.
    int64_t vs = 0, as = 0;
    // 51 video units cover 50 gaps of 100 ms, 5 s in all. Each kind counts its own typeSeq from 0
    // to 50.
    for (int i = 0; i < 51; ++i) {
        this->Add(q, this->Unit(V, 2 * i + 1, 0, int64_t(i) * kSec / 10, vs++));
        this->Add(q, this->Unit(A, 2 * i + 2, 0, int64_t(i) * kSec / 10 + 1, as++));
    }
    EXPECT_EQ(0, this->R(q, 1).time);  // the reader took the unit at time 0
    int64_t first = 0, last = 0;
    // The two queues take different pointer types for the times, so the call that does not fit
    // must not be compiled.
    if constexpr (std::is_same_v<TypeParam, CQRXMediaQueue>) {
        long long f = 0, l = 0;
        ASSERT_EQ(0u, q.GetTimeInfo(1, &f, nullptr, &l));
        first = f;
        last = l;
    } else {
        ASSERT_EQ(0u, q.GetTimeInfo(1, &first, nullptr, &last));
    }
    EXPECT_EQ(0, first);
    EXPECT_EQ(5 * kSec, last);
    EXPECT_EQ(10, q.GetAveSeqPerSec());
    EXPECT_EQ(20, q.GetTotalAveSeqPerSec());
    // After one read the video reader stands on typeSeq 1 at 100 ms, so 50 - 1 = 49 units and 4.9
    // s lie ahead of it.
    EXPECT_EQ(49u, q.GetValidCount(1));  // from typeSeq 1 to 50
    EXPECT_EQ(5 * kSec - kSec / 10, q.GetQueueTimeGap(1));
    EXPECT_EQ(5 * kSec + 1, q.GetFinalTime(2, 0));
    // The time and count queries work on one kind: for type 3 one reports an error, the other two
    // give 0.
    EXPECT_EQ(0xE0000001u, q.GetTimeInfo(3, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, q.GetQueueTimeGap(3));
    EXPECT_EQ(0u, q.GetValidCount(3));
}

// The reader's unit has media time 0, which must count as a real time and not as a missing one:
// the gap is the full 5 s.
TYPED_TEST(SharedQueueTest, QueueTimeGapFromAReaderAtTimeZero)
{
    TypeParam q;
    this->Add(q, this->Unit(V, 1, kKey, 0));
    this->Add(q, this->Unit(V, 2, 0, 50000000));
    typename TestFixture::Ex out{};
    EXPECT_EQ(0u, q.PeekVideoData(&out));  // peeks leave the reader where it was
    Take(0, out);
    EXPECT_EQ(50000000, q.GetQueueTimeGap(1));
}

// Re-basing passes over units with skip bits: they give no origin, no time
// position, no key frame and no seat for the audio reader.
TYPED_TEST(SharedQueueTest, TimeBaseCountsOnlyUnitsWithoutSkipBits)
{
    TypeParam q;
    this->Add(q, this->Unit(V, 1, kSkip, 0));
    this->Add(q, this->Unit(V, 2, 0, 1 * kSec));
    this->Add(q, this->Unit(V, 3, kKey | kSkip, 2 * kSec));
    this->Add(q, this->Unit(V, 4, 0, 3 * kSec));
    this->Add(q, this->Unit(A, 5, kSkip, 3 * kSec));
    this->Add(q, this->Unit(A, 6, 0, 3 * kSec));
    this->Add(q, this->Unit(V, 7, kKey, 4 * kSec));
    this->Add(q, this->Unit(A, 8, kSkip, 4 * kSec));
    this->Add(q, this->Unit(A, 9, 0, 4 * kSec));
    this->Add(q, this->Unit(V, 10, 0, 5 * kSec));
    // The origin is unit 2 at 1 s. Unit 3 is skipped, so the first video at least 1000 ms later is
    // unit 4. No usable key frame lies at or before it, so the search goes forward to 7; audio
    // then starts from 7, passes over 8 and takes 9.
    ASSERT_EQ(0u, q.SetTimeBase(1000));
    EXPECT_EQ(7, this->R(q, 1).seq);
    EXPECT_EQ(9, this->R(q, 2).seq);
    // More than the span is clamped to it (4 s from 2 to 10): the last video.
    ASSERT_EQ(0u, q.SetTimeBase(100000));
    EXPECT_EQ(7, this->R(q, 1).seq);  // back from 10 to the key frame
    EXPECT_EQ(0xE0000001u, q.SetTimeBase(-1));
    // Audio alone gives no origin: the re-base needs a video unit.
    TypeParam noVideo;
    this->Add(noVideo, this->Unit(A, 1));
    EXPECT_EQ(0xE0000204u, noVideo.SetTimeBase(0));
}

TYPED_TEST(SharedQueueTest, CopyStartChoice)
{
    using H = typename TestFixture::H;
    TypeParam q;
    this->Fill100to200(q);
    // Copies run to 200, so each count is 200 minus the first copied number plus 1: 101 from 100,
    // 81 from 120, 51 from 150. Asking for a key frame moves the start back to 120; 160 is itself
    // one and stays.
    struct Case {
        int64_t seq;
        bool keyFrame;
        bool result;
        int64_t firstCopied;
        size_t copies;
    } cases[] = {
        {50, false, true, 100, 101},  // maybe discontinuous: from the oldest
        {250, false, true, -1, 0},    // maybe overlapped: nothing, but true
        {150, true, true, 120, 81},   // back to the key frame at or before
        {150, false, true, 150, 51},
        {160, true, true, 160, 41},
        {200, false, true, 200, 1},
    };
    for (const Case& c : cases) {
        std::deque<H*> d;
        EXPECT_EQ(c.result, q.SupplementQueueEx(c.seq, 0xFFFFFFFF, &d, 1000, 1, c.keyFrame)) << c.seq;
        ASSERT_EQ(c.copies, d.size()) << c.seq;
        if (!d.empty()) {
            EXPECT_EQ(c.firstCopied, int64_t(d.front()->GetSeqNum()));
            EXPECT_EQ(200, int64_t(d.back()->GetSeqNum()));
        }
        // The copies belong to the caller's list, not to the queue.
        FreeAll(d);
    }
    std::deque<H*> d;
    // Unlike a start beyond the newest unit, a missing list or an empty queue is a failure.
    EXPECT_FALSE(q.SupplementQueueEx(150, 0xFFFFFFFF, nullptr, 10, 1, false));
    TypeParam empty;
    EXPECT_FALSE(empty.SupplementQueueEx(1, 0xFFFFFFFF, &d, 10, 1, false));
}

TYPED_TEST(SharedQueueTest, CopySubStreamsAndCap)
{
    using H = typename TestFixture::H;
    TypeParam q;
    this->Fill100to200(q);
    // Mask 0x1 of 2 sub-streams: even sequence numbers only.
    std::deque<H*> d;
    EXPECT_TRUE(q.SupplementQueueEx(100, 0x1, &d, 1000, 2, false));
    EXPECT_EQ(51u, d.size());
    for (H* h : d) EXPECT_EQ(0u, h->GetSeqNum() % 2);
    FreeAll(d);
    // Max 10 into a send list holding 8: two copies.
    for (int i = 0; i < 8; ++i) d.push_back(this->Unit(V, 1000 + i));
    EXPECT_TRUE(q.SupplementQueueEx(150, 0xFFFFFFFF, &d, 10, 1, false));
    ASSERT_EQ(10u, d.size());
    EXPECT_EQ(150u, d[8]->GetSeqNum());
    EXPECT_EQ(151u, d[9]->GetSeqNum());
    // Already full: the cap holds before the first copy.
    EXPECT_FALSE(q.SupplementQueueEx(150, 0xFFFFFFFF, &d, 10, 1, false));
    // A limit below what the list already holds must refuse as well; 5 - 10 taken as unsigned
    // would look like a huge room.
    EXPECT_FALSE(q.SupplementQueueEx(150, 0xFFFFFFFF, &d, 5, 1, false));
    EXPECT_EQ(10u, d.size());
    FreeAll(d);
    // In front of what the send list holds, in queue order.
    d.push_back(this->Unit(V, 300));
    d.push_back(this->Unit(V, 301));
    // Two entries are held and five allowed, so there is room for three: 150, 152 and 154. They go
    // in front together and keep their order, not reversed one by one.
    EXPECT_TRUE(Ops<TypeParam>::AddHead(q, 150, 0x1, &d, 5, 2));
    EXPECT_EQ((std::vector<int64_t>{150, 152, 154, 300, 301}), (Seqs<H>(d)));
    EXPECT_FALSE(Ops<TypeParam>::AddHead(q, 150, 0x1, &d, 5, 2));
    EXPECT_EQ(5u, d.size());
    FreeAll(d);
}

TYPED_TEST(SharedQueueTest, CopyIntoAnotherQueueFreesRefusedCopies)
{
    TypeParam q;
    this->Fill100to200(q);
    TypeParam fresh;
    EXPECT_TRUE(q.SupplementMediaQueue(150, 0xFFFFFFFF, &fresh, 3600, 1));
    // Units 150 to 200.
    EXPECT_EQ(51, int64_t(fresh.GetSize()));
    // Older than what the destination holds: every copy refused (and freed:
    // ASan checks), nothing delivered.
    EXPECT_FALSE(q.SupplementMediaQueue(100, 0xFFFFFFFF, &fresh, 60, 1));
    EXPECT_EQ(51, int64_t(fresh.GetSize()));
    TypeParam ahead;
    this->Add(ahead, this->Unit(V, 500));
    // One newer unit in the destination is enough to refuse 100 to 200, since a queue takes rising
    // sequence numbers only.
    EXPECT_FALSE(q.SupplementMediaQueue(100, 0xFFFFFFFF, &ahead, 3600, 1));
    EXPECT_EQ(1, int64_t(ahead.GetSize()));
    // A queue is refused as its own destination.
    EXPECT_FALSE(q.SupplementMediaQueue(100, 0xFFFFFFFF, &q, 3600, 1));
    // Capacity counts the destination's entries.
    TypeParam small;
    // Reaching the capacity ends the copy but still counts as success, since units were delivered.
    EXPECT_TRUE(q.SupplementMediaQueue(100, 0xFFFFFFFF, &small, 7, 1));
    EXPECT_EQ(7, int64_t(small.GetSize()));
}

// ---------------------------------------------------------------------------
// Reference models: vectors and indexes, each rule written the plain way.

struct MU {
    // The list queue's model adds entries of type 0 for a reader to stand on; they match no kind.
    uint32_t type = 0;  // 0: placeholder
    int64_t seq = 0, ts = 0;
    uint32_t attr = 0;
    int64_t time = 0;
    uint32_t len = 0;
};
bool Real(const MU& u) { return u.type == 1 || u.type == 2; }
// Kind 3 accepts video or audio. The test for 0 keeps a placeholder from matching a query for kind
// 0.
bool OfKind(const MU& u, uint32_t k) { return k == 3 ? Real(u) : u.type == k && k != 0; }
// Time queries and re-basing use this stricter test; reads and sequence queries use OfKind and do
// see units with skip bits.
bool Timed(const MU& u, uint32_t k) { return OfKind(u, k) && (u.attr & CMediaAttr::kSkipMask) == 0; }
bool Key(const MU& u) { return (u.attr & kKey) != 0; }

// rc is what the queue should answer; seq is -1 when no unit goes with it.
struct MGot {
    uint32_t rc;
    int64_t seq;
};

// The common part of both models: units over [lo, hi) of a vector, cursors
// as indexes (-1 unset). The list model keeps lo 0 and erases; the ring
// model keeps every unit ever written and moves lo.
struct ModelBase {
    std::vector<MU> u;
    long lo = 0;
    // cur[t - 1] is where type t reads next. In the ring model it may equal hi(), meaning the
    // reader has caught up.
    int cur[3] = {-1, -1, -1};
    bool ring = false;

    long hi() const { return long(u.size()); }
    bool empty() const { return hi() == lo; }
    // Looks from `from` upwards, that index included, and gives -1 when nothing matches. timed
    // adds the rule about skip bits.
    long findF(long from, uint32_t k, bool timed) const
    {
        for (long i = from; i < hi(); ++i)
            if (timed ? Timed(u[i], k) : OfKind(u[i], k)) return i;
        return -1;
    }
    // The same downwards, ending at lo. Started at hi() - 1 on an empty range it looks at nothing
    // and gives -1.
    long findB(long from, uint32_t k, bool timed) const
    {
        for (long i = from; i >= lo; --i)
            if (timed ? Timed(u[i], k) : OfKind(u[i], k)) return i;
        return -1;
    }
    // A reader that has no place yet borrows that of the any-type reader; the result is negative
    // when neither is set.
    int curOrAny(uint32_t t) const { return cur[t - 1] >= 0 ? cur[t - 1] : cur[2]; }

    // Current video time for the clamp of a re-base; false when the query fails.
    bool curTime(int64_t* t) const
    {
        const int c = curOrAny(1);
        if (c < 0) return false;
        if (ring) {
            // A cursor names the next unit to read, so in the ring the current time is that of the
            // slot before it.
            long p = c - 1;
            if (p < lo) {
                if (!wrappedPrev) return false;  // the slot before the head is empty
                // The slot before the head holds the unit that left last; the
                // walk back from it covers the whole readable range.
                if (OfKind(u[p], 1)) return *t = u[p].time, true;
                const long b = findB(hi() - 1, 1, true);
                if (b < 0) return false;
                return *t = u[b].time, true;
            }
            if (OfKind(u[p], 1)) return *t = u[p].time, true;
            const long b = findB(p, 1, true);
            if (b < 0) return false;
            return *t = u[b].time, true;
        }
        // The list asks the entry under the cursor first and walks back only if that is no video.
        // On the oldest entry there is nothing to walk back to, so the query fails.
        if (c < hi() && OfKind(u[c], 1)) return *t = u[c].time, true;
        if (c == lo) return false;
        const long b = findB(c - 1, 1, true);
        if (b < 0) return false;
        return *t = u[b].time, true;
    }
    bool wrappedPrev = false;  // ring: the slot before the head still holds a unit

    // Moves the video and audio readers to about ms after the oldest timed video, then onto a key
    // frame. Every failure returns before a cursor is touched, so a refused re-base leaves the
    // readers where they were; the any-type reader stays put in either case.
    uint32_t rebase(int ms)
    {
        if (ms < 0) return 0xE0000001;
        if (empty()) return 0xE0000304;
        const long f = findF(lo, 1, true);
        const long l = findB(hi() - 1, 1, true);
        int64_t ct = 0;
        if (f >= 0 && l >= 0 && curTime(&ct)) {
            // Media time is in units of 100 ns, so 10000 make a millisecond. The clamp applies
            // only when a current time is known; without one, too large an ms finds no unit and
            // ends in 0xE0000204.
            const double total = double(u[l].time - u[f].time) / 10000.0;
            if (double(ms) > total) ms = int(total);
        }
        if (f < 0) return 0xE0000204;
        long at = -1;
        // Starts behind the origin, so ms = 0 lands on the second timed video and a lone video
        // unit fails with 0xE0000204.
        for (long i = f + 1; i < hi(); ++i)
            if (Timed(u[i], 1) && (u[i].time - u[f].time) / 10000 >= ms) {
                at = i;
                break;
            }
        if (at < 0) return 0xE0000204;
        cur[0] = cur[1] = int(at);
        long k = -1;
        // The nearest key frame at or before the target comes first. The walk stops short of lo,
        // so a key frame in the oldest entry is not found this way.
        for (long i = at; i > lo; --i)
            if (Timed(u[i], 1) && Key(u[i])) {
                k = i;
                break;
            }
        // Nothing behind: take the next key frame ahead. If there is none either, both readers
        // stay on the target unit.
        if (k < 0)
            for (long i = at; i < hi(); ++i)
                if (Timed(u[i], 1) && Key(u[i])) {
                    k = i;
                    break;
                }
        if (k >= 0) {
            cur[0] = cur[1] = int(k);
            // Audio starts with the first timed audio after the key frame. Without one it keeps
            // the key frame's place, and its reads pass over the video there.
            const long a = findF(k, 2, true);
            if (a >= 0) cur[1] = int(a);
        }
        return 0;
    }
    MGot read(uint32_t t, bool peek)
    {
        int& c = cur[t - 1];
        // An unset cursor is no reason to fail; the read then starts at the oldest entry.
        if (empty() || (c >= 0 && c == hi())) return {0xE0000304, -1};
        long pos = c >= 0 ? c : lo;
        long found = -1;
        uint32_t rc = 0;
        for (;;) {
            if (pos == hi()) {
                rc = 0xE0000304;
                break;
            }
            // pos is already one further when the test runs, so on a hit it names the entry after
            // the unit taken.
            const long i = pos++;
            if (OfKind(u[i], t)) {
                found = i;
                break;
            }
        }
        const int64_t seq = found >= 0 ? u[found].seq : -1;
        // A peek leaves before the cursor or the list is changed.
        if (peek) return {rc, seq};
        if (!ring) {
            // In the list a reader must stand on an entry. When it takes the last one, a
            // placeholder is appended and it stands there: with one unit held, the read leaves two
            // entries and the cursor at 1. A unit added later goes to index 2 and is reached by
            // passing over the placeholder.
            if (rc == 0 && pos == hi()) {
                u.push_back(MU{});
                pos = hi() - 1;
            }
            // A search that ran off the end falls back to the last entry.
            if (pos == hi() && !empty()) pos = hi() - 1;
        }
        // Failed reads move the cursor as well: units of other kinds passed on the way are not
        // searched again.
        c = int(pos);
        return {rc, seq};
    }
    MGot firstSeq() const
    {
        if (empty()) return {0xE0000304, -1};
        // Entries without a real unit among them give 0xE0000309, apart from the 0xE0000304 of an
        // empty queue.
        const long i = findF(lo, 3, false);
        return i < 0 ? MGot{0xE0000309, -1} : MGot{0, u[i].seq};
    }
    MGot finalSeq() const
    {
        if (empty()) return {0xE0000304, -1};
        const long i = findB(hi() - 1, 3, false);
        return i < 0 ? MGot{0xE0000309, -1} : MGot{0, u[i].seq};
    }
    uint32_t validCount(uint32_t t) const
    {
        if (empty()) return 0;
        int c = curOrAny(t);
        // With no reader placed, the list answers 0 while the ring counts from its oldest unit.
        if (c < 0) {
            if (!ring) return 0;
            c = int(lo);
        }
        const long a = findF(c, t, false), b = findB(hi() - 1, t, false);
        if (a < 0 || b < 0) return 0;
        // A difference of type sequence numbers, not a count of entries: units lost between the
        // two are included, and one unit alone gives 0.
        return uint32_t(u[b].ts - u[a].ts);
    }
    int64_t timeGap(uint32_t t) const
    {
        if (empty()) return 0;
        int c = curOrAny(t);
        // Here both models fall back to the oldest entry, unlike validCount.
        if (c < 0) c = int(lo);
        if (c == hi()) return 0;
        const long a = findF(c, t, true), b = findB(hi() - 1, t, true);
        if (a < 0 || b < 0) return 0;
        return u[b].time - u[a].time;
    }
};

// Models the list queue: entries are erased from the front, so every erase shifts the cursors, and
// two limits, time and bytes, decide when that happens.
struct ListModel : ModelBase {
    int timeLimit = 60;
    int64_t byteLimit = 629145600;
    int64_t size() const { return int64_t(u.size()); }  // placeholders included
    int64_t bytes() const
    {
        int64_t b = 0;
        for (const MU& x : u) b += x.len;
        return b;
    }
    // Video sets the time span whenever a timed video unit is held; audio does so only in its
    // absence.
    uint32_t timedType() const
    {
        if (findF(0, 1, true) >= 0) return 1;
        if (findF(0, 2, true) >= 0) return 2;
        return 0;
    }
    // The time span is that of the units already held, in whole seconds, without the newcomer. The
    // byte sum does include the newcomer; a byte limit of 0 switches that test off.
    bool full(uint32_t len) const
    {
        const uint32_t t = timedType();
        if (t != 0) {
            const long f = findF(0, t, true), l = findB(hi() - 1, t, true);
            if ((u[l].time - u[f].time) / kSec >= timeLimit) return true;
        }
        return byteLimit > 0 && bytes() + len > byteLimit;
    }
    // Erases the oldest entry; returns which cursors stood on it (then -2).
    void erase0(bool noted[3])
    {
        // A cursor further on drops by one to stay with its unit. One that stood on the erased
        // entry becomes -2 for the moment, and the caller must give it a new place.
        for (int i = 0; i < 3; ++i) {
            noted[i] = cur[i] == 0;
            if (noted[i])
                cur[i] = -2;
            else if (cur[i] > 0)
                --cur[i];
        }
        u.erase(u.begin());
    }
    // Makes room by one unit. Placeholders in front go along with it, but the loop ends as soon as
    // a reader loses its place, or the queue is empty.
    void removeFront()
    {
        bool any[3] = {false, false, false};
        for (;;) {
            bool n[3];
            const bool ph = u[0].type == 0;
            erase0(n);
            for (int i = 0; i < 3; ++i) any[i] = any[i] || n[i];
            if (any[0] || any[1] || any[2] || !ph || empty()) break;
        }
        int repaired = -1;
        for (int i = 0; i < 3; ++i) {
            if (!any[i]) continue;
            if (empty()) {
                cur[i] = -1;
                continue;
            }
            // The first displaced reader looks for its own kind; later ones are simply put on the
            // oldest entry.
            if (repaired < 0) {
                repaired = i;
                const long p = findF(0, uint32_t(i + 1), false);
                cur[i] = int(p >= 0 ? p : 0);
            } else {
                cur[i] = 0;
            }
        }
        // A displaced video or audio reader has fallen behind, so both are moved ahead to about 5
        // s. If that fails, the places given above remain. The any-type reader alone does not
        // cause it.
        if (repaired == 0 || repaired == 1) rebase(5000);
    }
    // The plain erase for trim and clearPast: displaced readers go to the new oldest entry, with
    // no search and no re-base.
    void dropFront()
    {
        bool n[3];
        erase0(n);
        for (int i = 0; i < 3; ++i)
            if (n[i]) cur[i] = empty() ? -1 : 0;
    }
    uint32_t add(const MU& x)
    {
        // Both refusals come before room is made, so a unit that is too large or too old costs
        // none of the held ones.
        if (byteLimit > 0 && x.len > byteLimit) return 0xE0000308;
        const long q = findB(hi() - 1, 3, false);
        if (q >= 0 && x.seq <= u[q].seq) return 0xE0000307;
        while (!empty() && full(x.len)) removeFront();
        u.push_back(x);
        return 0;
    }
    void setDataLimit(int64_t b)
    {
        // Lowering the limit removes units at once, raising it only allows more. 0 removes
        // nothing, since it means no byte limit.
        const int64_t l = std::min<int64_t>(b, 1887436800);
        if (l < byteLimit)
            while (l > 0 && bytes() > l && !empty()) removeFront();
        byteLimit = l;
    }
    void setTimeLimit(int s)
    {
        const int l = std::min(s, 1800);
        if (l < timeLimit) trim(l);
        timeLimit = l;
    }
    void trim(int l)
    {
        const uint32_t t = timedType();
        if (t == 0) return;
        const int64_t initial = u[findF(0, t, true)].time, final = u[findB(hi() - 1, t, true)].time;
        // With 50 s held and a limit of 20, cut is 30: entries go until one of the timed kind lies
        // at least 29 s after the old start.
        const int64_t cut = (final - initial) / kSec - l;
        if (cut <= 0) return;
        bool rb = false;
        int64_t ct = 0;
        // Settled before anything is erased, since the reader's time is no longer available once
        // its unit is gone.
        if (t == 1 && curOrAny(1) >= 0 && curTime(&ct)) rb = (ct - initial) / kSec <= cut;
        while (!empty()) {
            // Entries of another kind do not stop the loop, whatever their time; they go with the
            // units around them.
            if (OfKind(u[0], t) && (u[0].time - initial) / kSec >= cut - 1) break;
            dropFront();
        }
        if (rb) {
            const long p = findF(0, 1, true);
            if (p < 0) return;
            // The target is one second past the cut, measured from the old start, while rebase
            // counts from the new oldest video. With cut 30 and that video at 29 s, the re-base
            // gets 31 - 29 = 2 s.
            const int64_t target = initial + (cut + 1) * kSec;
            rebase(int(std::max<int64_t>(0, (target - u[p].time) / 10000)));
        }
    }
    void clearPast()
    {
        // Needs both readers placed. It stops when either reaches the front, so nothing still
        // unread by the slower one is lost.
        if (empty() || cur[0] < 0 || cur[1] < 0) return;
        while (!empty() && cur[0] != 0 && cur[1] != 0) dropFront();
    }
};

// Models the ring without wrapping: units stay in the vector for good and lo moves over them, so a
// cursor needs no shifting.
struct RingModel : ModelBase {
    long base = 0;  // first unit written since construction or the last move
    RingModel() { ring = true; }
    long written() const { return hi() - base; }
    uint32_t add(const MU& x)
    {
        if (!empty() && x.seq <= u[hi() - 1].seq) return 0xE0000307;
        if (written() >= 3600) {
            // With 3600 slots 3599 are readable, so the oldest readable unit leaves on this write.
            // Readers standing on it are moved first, while the old range is still in force.
            const long L = hi() - 3599;  // == lo, leaving now
            bool rb = false;
            for (int i = 0; i < 3; ++i) {
                if (cur[i] != L) continue;
                const long f = findF(L + 1, uint32_t(i + 1), false);
                cur[i] = int(f >= 0 ? f : L + 1);
                // The any-type reader only steps on; video or audio losing its unit also re-bases
                // both to about 1 s.
                if (i < 2) rb = true;
            }
            if (rb) rebase(1000);
        }
        u.push_back(x);
        wrappedPrev = written() >= 3600;
        // After 3600 writes from base 0, lo is 1: units 1 to 3599 can be read and unit 0 remains
        // in the slot before the head.
        lo = written() >= 3600 ? hi() - 3599 : base;
        return 0;
    }
    // Counts filled slots, so a full ring says 3600 although one of them can no longer be read.
    int size() const { return written() >= 3600 ? 3600 : int(written()); }
    std::vector<int64_t> move()
    {
        std::vector<int64_t> out;
        for (long i = lo; i < hi(); ++i) out.push_back(u[i].seq);
        // Moving an empty ring changes nothing, not even the cursors.
        if (out.empty()) return out;
        // Starts the count of written slots anew without erasing, so indexes keep growing.
        base = lo = hi();
        wrappedPrev = false;
        cur[0] = cur[1] = cur[2] = -1;
        return out;
    }
};

// A random stream: mostly in order, some gaps, duplicates and older units.
struct Stream {
    // A fixed seed makes the whole run repeatable, so a failing step number is enough to find it
    // again.
    std::mt19937 rng;
    int64_t seq = 1000, vts = 0, ats = 0, time = 0;
    explicit Stream(uint32_t seed) : rng(seed) {}
    // A plain remainder instead of a standard distribution, whose results may differ between
    // libraries; the generator's own output is fixed by the standard.
    int r(int n) { return int(rng() % uint32_t(n)); }
    MU next()
    {
        MU x;
        x.type = r(2) ? V : A;
        const int k = r(40);
        // One unit in 40 repeats the newest number or lies up to 2 below it, one in 40 leaves a
        // gap, the rest follow on.
        x.seq = k == 0 ? seq - r(3) : (k == 1 ? seq + 2 : seq + 1);
        if (x.seq > seq) seq = x.seq;
        // Counts refused units as well, so the type sequences in the queue have gaps.
        x.ts = x.type == V ? ++vts : ++ats;
        x.attr = (x.type == V && r(12) == 0 ? kKey : 0) | (r(25) == 0 ? kSkip : 0);
        // One unit in eight shares the time of the one before; otherwise time moves 20 to 99 ms.
        time += r(8) == 0 ? 0 : 10000 * (20 + r(80));
        x.time = time;
        x.len = uint32_t(r(4) == 0 ? 0 : r(64));
        return x;
    }
};

template <class H>
H* FromModel(const MU& x)
{
    return Make<H>(x.type, uint64_t(x.seq), uint64_t(x.ts), x.attr, x.time, x.len);
}

// One unit of the stream into the queue and into the model; the same answer
// from both. A refused unit stays with the caller, here.
template <class Q, class M>
void Append(Q& q, M& m, const MU& x)
{
    using H = typename Q::Holder;
    // Freed before the comparison, so a mismatch that ends this helper does not leak the unit.
    H* h = FromModel<H>(x);
    const uint32_t rc = q.AddData(h);
    if (rc != 0) delete h;
    ASSERT_EQ(m.add(x), rc);
}

// A read or peek of type t against the model's answer.
void CheckRead(const Got& g, const MGot& e, uint32_t t)
{
    // The sequence number is compared only after a success, as a failed read delivers no unit.
    ASSERT_EQ(e.rc, g.rc) << "type " << t;
    if (e.rc == 0) {
        ASSERT_EQ(e.seq, g.seq) << "type " << t;
    }
}
template <class Q>
Got ReadQ(Q& q, uint32_t t)
{
    return Read<Q, typename Q::Out>(q, t);
}

// Every query, after every step.
template <class Q, class M>
void CheckQueries(Q& q, const M& m)
{
    // Queries move no reader, so running them after each step finds a difference at the step that
    // caused it.
    uint32_t rc = 0;
    const int64_t f = Ops<Q>::First(q, &rc);
    const MGot ef = m.firstSeq();
    ASSERT_EQ(ef.rc, rc);
    if (rc == 0) {
        ASSERT_EQ(ef.seq, f);
    }
    const int64_t n = Ops<Q>::Final(q, &rc);
    const MGot en = m.finalSeq();
    ASSERT_EQ(en.rc, rc);
    if (rc == 0) {
        ASSERT_EQ(en.seq, n);
    }
    ASSERT_EQ(int64_t(m.size()), int64_t(q.GetSize()));
    for (uint32_t t = 1; t <= 2; ++t) {
        ASSERT_EQ(m.validCount(t), q.GetValidCount(t)) << "type " << t;
        ASSERT_EQ(m.timeGap(t), q.GetQueueTimeGap(t)) << "type " << t;
    }
    // The one direct look at a cursor; the others show through reads and gaps.
    ASSERT_EQ(m.cur[2] >= 0, q.IsAnyPosValid());
}

TEST(QueueModelTest, ListQueueAgainstItsModel)
{
    ScopedConfig<QRXGeneration> services;
    services.SetOpMode(2);  // no floors: small limits
    CQRXMediaQueue q;
    ListModel m;
    Stream s(20240501);
    for (int step = 0; step < 30000; ++step) {
        SCOPED_TRACE(step);
        // Of 100 draws 45 add, 30 read and 5 peek, the next ones change limits or positions, and
        // those from 87 up only repeat the queries.
        const int op = s.r(100);
        if (op < 45) {
            ASSERT_NO_FATAL_FAILURE(Append(q, m, s.next()));
        } else if (op < 75) {
            const uint32_t t = uint32_t(1 + s.r(3));
            ASSERT_NO_FATAL_FAILURE(CheckRead(ReadQ(q, t), m.read(t, false), t));
        } else if (op < 80) {
            const uint32_t t = uint32_t(1 + s.r(3));
            _QRX_MEDIA_DATAEX out{};
            const uint32_t rc = t == 1 ? q.PeekVideoData(&out) : t == 2 ? q.PeekAudioData(&out) : q.PeekAnyData(&out);
            ASSERT_NO_FATAL_FAILURE(CheckRead(Take(rc, out), m.read(t, true), t));
        } else if (op < 82) {
            // At least 100 bytes, while a unit has at most 63, so these limits force removals but
            // never refuse a unit for its size.
            const int64_t b = 100 + s.r(4000);
            q.SetQueueDataLimit(b);
            m.setDataLimit(b);
        } else if (op < 84) {
            const int sec = 2 + s.r(30);
            q.SetQueueTimeLimit(sec);
            m.setTimeLimit(sec);
        } else if (op < 85) {
            const int ms = s.r(3000);
            ASSERT_EQ(m.rebase(ms), q.SetTimeBase(ms));
        } else if (op < 86) {
            q.ClearPastQueue();
            m.clearPast();
        } else if (op < 87) {
            q.InitCurPos(true, true, true);
            // InitCurPos places only readers that have no place, each on the first timed unit of
            // its kind; if there is none, it stays unset.
            if (!m.empty())
                for (int i = 0; i < 3; ++i)
                    if (m.cur[i] < 0) {
                        for (long j = 0; j < m.hi(); ++j)
                            if (OfKind(m.u[j], uint32_t(i + 1)) && !(m.u[j].attr & CMediaAttr::kSkipMask)) {
                                m.cur[i] = int(j);
                                break;
                            }
                    }
        }
        ASSERT_NO_FATAL_FAILURE(CheckQueries(q, m));
    }
}

TEST(QueueModelTest, RingQueueAgainstItsModel)
{
    CZVPMediaCQueue q;
    RingModel m;
    Stream s(19700101);
    for (int step = 0; step < 40000; ++step) {
        SCOPED_TRACE(step);
        // Twice as many units are added as read, and three readers share the reads, so the ring
        // can fill and overtake them.
        const int op = s.r(1000);
        if (op < 600) {
            ASSERT_NO_FATAL_FAILURE(Append(q, m, s.next()));
        } else if (op < 900) {
            // Readers fall behind now and then, so that the overflow meets them.
            const uint32_t t = uint32_t(1 + s.r(3));
            const int n = s.r(10) == 0 ? 0 : 1;
            for (int i = 0; i < n; ++i) ASSERT_NO_FATAL_FAILURE(CheckRead(ReadQ(q, t), m.read(t, false), t));
        } else if (op < 960) {
            // Only the video and audio peeks are run on this queue.
            const uint32_t t = uint32_t(1 + s.r(2));
            _ZVP_MEDIA_DATAEX out{};
            const Got g = Take(t == 1 ? q.PeekVideoData(&out) : q.PeekAudioData(&out), out);
            ASSERT_NO_FATAL_FAILURE(CheckRead(g, m.read(t, true), t));
        } else if (op < 994) {
            const int ms = s.r(3000);
            ASSERT_EQ(m.rebase(ms), q.SetTimeBase(ms));
        } else if (op < 995) {
            // Every reader catches up (all on the write position), then a
            // whole ring is written: they meet on the slot that leaves.
            for (uint32_t t = 1; t <= 3; ++t)
                for (;;) {
                    // Reads until the first failure, which leaves this reader on the write
                    // position.
                    const Got g = ReadQ(q, t);
                    ASSERT_NO_FATAL_FAILURE(CheckRead(g, m.read(t, false), t));
                    if (g.rc != 0) break;
                }
            for (int i = 0; i < CZVPMediaCQueue::kSlots + 2; ++i) ASSERT_NO_FATAL_FAILURE(Append(q, m, s.next()));
        } else {
            std::list<CZVPStreamData*> out;
            q.MoveQueue(&out);
            // The units come out oldest first and belong to the caller afterwards, hence the free
            // below.
            ASSERT_EQ(m.move(), (Seqs<CZVPStreamData>(out)));
            FreeAll(out);
        }
        ASSERT_NO_FATAL_FAILURE(CheckQueries(q, m));
    }
}

}  // namespace

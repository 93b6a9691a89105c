// The ZVP circular media queue: the ring's own rules (wrap and overflow with
// several readers, unsigned sequence order, MoveQueue, AddHeadExtQueue) and
// where its queries differ from the list's. Shared behaviour is in
// TMediaQueueCoreTest.
#include <gtest/gtest.h>

#include "CZVPMediaCQueue.h"
#include "engine/QueueTestUnits.h"

using namespace qtest;

namespace {

using H = CZVPStreamData;
using Ex = _ZVP_MEDIA_DATAEX;
constexpr int N = CZVPMediaCQueue::kSlots;

H* U(uint32_t type, uint32_t seq, uint32_t attr = 0, int64_t time = 0)
{
    return Make<H>(type, seq, seq, attr, time);
}
Got R(CZVPMediaCQueue& q, uint32_t type)
{
    return Read<CZVPMediaCQueue, Ex>(q, type);
}

TEST(ZVPRingTest, EmptyAndSingleUnit)
{
    CZVPMediaCQueue q;
    Ex out{};
    for (uint32_t t = 1; t <= 3; ++t) EXPECT_EQ(0xE0000304u, q.GetData(t, &out));
    EXPECT_EQ(0xE0000304u, q.PeekVideoData(&out));
    uint32_t s = 9;
    EXPECT_EQ(0xE0000304u, q.GetFirstSeq(&s));
    EXPECT_EQ(0xE0000304u, q.GetFinalSeq(&s));
    EXPECT_EQ(0, q.GetQueueTimeGap(1));
    EXPECT_EQ(0xE0000304u, q.SetTimeBase(0));
    EXPECT_EQ(0, q.GetSize());
    EXPECT_FALSE(q.IsAnyPosValid());
    q.SetQueueTimeLimit(1);  // no effect
    ASSERT_EQ(0u, q.AddData(U(V, 42)));
    EXPECT_EQ(0u, q.GetFirstSeq(&s));
    EXPECT_EQ(42u, s);
    EXPECT_EQ(0u, q.GetFinalSeq(&s));
    EXPECT_EQ(42u, s);
    EXPECT_EQ(42, R(q, 3).seq);
    EXPECT_EQ(0xE0000304u, R(q, 3).rc);  // caught up until the next write
    ASSERT_EQ(0u, q.AddData(U(A, 43)));
    EXPECT_EQ(43, R(q, 3).seq);
}

TEST(ZVPRingTest, SequenceOrderIsUnsigned)
{
    CZVPMediaCQueue q;
    ASSERT_EQ(0u, q.AddData(U(V, 5)));
    struct Case {
        uint32_t seq;
        uint32_t rc;
    } cases[] = {{5, 0xE0000307}, {4, 0xE0000307}, {7, 0}, {0xFFFFFFFF, 0}, {0, 0xE0000307}, {8, 0xE0000307}};
    for (const Case& c : cases) {
        H* u = U(V, c.seq);
        const uint32_t rc = q.AddData(u);
        EXPECT_EQ(c.rc, rc) << c.seq;
        if (rc != 0) delete u;  // a refused unit stays the caller's
    }
    EXPECT_EQ(3, q.GetSize());
    H* bad = new H(0, 0);
    EXPECT_EQ(0xE0000001u, q.AddData(bad));
    delete bad;
    EXPECT_EQ(0xE0000001u, q.AddData(nullptr));
}

TEST(ZVPRingTest, VideoReaderMeetingOnlyAudioStopsAtTheEnd)
{
    CZVPMediaCQueue q;
    ASSERT_EQ(0u, q.AddData(U(V, 1)));
    ASSERT_EQ(0u, q.AddData(U(A, 2)));
    ASSERT_EQ(0u, q.AddData(U(A, 3)));
    EXPECT_EQ(1, R(q, 1).seq);
    EXPECT_EQ(0xE0000304u, R(q, 1).rc);
    EXPECT_EQ(0xE0000304u, R(q, 1).rc);  // standing on the write position
    EXPECT_EQ(2, R(q, 2).seq);
    EXPECT_EQ(3, R(q, 2).seq);
    ASSERT_EQ(0u, q.AddData(U(V, 4)));
    EXPECT_EQ(4, R(q, 1).seq);
    // Peeks on an unset cursor start at the head and move nothing.
    Ex a{}, b{};
    EXPECT_EQ(0xE0000304u, q.PeekVideoData(&a));  // the video reader is caught up
    CZVPMediaCQueue p;
    ASSERT_EQ(0u, p.AddData(U(A, 1)));
    ASSERT_EQ(0u, p.AddData(U(V, 2)));
    EXPECT_EQ(2, Take(p.PeekVideoData(&a), a).seq);
    EXPECT_EQ(2, Take(p.PeekVideoData(&b), b).seq);
    EXPECT_EQ(2, R(p, 1).seq);
}

// Fills the ring: unit 1 (video key frame) in slot 0 read by all three
// readers, which then stand on slot 1; units 2.. follow, alternating audio
// and video every 50 ms, key frames every 2 s.
void FillWithReadersOnSlot1(CZVPMediaCQueue& q, int units)
{
    ASSERT_EQ(0u, q.AddData(U(V, 1, kKey, 0)));
    EXPECT_EQ(1, R(q, 1).seq);
    EXPECT_EQ(0xE0000304u, R(q, 2).rc);
    EXPECT_EQ(1, R(q, 3).seq);
    for (uint32_t s = 2; s <= uint32_t(units); ++s) {
        const bool video = s % 2 == 1;
        const int64_t t = int64_t(s - 1) * kSec / 20;
        ASSERT_EQ(0u, q.AddData(U(video ? V : A, s, video && (s - 1) % 80 == 0 ? kKey : 0, t)));
    }
}

TEST(ZVPRingTest, WrapKeepsTheLastSlotOutsideTheReadableRange)
{
    CZVPMediaCQueue q;
    for (uint32_t s = 1; s <= uint32_t(N); ++s) ASSERT_EQ(0u, q.AddData(U(s % 2 ? V : A, s, 0, s)));
    EXPECT_EQ(N, q.GetSize());
    uint32_t first = 0, final = 0;
    ASSERT_EQ(0u, q.GetFirstSeq(&first));
    ASSERT_EQ(0u, q.GetFinalSeq(&final));
    EXPECT_EQ(2u, first);  // slot 0 left the readable range
    EXPECT_EQ(uint32_t(N), final);
    EXPECT_EQ(2, R(q, 3).seq);
    ASSERT_EQ(0u, q.AddData(U(A, N + 1, 0, N + 1)));  // frees unit 1, unit 2 leaves
    ASSERT_EQ(0u, q.GetFirstSeq(&first));
    EXPECT_EQ(3u, first);
    EXPECT_EQ(N, q.GetSize());
}

// Every reader standing on the slot that leaves moves on: none is left on
// the write position to skip the whole ring.
TEST(ZVPRingTest, OverflowMovesEveryReaderOnTheLeavingSlot)
{
    CZVPMediaCQueue q;
    FillWithReadersOnSlot1(q, N);
    ASSERT_TRUE(q.IsAnyPosValid());
    ASSERT_EQ(0u, q.AddData(U(A, N + 1, 0, int64_t(N) * kSec / 20)));
    // The any reader moved to the next unit (3); the video and audio readers
    // were re-based 1 s after the oldest video (3 at 0.1 s): the key frame
    // before 1.1 s is the one at 0 s, but that left; the next is 4 s (81).
    const Got any = R(q, 3);
    EXPECT_EQ(3, any.seq);
    const Got v = R(q, 1);
    EXPECT_EQ(81, v.seq);
    EXPECT_TRUE(v.attr & kKey);
    EXPECT_EQ(82, R(q, 2).seq);
}

TEST(ZVPRingTest, MoveQueueLeavesAReadyRing)
{
    CZVPMediaCQueue q;
    FillWithReadersOnSlot1(q, N + 5);
    std::list<H*> out{Make<H>(V, 99999, 0, 0, 0)};
    q.MoveQueue(&out);
    ASSERT_EQ(size_t(N - 1) + 1, out.size());
    EXPECT_EQ(7u, out.front()->GetSeqNum());  // units 1..6 left the ring before
    EXPECT_EQ(uint32_t(N + 5), (*std::prev(out.end(), 2))->GetSeqNum());
    EXPECT_EQ(99999u, out.back()->GetSeqNum());
    FreeAll(out);
    EXPECT_EQ(0, q.GetSize());
    EXPECT_FALSE(q.IsAnyPosValid());
    Ex o{};
    EXPECT_EQ(0xE0000304u, q.GetData(1, &o));
    // The next write is readable at once, by every reader.
    ASSERT_EQ(0u, q.AddData(U(V, 1, kKey, 0)));
    EXPECT_EQ(1, q.GetSize());
    EXPECT_EQ(1, R(q, 1).seq);
    EXPECT_EQ(1, R(q, 3).seq);
    q.MoveQueue(&out);
    ASSERT_EQ(1u, out.size());
    FreeAll(out);
    q.MoveQueue(&out);  // an empty ring moves nothing
    EXPECT_TRUE(out.empty());
}

TEST(ZVPRingTest, AddHeadExtQueueTakesTheListAndFreesWhatItRefuses)
{
    CZVPMediaCQueue q;
    ASSERT_EQ(0u, q.AddData(U(V, 3)));
    std::list<H*> in{U(V, 5), nullptr, U(A, 6), U(A, 4), U(V, 6), new H(0, 0)};
    q.AddHeadExtQueue(&in);  // ASan: the refused 4, 6 and placeholder are freed here
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(3, q.GetSize());
    uint32_t s = 0;
    ASSERT_EQ(0u, q.GetFinalSeq(&s));
    EXPECT_EQ(6u, s);
}

TEST(ZVPRingTest, RingQueryRules)
{
    CZVPMediaCQueue q;
    ASSERT_EQ(0u, q.AddData(U(V, 1, kKey, 0)));
    ASSERT_EQ(0u, q.AddData(U(A, 2, 0, 0)));
    ASSERT_EQ(0u, q.AddData(U(V, 3, 0, 0)));
    ASSERT_EQ(0u, q.AddData(U(V, 4, kKey, 5 * kSec)));
    ASSERT_EQ(0u, q.AddData(U(A, 5, 0, 6 * kSec)));
    EXPECT_EQ(0, q.GetFinalTime(3, 0));  // type 3 matches no unit in the ring
    EXPECT_EQ(5 * kSec, q.GetFinalTime(1, 0));
    // With no reader set, GetValidCount starts at the head.
    EXPECT_EQ(3u, q.GetValidCount(1));
    EXPECT_EQ(1, R(q, 1).seq);  // the video reader stands on slot 1 (unit 2)
    int64_t first = 0, cur = -1, last = 0;
    ASSERT_EQ(0u, q.GetTimeInfo(1, &first, &cur, &last));
    EXPECT_EQ(0, cur);  // the unit before the cursor: the one read last
    EXPECT_EQ(5 * kSec, last);
    // The current time walks past units stamped 0 (2 and 3).
    EXPECT_EQ(5 * kSec, q.GetCurTime(1, 0));
    uint32_t s = 0;
    EXPECT_EQ(4u, q.GetCurSeq(1, &s, kKey));
    EXPECT_EQ(4u, s);
    EXPECT_EQ(3u, q.GetCurSeq(1, nullptr, 0));
    EXPECT_EQ(3, R(q, 1).seq);
    EXPECT_EQ(4, R(q, 1).seq);
    EXPECT_EQ(0xE0000304u, R(q, 1).rc);  // caught up: on the write position
    EXPECT_EQ(0u, q.GetCurSeq(1, &s, 0));
    EXPECT_EQ(0, q.GetQueueTimeGap(1));
}

}  // namespace

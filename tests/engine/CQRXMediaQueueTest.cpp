// The QRX viewer media queue: appending and its refusals, placeholders,
// limits and trimming, re-basing, clearing the past, and the list's own
// query rules. Behaviour shared with the ring is in TMediaQueueCoreTest.
#include <gtest/gtest.h>

#include "CQRXMediaQueue.h"
#include "FakeMsgOwner.h"
#include "QueueTestUnits.h"

using namespace qtest;

namespace {

using H = CQRXStreamData;
using Ex = _QRX_MEDIA_DATAEX;

H* U(uint32_t type, int64_t seq, uint32_t attr = 0, int64_t time = 0, uint32_t len = 8)
{
    return Make<H>(type, static_cast<uint64_t>(seq), static_cast<uint64_t>(seq), attr, time, len);
}
Got R(CQRXMediaQueue& q, uint32_t type)
{
    return Read<CQRXMediaQueue, Ex>(q, type);
}

class QRXQueueTest : public ::testing::Test {
protected:
    ScopedConfig<QRXGeneration> services;
};

TEST_F(QRXQueueTest, NewQueueDefaultsFollowTheOperationMode)
{
    {
        CQRXMediaQueue q;
        EXPECT_EQ(60, q.GetQueueTimeLimit());
        EXPECT_EQ(629145600, q.GetQueueDataLimit());
        EXPECT_EQ(30, q.GetAveSeqPerSec());
        EXPECT_EQ(60, q.GetTotalAveSeqPerSec());
        EXPECT_FALSE(q.IsAnyPosValid());
        EXPECT_EQ(0u, q.GetSize());
    }
    services.SetOpMode(1);
    CQRXMediaQueue q;
    EXPECT_EQ(30, q.GetQueueTimeLimit());
}

TEST_F(QRXQueueTest, EmptyQueue)
{
    CQRXMediaQueue q;
    Ex out{};
    EXPECT_EQ(0xE0000304u, q.GetData(1, &out));
    EXPECT_EQ(0xE0000304u, q.PeekAnyData(&out));
    EXPECT_FALSE(q.IsAnyPosValid());
    long long s = 7;
    EXPECT_EQ(0xE0000304u, q.GetFirstSeq(&s));
    EXPECT_EQ(0xE0000304u, q.GetFinalSeq(&s));
    EXPECT_EQ(7, s);
    EXPECT_EQ(0, q.GetQueueTimeGap(1));
    EXPECT_EQ(0u, q.GetValidCount(1));
    EXPECT_EQ(0xE0000304u, q.SetTimeBase(0));
    EXPECT_EQ(0xE0000001u, q.SetTimeBase(-1));
    EXPECT_EQ(0xE0000304u, q.GetTimeInfo(1, &s, nullptr, nullptr));
    EXPECT_EQ(0, q.GetFinalTime(1, 0));
    q.InitCurPos(true, true, true);
    EXPECT_FALSE(q.IsAnyPosValid());
    EXPECT_EQ(0u, q.ClearPastQueue());
}

TEST_F(QRXQueueTest, ReadersByTypeAndThePlaceholder)
{
    CQRXMediaQueue q;
    ASSERT_EQ(0u, q.AddData(U(V, 1)));
    ASSERT_EQ(0u, q.AddData(U(A, 2)));
    ASSERT_EQ(0u, q.AddData(U(V, 3)));
    EXPECT_EQ(1, R(q, 1).seq);
    EXPECT_EQ(3, R(q, 1).seq);
    EXPECT_EQ(0xE0000304u, R(q, 1).rc);
    EXPECT_EQ(4u, q.GetSize());  // a placeholder stands behind 3
    EXPECT_EQ(2, R(q, 2).seq);
    EXPECT_EQ(0xE0000304u, R(q, 2).rc);
    EXPECT_EQ(1, R(q, 3).seq);
    EXPECT_EQ(2, R(q, 3).seq);
    EXPECT_EQ(3, R(q, 3).seq);
    EXPECT_TRUE(q.IsAnyPosValid());
    ASSERT_EQ(0u, q.AddData(U(V, 4)));
    const Got g = R(q, 1);
    EXPECT_EQ(4, g.seq);
    EXPECT_EQ(V, g.type);
    EXPECT_EQ(8u, g.payloadLen);
    EXPECT_EQ(4, R(q, 3).seq);
    EXPECT_EQ(0xE0000304u, R(q, 2).rc);
    long long s = 0;
    EXPECT_EQ(4, q.GetRecentSeq(1, &s));
    EXPECT_EQ(4, s);
    EXPECT_EQ(2, q.GetRecentSeq(2, &s));
    EXPECT_EQ(0, q.GetRecentSeq(4, &s));
}

// Every refusal has its own code and leaves the unit with the caller.
TEST_F(QRXQueueTest, AddDataRefusals)
{
    services.SetOpMode(2);  // no floor: a small byte limit
    CQRXMediaQueue q;
    q.SetQueueDataLimit(100);
    ASSERT_EQ(0u, q.AddData(U(V, 5)));
    struct Case {
        const char* name;
        H* unit;
        uint32_t rc;
    } cases[] = {
        {"duplicate", U(V, 5), 0xE0000307},
        {"older", U(A, 4), 0xE0000307},
        {"placeholder type", new H(0, 0), 0xE0000001},
        {"not a record", new H(V, 10), 0xE0000001},
        {"over the byte limit", U(V, 6, 0, 0, 101), 0xE0000308},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, q.AddData(c.unit));
        EXPECT_EQ(1u, q.GetSize());
        delete c.unit;  // still ours: ASan reports a double free otherwise
    }
    EXPECT_EQ(0xE0000001u, q.AddData(nullptr));
    // A gap is stored (after its log line).
    EXPECT_EQ(0u, q.AddData(U(V, 7)));
    long long s = 0;
    EXPECT_EQ(0u, q.GetFinalSeq(&s));
    EXPECT_EQ(7, s);
}

TEST_F(QRXQueueTest, VideoQueueSettlesAtItsTimeLimit)
{
    services.SetOpMode(1);  // 30 s
    CQRXMediaQueue q;
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(0u, q.AddData(U(V, i + 1, 0, int64_t(i) * kSec / 10)));
    EXPECT_EQ(301u, q.GetSize());
    EXPECT_EQ(10, q.GetAveSeqPerSec());
}

// An audio-only broadcast: bounded by the time limit on its audio span, and
// by the byte limit, which holds after every append.
TEST_F(QRXQueueTest, AudioOnlyQueueStaysWithinItsLimits)
{
    services.SetOpMode(1 | 2);
    CQRXMediaQueue q;
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(0u, q.AddData(U(A, i + 1, 0, int64_t(i) * kSec / 10)));
    EXPECT_EQ(301u, q.GetSize());
    q.SetQueueDataLimit(800);
    EXPECT_EQ(100u, q.GetSize());
    for (int i = 2000; i < 2500; ++i) {
        ASSERT_EQ(0u, q.AddData(U(A, i + 1, 0, int64_t(i) * kSec / 10, 8 + uint32_t(i % 3) * 8)));
        ASSERT_LE(int64_t(q.GetSize()) * 8, 800);
    }
}

TEST_F(QRXQueueTest, LimitSetters)
{
    struct Case {
        uint32_t mode;
        int seconds;
        int limit;
        long long bytes;
        long long byteLimit;
    } cases[] = {
        {0, 10, 60, 1, 62914560},
        {1, 10, 30, 1, 31457280},
        {2, 10, 10, 1, 1},
        {3, 10, 10, 1, 1},
        {0, 5000, 1800, 100000000000LL, 1887436800},
        {0, 100, 100, 70000000, 70000000},
    };
    for (const Case& c : cases) {
        services.SetOpMode(c.mode);
        CQRXMediaQueue q;
        q.SetQueueTimeLimit(c.seconds);
        q.SetQueueDataLimit(c.bytes);
        EXPECT_EQ(c.limit, q.GetQueueTimeLimit()) << c.mode << "," << c.seconds;
        EXPECT_EQ(c.byteLimit, q.GetQueueDataLimit()) << c.mode << "," << c.bytes;
    }
}

// 10 units a second; key frames every 2 s, audio beside each video unit.
void FillAV(CQRXMediaQueue& q, int seconds, int64_t startSeq = 1)
{
    int64_t seq = startSeq;
    for (int i = 0; i < seconds * 10; ++i) {
        const int64_t t = int64_t(i) * kSec / 10;
        ASSERT_EQ(0u, q.AddData(U(V, seq++, i % 20 == 0 ? kKey : 0, t)));
        ASSERT_EQ(0u, q.AddData(U(A, seq++, 0, t + 1)));
    }
}

TEST_F(QRXQueueTest, OverrunVideoReaderIsRebasedAtAKeyFrame)
{
    services.SetOpMode(1);  // 30 s
    CQRXMediaQueue q;
    FillAV(q, 30);  // 0 .. 29.9 s, span below the limit
    q.InitCurPos(true, true, false);
    long long s = 0;
    EXPECT_EQ(1, q.GetCurSeq(1, &s, 0));
    // The next units push the oldest video (under the reader) out.
    ASSERT_EQ(0u, q.AddData(U(V, 601, 0, 30 * kSec)));
    ASSERT_EQ(0u, q.AddData(U(A, 602, 0, 30 * kSec + 1)));
    ASSERT_EQ(0u, q.AddData(U(V, 603, 0, 30 * kSec + kSec / 10)));
    // Re-based 5 s after the new oldest video (0.1 s): the last key frame at
    // or before 5.1 s is the one at 4 s (seq 81); audio right behind it.
    const Got v = R(q, 1);
    EXPECT_EQ(81, v.seq);
    EXPECT_EQ(4 * kSec, v.time);
    EXPECT_EQ(82, R(q, 2).seq);
}

// Lowering the time limit trims, and the re-based reader lands on a key
// frame among the units that stay, never on one that goes.
TEST_F(QRXQueueTest, LoweredTimeLimitTrimsAndRebasesAmongStayingUnits)
{
    services.SetOpMode(2);
    CQRXMediaQueue q;
    q.SetQueueTimeLimit(100);
    // Video every 100 ms over 40 s; key frames at 0 s and 10.9 s only.
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(0u, q.AddData(U(V, i + 1, (i == 0 || i == 109) ? kKey : 0, int64_t(i) * kSec / 10)));
    q.InitCurPos(true, false, false);
    // span 39 s, limit 10 s: cut 29 s; everything before 28 s goes.
    q.SetQueueTimeLimit(10);
    EXPECT_EQ(10, q.GetQueueTimeLimit());
    long long first = 0;
    ASSERT_EQ(0u, q.GetFirstSeq(&first));
    EXPECT_EQ(281, first);
    const Got v = R(q, 1);
    ASSERT_EQ(0u, v.rc);
    EXPECT_GE(v.seq, first);
    // No key frame stays: the reader stands on the time position (30 s).
    EXPECT_EQ(301, v.seq);
}

TEST_F(QRXQueueTest, LoweredTimeLimitTrimsWithoutReaders)
{
    services.SetOpMode(2);
    CQRXMediaQueue q;
    q.SetQueueTimeLimit(100);
    for (int i = 0; i < 400; ++i) ASSERT_EQ(0u, q.AddData(U(V, i + 1, 0, int64_t(i) * kSec / 10)));
    q.SetQueueTimeLimit(10);
    long long first = 0;
    ASSERT_EQ(0u, q.GetFirstSeq(&first));
    EXPECT_EQ(281, first);
}

TEST_F(QRXQueueTest, ClearPastQueue)
{
    CQRXMediaQueue q;
    for (int i = 1; i <= 8; ++i) ASSERT_EQ(0u, q.AddData(U(i % 2 ? V : A, i, 0, i)));
    EXPECT_EQ(0u, q.ClearPastQueue());
    EXPECT_EQ(8u, q.GetSize());
    R(q, 2);  // audio reader: took 2, stands on 3
    EXPECT_EQ(0u, q.ClearPastQueue());  // video reader unset: nothing goes
    EXPECT_EQ(8u, q.GetSize());
    R(q, 1);
    R(q, 1);
    R(q, 3);  // any reader took 1, stands on 2
    // video took 1 and 3: stands on 4; audio on 3.
    EXPECT_EQ(0u, q.ClearPastQueue());
    EXPECT_EQ(6u, q.GetSize());
    long long s = 0;
    ASSERT_EQ(0u, q.GetFirstSeq(&s));
    EXPECT_EQ(3, s);
    EXPECT_EQ(3, R(q, 3).seq);  // the any reader moved to the new front
}

TEST_F(QRXQueueTest, InitCurPosPassesOverSkippedUnits)
{
    CQRXMediaQueue q;
    ASSERT_EQ(0u, q.AddData(U(V, 1, kSkip)));
    ASSERT_EQ(0u, q.AddData(U(A, 2, kSkip)));
    ASSERT_EQ(0u, q.AddData(U(V, 3)));
    ASSERT_EQ(0u, q.AddData(U(A, 4)));
    q.InitCurPos(true, true, false);
    EXPECT_FALSE(q.IsAnyPosValid());
    EXPECT_EQ(3, R(q, 1).seq);
    EXPECT_EQ(4, R(q, 2).seq);
    q.InitCurPos(false, false, true);
    EXPECT_EQ(3, R(q, 3).seq);  // the any reader, too, passes skipped units
}

TEST_F(QRXQueueTest, ListQueryRules)
{
    CQRXMediaQueue q;
    ASSERT_EQ(0u, q.AddData(U(V, 1, kKey, 0)));
    ASSERT_EQ(0u, q.AddData(U(A, 2, 0, 1)));
    ASSERT_EQ(0u, q.AddData(U(V, 3, 0, 2 * kSec)));
    ASSERT_EQ(0u, q.AddData(U(V, 4, kKey, 5 * kSec)));
    ASSERT_EQ(0u, q.AddData(U(A, 5, 0, 6 * kSec)));
    // GetFinalTime(3) matches any unit in the list.
    EXPECT_EQ(6 * kSec, q.GetFinalTime(3, 0));
    EXPECT_EQ(5 * kSec, q.GetFinalTime(1, kKey));
    // With no reader set, GetValidCount gives 0 and GetQueueTimeGap starts at the head.
    EXPECT_EQ(0u, q.GetValidCount(1));
    EXPECT_EQ(5 * kSec, q.GetQueueTimeGap(1));
    R(q, 1);  // the video reader took 1 and stands on 2 (audio)
    EXPECT_EQ(1u, q.GetValidCount(1));
    long long s = 0;
    // Not of the kind at the cursor: the next video (3) matches, the key-frame
    // search starts after it.
    EXPECT_EQ(4, q.GetCurSeq(1, &s, kKey));
    EXPECT_EQ(4, s);
    EXPECT_EQ(3, q.GetCurSeq(1, &s, 0));
    // The current time is that of the real unit at the cursor, whatever its type.
    EXPECT_EQ(1, q.GetCurTime(1, 0));
    long long first = 0, cur = 0, last = 0;
    ASSERT_EQ(0u, q.GetTimeInfo(1, &first, &cur, &last));
    EXPECT_EQ(0, first);
    EXPECT_EQ(0, cur);  // the nearest video before the cursor
    EXPECT_EQ(5 * kSec, last);
    for (int i = 0; i < 5; ++i) R(q, 3);  // the any reader caught up: parked on a placeholder
    EXPECT_EQ(0, q.GetCurTime(3, 0));
    EXPECT_EQ(0, q.GetCurSeq(3, &s, 0));
}

TEST_F(QRXQueueTest, ZeroPayloadUnitsStillHaveTheirEntryBound)
{
    // Stamped alike, no payload, no byte limit: only the entry bound holds them.
    services.SetOpMode(2);
    CQRXMediaQueue q;
    q.SetQueueDataLimit(0);
    EXPECT_EQ(0, q.GetQueueDataLimit());
    const size_t n = CQRXMediaQueue::kMaxEntries + 10;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(0u, q.AddData(U(A, int64_t(i) + 1, 0, 0, 0)));
    EXPECT_EQ(CQRXMediaQueue::kMaxEntries, q.GetSize());
}

// Sequence numbers far apart: the unit count times 10^7 no longer fits in
// 64 bits, the rate itself does.
TEST_F(QRXQueueTest, RatesOfFarApartSequenceNumbers)
{
    CQRXMediaQueue q;
    const uint64_t far = 1000000000000;  // 10^12 units in 1000 s
    ASSERT_EQ(0u, q.AddData(Make<H>(V, 1, 1, 0, 0)));
    ASSERT_EQ(0u, q.AddData(Make<H>(V, far + 1, far + 1, 0, 1000 * kSec)));
    long long f = 0, l = 0;
    ASSERT_EQ(0u, q.GetTimeInfo(1, &f, nullptr, &l));
    EXPECT_EQ(1000 * kSec, l - f);
    EXPECT_EQ(1000000000, q.GetAveSeqPerSec());
    EXPECT_EQ(1000000000, q.GetTotalAveSeqPerSec());
}

}  // namespace

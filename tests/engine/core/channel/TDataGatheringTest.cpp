// The data-gathering thread of both generations with scripted in-streams:
// the merge in turn (one append per unit, no log line but "first seq"), jumps
// taken within the allowance, too large jumps with the type-J line on the test
// service's web side and the restore of lagging sub-streams, old units
// discarded, the key-frame gate, the start search and its give-up, one
// sub-stream, units the queue declines or refuses still reaching the
// children, the end of the peer-list worker, and the thread racing a limit
// setter and a stop.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "CMoxLog.h"
#include "CMoxSocket.h"
#include "CQRXChannel.h"
#include "CQRXNetCapacity.h"
#include "CQRXServiceInfo.h"
#include "CTestWebService.h"
#include "CZVPNetCapacity.h"
#include "CZVPServiceInfo.h"
#include "ChannelTestUtil.h"
#include "QRXCommon/LogTestSupport.h"
#include "QRXNetworkExports.h"
#include "ScriptedInStream.h"
#include "ZVPNetworkExports.h"
#include "core/channel/TDataGathering.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/CZVPChannel.h"
#include "zorvqrx/zorvqrx_network.h"

namespace {

using qtest::A;
using qtest::kKey;
using qtest::kSec;
using qtest::V;

// Media time between units of a 30-units-a-second stream.
constexpr int64_t kTick30 = kSec / 30;

// What the tests need of each generation besides the channel class.
template <class G>
struct Side;
template <>
struct Side<QRXGeneration> {
    static constexpr const char* kLogPath = "/svc/trelvin/log/info";
    static CQRXServiceInfo& Service() { return CQRXServiceInfo::Instance(); }
    static bool StopSender() { return StopQRXLogSender(1000); }
    static uint32_t DnBW() { return QRX_GetPeerDnBW(); }
};
template <>
struct Side<ZVPGeneration> {
    static constexpr const char* kLogPath = "/vandel/log/Trelvin.do";
    static CZVPServiceInfo& Service() { return CZVPServiceInfo::Instance(); }
    static bool StopSender() { return StopZVPLogSender(1000); }
    static uint32_t DnBW() { return ZVP_GetPeerDnBW(); }
};

// A channel with n scripted in-streams (entries listed in `missing` stay
// empty), parents with a settable count and copying children.
template <class C>
struct GatherRig {
    using G = typename C::Generation;
    using Seq = typename G::Seq;
    using H = TOverlayUnit<G>;

    GatherRig(int subStreams, int64_t initial, const std::vector<int>& missing = {}) : n(subStreams)
    {
        ch = std::make_unique<C>();
        TChannelParts<G> parts;
        auto p = std::make_unique<CountedParents<G>>();
        parents = p.get();
        parts.parents = std::move(p);
        auto c = std::make_unique<CopyingChilds<G>>();
        childs = c.get();
        parts.childs = std::move(c);
        ch->AttachParts(std::move(parts));
        ch->SetSubStreamCount(n);
        ch->SetInitialRequestSeq(static_cast<Seq>(initial));
        ch->SetChannelID(4242);
        for (int i = 0; i < n; ++i) {
            if (std::find(missing.begin(), missing.end(), i) != missing.end()) {
                ch->AddInStream(nullptr);
                streams.push_back(nullptr);
                continue;
            }
            auto s = std::make_unique<ScriptedInStream<G>>(i, "10.9.8." + std::to_string(i));
            streams.push_back(s.get());
            ch->AddInStream(std::move(s));
        }
    }

    static H* Unit(int64_t seq, uint32_t type = V, uint32_t attr = 0, int64_t tick = kTick30)
    {
        return qtest::Make<H>(type, static_cast<uint64_t>(seq), static_cast<uint64_t>(seq), attr, seq * tick);
    }
    // A unit into the in-stream of its sub-stream.
    void Feed(int64_t seq, uint32_t type = V, uint32_t attr = 0, int64_t tick = kTick30)
    {
        streams[static_cast<size_t>(seq % n)]->Push(Unit(seq, type, attr, tick));
    }
    void FeedRange(int64_t first, int64_t last, int64_t tick = kTick30)
    {
        for (int64_t s = first; s <= last; ++s) Feed(s, V, 0, tick);
    }
    // What the media queue holds, in order.
    std::vector<int64_t> Queued()
    {
        std::vector<int64_t> out;
        for (;;) {
            const qtest::Got g =
                qtest::Read<typename TChannelTraits<G>::MediaQueue, TMediaDataEx<G>>(ch->Queue(), MOX_MEDIA_ANY);
            if (g.rc != 0) break;
            out.push_back(g.seq);
        }
        return out;
    }
    // The rate the queue reports, from the span of what it holds now.
    void MeasureRate()
    {
        // The queues' time type: long long (QRX), int64_t (ZVP).
        std::conditional_t<std::is_same_v<G, QRXGeneration>, long long, int64_t> first = 0, last = 0;
        ASSERT_EQ(0u, ch->Queue().GetTimeInfo(MOX_MEDIA_VIDEO, &first, nullptr, &last));
    }

    int n;
    std::unique_ptr<C> ch;
    CountedParents<G>* parents = nullptr;
    CopyingChilds<G>* childs = nullptr;
    std::vector<ScriptedInStream<G>*> streams;
};

std::vector<int64_t> Range(int64_t first, int64_t last)
{
    std::vector<int64_t> v;
    for (int64_t s = first; s <= last; ++s) v.push_back(s);
    return v;
}

template <class C>
class DataGatheringTest : public ::testing::Test {
protected:
    using G = typename C::Generation;
    using Rig = GatherRig<C>;
    using Gathering = TDataGathering<G>;

    static void Steps(Gathering& g, int k)
    {
        for (int i = 0; i < k; ++i) ASSERT_TRUE(g.Step()) << "step " << i;
    }

    ScopedConfig<G> config;
    ScopedEngineClock clock;  // sleeps of the code under test advance it
};
TYPED_TEST_SUITE(DataGatheringTest, ChannelTypes);

TYPED_TEST(DataGatheringTest, UnitsInTurnGiveOneAppendEachAndNoLogLineButTheFirstSeq)
{
    using Rig = typename TestFixture::Rig;
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        Rig rig(4, 1);
        rig.FeedRange(1, 40);
        g_pLog->openFile(logtest::Widen(dir.file("log.txt")).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        {
            typename TestFixture::Gathering g(*rig.ch);
            g.Begin();
            TestFixture::Steps(g, 40);
        }
        g_pLog->flush();
        std::vector<std::string> lines;
        for (const auto& l : logtest::ReadLines(dir.file("log.txt")))
            if (l.find("|EOPR|") != std::string::npos || l.find("|WARN|") != std::string::npos ||
                l.find("|INFO|") != std::string::npos)
                lines.push_back(l);
        ASSERT_EQ(2u, lines.size()) << ::testing::PrintToString(lines);
        EXPECT_NE(std::string::npos, lines[0].find("_qrx_data_gathering_proc:")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("start:init seq=1(1)")) << lines[0];
        EXPECT_NE(std::string::npos, lines[1].find(") first seq=1")) << lines[1];
        EXPECT_EQ(40u, static_cast<size_t>(rig.ch->Queue().GetSize()));
        EXPECT_EQ(Range(1, 40), rig.childs->Seqs());
        EXPECT_EQ(Range(1, 40), rig.Queued());
    });
}

// 1..4, then sub-stream 1 jumps to 9 (within 30 x 3 units): the unit is taken,
// the old 6 behind it discarded, and the merge goes on in turn from 10.
TYPED_TEST(DataGatheringTest, AJumpWithinTheAllowanceIsTakenAndTheMergeGoesOn)
{
    typename TestFixture::Rig rig(4, 1);
    rig.FeedRange(1, 4);
    rig.Feed(9);
    rig.Feed(6);
    rig.FeedRange(10, 13);
    typename TestFixture::Gathering g(*rig.ch);
    TestFixture::Steps(g, 10);
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 9, 10, 11, 12, 13}), rig.Queued());
    EXPECT_EQ(1u, rig.ch->Stat().GetCounts().discontinuities);
    for (auto* s : rig.streams) {
        EXPECT_EQ(0u, s->Pending());
        EXPECT_TRUE(s->Notices().empty());
    }
}

// Jumps too large to wait out: the type-J line reaches the log server with
// the exact query; with one parent nothing restores, with several every
// other in-stream that lags more than the buffered span moves to the unit it
// owes and gets the restore event (stream event 1: notice code 0).
TYPED_TEST(DataGatheringTest, ATooLargeJumpSendsTheJumpLineAndRestoresLaggingSubStreams)
{
    using G = typename TestFixture::G;
    using S = Side<G>;
    using Rig = typename TestFixture::Rig;
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    S::Service().ResetForTest();
    S::Service().SetLogServerName(CStdStrW(logtest::Widen(web.HostPort()).c_str()));
    S::Service().SetSendStatus(1);
    const std::string dn = "&DnBw=" + std::to_string(static_cast<int>(S::DnBW()));

    struct Case {
        const char* name;
        int parents;
        int64_t tick;       // media time between units: sets the rate and the buffered span
        int64_t jumpTo;     // the unit sub-stream 1 brings after 1..8
        int64_t lastSeq[4]; // last received numbers of the in-streams before the jump
        const char* query;
        int64_t lastAfter[4];
        size_t notices[4];
    };
    const Case cases[] = {
        // 30 units/s, 0 s buffered: allowance 90; one parent: no restore.
        {"one parent", 1, kTick30, 209, {0, 0, 0, 0},
         "Type=J&ChID=4242&NetDelay=209&AVDelay=8&ConnectIP=10.9.8.1&Gap=0&Index=111", {0, 0, 0, 0}, {0, 0, 0, 0}},
        // 3 units/s, 2 s buffered: allowance 15, span 6. Wanted 212, 210, 211.
        {"several parents", 3, kSec / 3, 209, {203, 0, 205, 100},
         "Type=J&ChID=4242&NetDelay=209&AVDelay=8&ConnectIP=10.9.8.1&Gap=2&Index=186", {212, 0, 205, 211},
         {1, 0, 0, 1}},
        // A unit every 2 s: rate 0, 14 s buffered, so any jump is too large
        // and the span is 0. Wanted 16, 14, 15.
        {"rate 0", 2, 2 * kSec, 13, {0, 0, 0, 15},
         "Type=J&ChID=4242&NetDelay=13&AVDelay=8&ConnectIP=10.9.8.1&Gap=14&Index=5", {16, 0, 14, 15}, {1, 0, 1, 0}},
    };
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(4, 1);
        rig.parents->count.store(c.parents);
        rig.FeedRange(1, 8, c.tick);
        typename TestFixture::Gathering g(*rig.ch);
        TestFixture::Steps(g, 8);
        rig.MeasureRate();
        for (int i = 0; i < 4; ++i) rig.streams[i]->SetLastSeq(static_cast<typename G::Seq>(c.lastSeq[i]));
        rig.Feed(c.jumpTo, V, 0, c.tick);
        TestFixture::Steps(g, 1);
        EXPECT_EQ(9u, rig.Queued().size());
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(c.lastAfter[i], static_cast<int64_t>(rig.streams[i]->GetLastSeq())) << "in-stream " << i;
            const std::vector<int> notices = rig.streams[i]->Notices();
            EXPECT_EQ(c.notices[i], notices.size()) << "in-stream " << i;
            for (int code : notices) EXPECT_EQ(0, code);
        }
        expected.push_back(std::string(S::kLogPath) + "?" + c.query + dn);
        ASSERT_TRUE(web.WaitForRequests(expected.size(), 5000));
    }
    EXPECT_TRUE(S::StopSender());
    std::vector<std::string> targets;
    for (const auto& r : web.Requests()) targets.push_back(r.target);
    EXPECT_EQ(expected, targets);
    S::Service().ResetForTest();
}

TYPED_TEST(DataGatheringTest, AnOldUnitIsDiscardedAndTheSameInStreamReadAgain)
{
    typename TestFixture::Rig rig(4, 1);
    rig.FeedRange(1, 4);
    rig.Feed(1);  // sub-stream 1 again, behind the merge
    rig.Feed(5);
    rig.Feed(6);
    typename TestFixture::Gathering g(*rig.ch);
    TestFixture::Steps(g, 5);
    EXPECT_EQ(1u, rig.streams[1]->Pending());  // the old 1 is gone, 5 waits
    EXPECT_EQ(1u, rig.streams[2]->Pending());
    EXPECT_EQ(Range(1, 4), rig.childs->Seqs());
    TestFixture::Steps(g, 1);
    EXPECT_EQ(0u, rig.streams[1]->Pending());
    EXPECT_EQ(1u, rig.streams[2]->Pending());
    TestFixture::Steps(g, 1);
    EXPECT_EQ(Range(1, 6), rig.Queued());
    EXPECT_EQ(Range(1, 6), rig.childs->Seqs());
    EXPECT_EQ(0u, rig.ch->Stat().GetCounts().discontinuities);
}

// Started from a position in time, video begins at a key frame; audio passes.
TYPED_TEST(DataGatheringTest, TheKeyFrameGateLetsAudioPassAndVideoWaitForAKeyFrame)
{
    const struct {
        bool byTime;
        std::vector<int64_t> queued;
    } cases[] = {{true, {2, 4, 5, 6, 7}}, {false, {1, 2, 3, 4, 5, 6, 7}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byTime);
        typename TestFixture::Rig rig(2, 1);
        rig.ch->SetStartPosition(0, 0, c.byTime);
        rig.Feed(1, V);
        rig.Feed(2, A);
        rig.Feed(3, V);
        rig.Feed(4, A);
        rig.Feed(5, V, kKey);
        rig.Feed(6, V);
        rig.Feed(7, A);
        typename TestFixture::Gathering g(*rig.ch);
        TestFixture::Steps(g, 7);
        EXPECT_EQ(c.queued, rig.Queued());
        EXPECT_EQ(c.queued, rig.childs->Seqs());
        EXPECT_EQ(0u, rig.streams[0]->Pending() + rig.streams[1]->Pending());
    }
}

// With the initial key-frame request on, the merge starts at the in-stream
// with the smallest head; when one in-stream stays empty the search gives
// up after 100 waits of 10 ms and starts at the initial sequence's index.
TYPED_TEST(DataGatheringTest, TheStartSearchFindsTheSmallestHeadOrGivesUpAfterAHundredWaits)
{
    this->config.SetParam(ESysParam::QRX_INITIAL_KEYFRAME_REQ, 1);
    {
        typename TestFixture::Rig rig(4, 1);
        rig.FeedRange(7, 10);
        typename TestFixture::Gathering g(*rig.ch);
        const uint64_t t0 = this->clock.Now();
        TestFixture::Steps(g, 1);
        EXPECT_EQ(0u, rig.streams[3]->Pending());  // 7 came first
        EXPECT_EQ(1u, rig.streams[1]->Pending());
        EXPECT_EQ(t0, this->clock.Now());
    }
    {
        typename TestFixture::Rig rig(4, 5);  // initial index 1
        rig.Feed(8);
        rig.Feed(9);
        rig.Feed(11);  // in-stream 2 stays empty
        typename TestFixture::Gathering g(*rig.ch);
        const uint64_t t0 = this->clock.Now();
        TestFixture::Steps(g, 100);
        EXPECT_EQ(t0 + 1000, this->clock.Now());
        EXPECT_EQ(3u, rig.streams[0]->Pending() + rig.streams[1]->Pending() + rig.streams[3]->Pending());
        TestFixture::Steps(g, 1);  // the 101st gives up without a wait
        EXPECT_EQ(t0 + 1000, this->clock.Now());
        TestFixture::Steps(g, 1);
        EXPECT_EQ(0u, rig.streams[1]->Pending());
        EXPECT_EQ(1u, rig.streams[0]->Pending());
        EXPECT_EQ((std::vector<int64_t>{9}), rig.Queued());
    }
}

// One sub-stream: a jump is taken and the merge goes on (a hold could never end).
TYPED_TEST(DataGatheringTest, WithOneSubStreamAJumpIsTakenAndTheMergeGoesOn)
{
    typename TestFixture::Rig rig(1, 1);
    for (int64_t s : {1, 2, 3, 7, 8, 9}) rig.Feed(s);
    typename TestFixture::Gathering g(*rig.ch);
    TestFixture::Steps(g, 6);
    EXPECT_EQ(0u, rig.streams[0]->Pending());
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 7, 8, 9}), rig.Queued());
    EXPECT_EQ(1u, rig.ch->Stat().GetCounts().discontinuities);
}

// Whatever the queue answers, a merged unit reaches the children; a
// malformed one reaches nobody. Units the queue does not keep are freed
// once (the sanitizer builds catch a leak or a second free).
TYPED_TEST(DataGatheringTest, UnitsTheQueueDoesNotKeepStillReachTheChildrenUnlessMalformed)
{
    using Rig = typename TestFixture::Rig;
    using H = typename Rig::H;
    using G = typename TestFixture::G;
    {
        SCOPED_TRACE("not newer than the queue's newest unit");
        Rig rig(1, 50);
        ASSERT_EQ(0u, rig.ch->Queue().AddData(Rig::Unit(100)));  // a switch filled it ahead
        rig.FeedRange(50, 52);
        typename TestFixture::Gathering g(*rig.ch);
        TestFixture::Steps(g, 3);
        EXPECT_EQ(Range(50, 52), rig.childs->Seqs());
        EXPECT_EQ((std::vector<int64_t>{100}), rig.Queued());
    }
    if constexpr (std::is_same_v<G, QRXGeneration>) {
        SCOPED_TRACE("larger than the queue's byte limit");
        this->config.SetOpMode(2);  // limits below the usual floors
        Rig rig(1, 50);
        rig.ch->Queue().SetQueueDataLimit(4);  // below the 8-byte payloads
        rig.FeedRange(50, 51);
        typename TestFixture::Gathering g(*rig.ch);
        TestFixture::Steps(g, 2);
        EXPECT_EQ(Range(50, 51), rig.childs->Seqs());
        EXPECT_TRUE(rig.Queued().empty());
    }
    {
        SCOPED_TRACE("malformed");
        Rig rig(1, 50);
        H* bad = Rig::Unit(50);
        // A payload length that does not match the record's size.
        bad->GetUnit()->data[G::kRecordHead - 1] ^= 0x01;
        rig.streams[0]->Push(bad);
        rig.Feed(51);
        typename TestFixture::Gathering g(*rig.ch);
        TestFixture::Steps(g, 2);
        EXPECT_EQ((std::vector<int64_t>{51}), rig.childs->Seqs());
        EXPECT_EQ((std::vector<int64_t>{51}), rig.Queued());
    }
}

// ---- the end of the peer-list worker ----

struct WorkerCtx {
    std::atomic<bool> ready{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> release{false};
    CPeerListWorkerSlot* slot = nullptr;
    CMoxEvent* stop = nullptr;
};

// Blocked in a receive with a long time-out on a published socket; ignores
// the stop event.
void* ReceivingWorker(void* param)
{
    auto* ctx = static_cast<WorkerCtx*>(static_cast<_MOX_THREAD_RECORD*>(param)->arg);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ctx->ended.store(true);
        return nullptr;
    }
    CMoxSocket s(false);
    s.SetSocket(fds[0]);
    s.m_nRecvTimeout = 60000;
    ctx->slot->SetSocket(&s);
    ctx->ready.store(true);
    unsigned char b = 0;
    (void)s.RecvData(&b, 1, 0);
    ctx->slot->SetSocket(nullptr);
    s.Close();
    close(fds[1]);
    ctx->ended.store(true);
    return nullptr;
}

// Ends only when the test lets it.
void* StubbornWorker(void* param)
{
    auto* ctx = static_cast<WorkerCtx*>(static_cast<_MOX_THREAD_RECORD*>(param)->arg);
    ctx->ready.store(true);
    while (!ctx->release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ctx->ended.store(true);
    return nullptr;
}

// Waits for the stop event (real time).
void* PoliteWorker(void* param)
{
    auto* ctx = static_cast<WorkerCtx*>(static_cast<_MOX_THREAD_RECORD*>(param)->arg);
    ctx->ready.store(true);
    while (ctx->stop->Wait(20) == 1) {
    }
    ctx->ended.store(true);
    return nullptr;
}

bool WaitFor(const std::function<bool()>& done, int ms = 10000)
{
    for (int i = 0; i < ms; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// Moves a manual engine clock while the waits under test run.
class ClockMover {
public:
    explicit ClockMover(ScopedEngineClock& c) : c_(c), t_([this] {
        while (!stop_.load()) {
            c_.Advance(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    })
    {
    }
    ~ClockMover()
    {
        stop_.store(true);
        t_.join();
    }

private:
    ScopedEngineClock& c_;
    std::atomic<bool> stop_{false};
    std::thread t_;
};

TYPED_TEST(DataGatheringTest, AWorkerBlockedInAReceiveIsCutShortByTheSocketShutdown)
{
    typename TestFixture::Rig rig(4, 1);
    WorkerCtx ctx;
    ctx.slot = &rig.ch->PeerList();
    ASSERT_EQ(0, rig.ch->PeerList().Start(&ReceivingWorker, &ctx));
    ASSERT_TRUE(WaitFor([&] { return ctx.ready.load(); }));
    typename TestFixture::Gathering g(*rig.ch);
    {
        ClockMover mover(this->clock);
        g.End();
    }
    EXPECT_TRUE(ctx.ended.load());
    EXPECT_EQ(nullptr, rig.ch->PeerList().TakeStarted());
}

// A worker that outlives both bounded waits is not killed: it stays with the
// channel, whose destructor waits for it.
TYPED_TEST(DataGatheringTest, AWorkerThatOutlivesTheWaitsStaysWithTheChannel)
{
    WorkerCtx ctx;
    {
        typename TestFixture::Rig rig(4, 1);
        ctx.slot = &rig.ch->PeerList();
        ASSERT_EQ(0, rig.ch->PeerList().Start(&StubbornWorker, &ctx));
        ASSERT_TRUE(WaitFor([&] { return ctx.ready.load(); }));
        typename TestFixture::Gathering g(*rig.ch);
        {
            ClockMover mover(this->clock);
            g.End();
        }
        EXPECT_FALSE(ctx.ended.load());
        ctx.release.store(true);
    }
    EXPECT_TRUE(ctx.ended.load());
}

// ---- the thread itself, in real time ----

template <class C>
class DataGatheringThreadTest : public ::testing::Test {
protected:
    using G = typename C::Generation;
    using Rig = GatherRig<C>;
    ScopedConfig<G> config;
};
TYPED_TEST_SUITE(DataGatheringThreadTest, ChannelTypes);

// The engine clock of the stop test: sleeps advance it and are counted.
struct CountingClock {
    static inline std::atomic<uint64_t> now{1'000'000};
    static inline std::atomic<int> sleeps{0};
    static uint64_t Now() { return now.load(); }
    static void Sleep(uint32_t ms)
    {
        now.fetch_add(ms);
        sleeps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    CountingClock()
    {
        sleeps.store(0);
        CEngineClock::SetForTest(&Now, &Sleep);
    }
    ~CountingClock() { CEngineClock::SetForTest(nullptr); }
};

// A stop while every in-stream stays empty ends the thread after at most the
// wait in progress: it then ends the peer-list worker and never resets the
// stop event.
TYPED_TEST(DataGatheringThreadTest, AStopWhileTheInStreamsStayEmptyEndsTheThreadPromptly)
{
    using G = typename TestFixture::G;
    CountingClock clock;
    typename TestFixture::Rig rig(4, 1);
    WorkerCtx ctx;
    ctx.stop = rig.ch->StopEvent();
    ASSERT_EQ(0, rig.ch->PeerList().Start(&PoliteWorker, &ctx));
    ASSERT_EQ(0u, TDataGathering<G>::Start(*rig.ch));
    ASSERT_TRUE(WaitFor([&] { return rig.ch->Threads().GetCount() == 1 && CountingClock::sleeps.load() > 3; }));
    EXPECT_EQ("10.9.8.1", rig.ch->GetHoldingParentText());
    rig.ch->Stop(1);
    const int atStop = CountingClock::sleeps.load();
    ASSERT_TRUE(WaitFor([&] { return rig.ch->Threads().GetCount() == 0; }));
    // The wait in progress, and the pause after the peer-list worker ended.
    EXPECT_LE(CountingClock::sleeps.load() - atStop, 2);
    EXPECT_TRUE(ctx.ended.load());
    EXPECT_EQ(nullptr, rig.ch->PeerList().TakeStarted());
    EXPECT_EQ(0, rig.ch->StopEvent()->Wait(0));
}

// A channel closed and deleted right after the start, as a failed acquire or
// switch does: the destructor waits for the thread it just started, which
// never reaches the freed channel (ASan shows a use-after-free otherwise).
// No rig parts, so nothing else keeps the channel alive past the start.
TYPED_TEST(DataGatheringThreadTest, AChannelDeletedRightAfterTheStartWaitsForTheThread)
{
    using G = typename TestFixture::G;
    for (int i = 0; i < 300; ++i) {
        auto ch = std::make_unique<TypeParam>();
        ASSERT_EQ(0u, TDataGathering<G>::Start(*ch)) << "round " << i;
        ch->Close();
        ch.reset();
    }
}

// The merge against a limit setter (QRX) or a reader (ZVP) working on the
// queue at the same time: each unit reaches the children once and in order;
// a unit the queue kept is never touched again (ASan, TSan).
TYPED_TEST(DataGatheringThreadTest, TheMergeRacingALimitSetterTouchesNoUnitTheQueueKept)
{
    using G = typename TestFixture::G;
    using Rig = typename TestFixture::Rig;
    constexpr int64_t kUnits = 3000;
    this->config.SetOpMode(2);  // limits below the usual floors
    Rig rig(4, 1);
    ASSERT_EQ(0u, TDataGathering<G>::Start(*rig.ch));
    std::atomic<bool> done{false};
    std::thread racer([&] {
        auto& q = rig.ch->Queue();
        for (int i = 0; !done.load(); ++i) {
            if constexpr (std::is_same_v<G, QRXGeneration>) {
                // 1 byte frees every unit, the newest too.
                q.SetQueueDataLimit(i % 2 == 0 ? 1 : 1 << 20);
                q.SetQueueTimeLimit(i % 3 == 0 ? 1 : 60);
            } else {
                TMediaDataEx<G> out;
                std::memset(&out, 0, sizeof(out));
                if (q.GetData(MOX_MEDIA_ANY, &out) == 0) {
                    _BIN b = out.payload;
                    BINReset(&b);
                }
            }
            std::this_thread::yield();
        }
    });
    std::thread producer([&] {
        for (int64_t s = 1; s <= kUnits; ++s) rig.Feed(s);
    });
    producer.join();
    EXPECT_TRUE(WaitFor([&] { return rig.childs->Seqs().size() == static_cast<size_t>(kUnits); }, 20000));
    done.store(true);
    racer.join();
    rig.ch->Stop(1);
    ASSERT_TRUE(WaitFor([&] { return rig.ch->Threads().GetCount() == 0; }));
    EXPECT_EQ(Range(1, kUnits), rig.childs->Seqs());
}

}  // namespace

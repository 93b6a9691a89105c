// The registry's restore and migrate jobs of both generations on fake
// channels, with the switch and the queries faked and the engine clock
// manual: the queue's duplicate rule, the restore's tries one second apart
// and its forced alert, the 404 stop, the station choice and switch flags,
// channels gone before or during a job, and the migrate decisions.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "FakeListChannel.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/services/EngineTestClock.h"

namespace {

constexpr int64_t kChid = 500;
constexpr uint32_t kAlertStopped = 0xE0000101;
constexpr uint32_t kAlertV2 = 0xE0000019;

struct SwitchCall {
    void* handle;
    std::wstring ip;
    std::wstring ipv6;
    uint16_t port;
    int64_t chid;
    uint32_t flags;
};

// A station reply of the generation: JSON for QRX, XML for ZVP.
template <class G>
std::string StationReply(const std::vector<int64_t>& ids)
{
    std::string out;
    if constexpr (std::is_same_v<G, QRXGeneration>) {
        out = R"({"status":200,"data":[)";
        for (size_t i = 0; i < ids.size(); ++i)
            out += (i ? "," : "") + std::string(R"({"stationip":"127.0.0.)") + std::to_string(i + 1) +
                   R"(","stationipv6":"::1","port":)" + std::to_string(4000 + i) +
                   R"(,"prgmid":)" + std::to_string(ids[i]) + "}";
        out += "]}";
    } else {
        out = "<result><code>0</code><channels>";
        for (size_t i = 0; i < ids.size(); ++i)
            out += "<channel><ip>127.0.0." + std::to_string(i + 1) + "</ip><ipv6>::1</ipv6><port>" +
                   std::to_string(4000 + i) + "</port><prgmid>" + std::to_string(ids[i]) + "</prgmid></channel>";
        out += "</channels></result>";
    }
    return out;
}
template <class G>
std::string MigrateReply(int64_t id)
{
    if constexpr (std::is_same_v<G, QRXGeneration>)
        return R"({"status":200,"data":{"stationip":"127.0.0.9","port":4900,"prgmid":)" + std::to_string(id) + "}}";
    else
        return "<result><infos><info><ip>127.0.0.9</ip><ipv6></ipv6><port>4900</port><prgmid>" + std::to_string(id) +
               "</prgmid></info></infos></result>";
}

template <class G>
class ChannelJobsTest : public ::testing::Test {
protected:
    using Ch = FakeListChannel<G>;
    using List = FakeChannelList<G>;
    static constexpr bool kQRX = std::is_same_v<G, QRXGeneration>;

    ScopedEngineClock clock;
    ScopedConfig<G> config;
    PartsLog log;
    std::unique_ptr<List> list = std::make_unique<List>();

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> replies;  // per query; the last one repeats
    std::vector<ChannelJobQuery> queries;
    std::vector<uint64_t> queryTicks;
    std::vector<SwitchCall> switches;
    MoxResult switchResult = 0;
    std::function<void()> duringQuery;

    ChannelJobsTest()
    {
        ChannelJobHooks h;
        h.switchChannel = [this](void* handle, const wchar_t* ip, const wchar_t* ipv6, uint16_t port, int64_t chid,
                                 uint32_t flags) {
            std::lock_guard<std::mutex> g(mu);
            switches.push_back({handle, ip, ipv6, port, chid, flags});
            return switchResult;
        };
        h.restoreQuery = h.migrateQuery = [this](const ChannelJobQuery& q, MoxSockAbortCB, void*) {
            if (duringQuery) duringQuery();
            std::lock_guard<std::mutex> g(mu);
            queries.push_back(q);
            queryTicks.push_back(clock.Now());
            const std::string r = replies.empty() ? std::string() : replies[std::min(queries.size(), replies.size()) - 1];
            cv.notify_all();
            return r;
        };
        list->SetJobHooks(h);
    }
    ~ChannelJobsTest() override
    {
        list->SetTimeout(20);
        list->Clear();
        list.reset();
    }

    Ch* Open(int64_t id, void** cellOut = nullptr)
    {
        Ch* ch = new Ch(&log, id);
        ch->parent = id + 1;
        ch->root = id + 2;
        void* cell = List::NewCell(ch);
        EXPECT_EQ(0u, list->Add(id, ch, cell));
        if (cellOut != nullptr) *cellOut = cell;
        return ch;
    }
    size_t QueryCount()
    {
        std::lock_guard<std::mutex> g(mu);
        return queries.size();
    }
    bool WaitQueries(size_t n)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return queries.size() >= n; });
    }
    // Advances the clock once the job sits in its one-second wait (the wait
    // reads the clock every real millisecond).
    void AdvanceWhenWaiting(uint64_t ms)
    {
        const uint64_t reads = clock.Reads();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (clock.Reads() < reads + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        clock.Advance(ms);
    }
    // Runs the front job on a thread, advancing the clock through every wait
    // after each of the expected queries; joins it.
    void RunJob(size_t expectedQueries)
    {
        std::thread job([this] { list->RunCycle(); });
        for (size_t q = 1; q <= expectedQueries; ++q) {
            if (!WaitQueries(q)) break;
            // The last query of a 15-try run is followed by a wait too; a
            // finished job simply never reads the clock again.
            if (q < expectedQueries || expectedQueries == 15) AdvanceWhenWaiting(1000);
        }
        job.join();
    }
    std::string Alert(uint32_t code) { return "alert:" + std::to_string(kChid) + ":" + std::to_string(code) + ":1"; }
};

using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(ChannelJobsTest, Generations);

// Restore: what the replies lead to, per generation.
TYPED_TEST(ChannelJobsTest, RestoreOutcomes)
{
    using G = TypeParam;
    constexpr bool kQRX = TestFixture::kQRX;
    const std::string station = StationReply<G>({777});
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        MoxResult switchResult;
        size_t queries;
        bool switched;
        bool alerted;
    };
    const std::string gone = kQRX ? R"({"status":404,"data":[{"prgmid":9}]})" : "<result><code>404</code></result>";
    const std::string emptyList = kQRX ? R"({"status":200,"data":[]})" : "<result><channels/></result>";
    const Case cases[] = {
        {"every query fails", {""}, 0, 15, false, true},
        {"one station", {station}, 0, 1, true, false},
        {"empty list, then a station", {emptyList, station}, 0, 2, true, false},
        {"garbage, then a station", {"<<garbage", station}, 0, 2, true, false},
        {"failed switch", {station}, 0xE0000001, 1, true, true},
        // QRX stops at a reply status 404; ZVP retries every parse failure.
        {"status 404", {gone, station}, 0, kQRX ? 1u : 2u, !kQRX, kQRX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->log.calls.clear();
        this->queries.clear();
        this->queryTicks.clear();
        this->switches.clear();
        this->replies = c.replies;
        this->switchResult = c.switchResult;
        void* cell = nullptr;
        auto* ch = this->Open(kChid, &cell);
        ASSERT_EQ(0u, this->list->Restore(kChid, kChid + 1, kChid + 2, kAlertStopped));
        this->RunJob(c.queries);

        ASSERT_EQ(c.queries, this->queries.size());
        for (size_t i = 1; i < this->queryTicks.size(); ++i)
            EXPECT_EQ(1000u, this->queryTicks[i] - this->queryTicks[i - 1]) << "query " << i;
        ASSERT_EQ(c.switched ? 1u : 0u, this->switches.size());
        if (c.switched) {
            const SwitchCall& s = this->switches[0];
            EXPECT_EQ(cell, s.handle);
            EXPECT_EQ(777, s.chid);
            EXPECT_EQ(L"127.0.0.1", s.ip);
            EXPECT_EQ(L"::1", s.ipv6);
            EXPECT_EQ(4000, s.port);
            EXPECT_EQ(kQRX ? 4u : 0u, s.flags);
        }
        EXPECT_EQ(c.alerted ? 1u : 0u, this->log.Count(this->Alert(kAlertStopped)));
        EXPECT_EQ(0, ch->GetRefCount()) << "every reference dropped";
        EXPECT_EQ(0u, this->list->PendingJobs());
        // The channel's ids as they are now go into the query.
        EXPECT_EQ(kChid, this->queries[0].chid);
        EXPECT_EQ(kChid + 1, this->queries[0].parentChid);
        EXPECT_EQ(kChid + 2, this->queries[0].rootChid);
        ASSERT_TRUE(this->list->SetCellChannel(cell, nullptr));
        this->list->Remove(kChid, ch);
        this->list->AddReleased(cell);
        this->list->FlushReleased();
        delete ch;
    }
}

// The restore option: op-mode bit 0 gives 3, else alert 0xE0000019 gives 2, else 1.
TYPED_TEST(ChannelJobsTest, RestoreOption)
{
    struct Case {
        uint32_t opMode;
        uint32_t code;
        int option;
    };
    const Case cases[] = {{0, kAlertStopped, 1}, {0, kAlertV2, 2}, {1, kAlertV2, 3}, {1, kAlertStopped, 3}};
    this->replies = {StationReply<TypeParam>({1})};
    auto* ch = this->Open(kChid);
    for (const Case& c : cases) {
        this->config.SetOpMode(c.opMode);
        ASSERT_EQ(0u, this->list->Restore(kChid, -1, -1, c.code));
        this->RunJob(1);
        EXPECT_EQ(c.option, this->queries.back().option) << "opMode " << c.opMode << " code " << c.code;
    }
    EXPECT_EQ(0, ch->GetRefCount());
}

// Several stations: QRX picks any of them at random, ZVP the first complete one.
TYPED_TEST(ChannelJobsTest, StationChoice)
{
    this->replies = {StationReply<TypeParam>({11, 22, 33})};
    this->Open(kChid);
    std::set<int64_t> chosen;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(0u, this->list->Restore(kChid, -1, -1, kAlertStopped));
        this->RunJob(1);
        chosen.insert(this->switches.back().chid);
    }
    if constexpr (TestFixture::kQRX) {
        EXPECT_GE(chosen.size(), 2u) << "a random choice among three";
        for (int64_t id : chosen) EXPECT_TRUE(id == 11 || id == 22 || id == 33) << id;
    } else {
        EXPECT_EQ(std::set<int64_t>{11}, chosen);
    }
}

// One job per channel at a time, of either kind; other channels queue behind.
TYPED_TEST(ChannelJobsTest, DuplicateJobRefused)
{
    auto& list = *this->list;
    EXPECT_EQ(0u, list.Restore(kChid, -1, -1, kAlertStopped));
    EXPECT_EQ(0xE0000000u, list.Restore(kChid, -1, -1, kAlertStopped));
    EXPECT_EQ(0xE0000000u, list.Migrate(kChid, -1, "1.2.3.4", "", 1, 2));
    EXPECT_EQ(0u, list.Migrate(kChid + 10, -1, "1.2.3.4", "", 1, 2));
    EXPECT_EQ(0xE0000000u, list.Restore(kChid + 10, -1, -1, kAlertStopped));
    EXPECT_EQ(2u, list.PendingJobs());
    // The first job runs (no channel: it ends at once) and leaves the queue.
    list.RunCycle();
    EXPECT_EQ(1u, list.PendingJobs());
    EXPECT_EQ(0u, list.Restore(kChid, -1, -1, kAlertStopped));
    EXPECT_EQ(0u, this->QueryCount());
}

// A channel that stopped, or whose handle was released, before its turn: no
// query, no switch, no alert.
TYPED_TEST(ChannelJobsTest, ChannelGoneBeforeItsTurn)
{
    void* cell = nullptr;
    auto* ch = this->Open(kChid, &cell);
    ch->stopped.store(true);
    ASSERT_EQ(0u, this->list->Restore(kChid, -1, -1, kAlertStopped));
    this->list->RunCycle();
    EXPECT_EQ(0, ch->GetRefCount());

    ch->stopped.store(false);
    ASSERT_TRUE(this->list->SetCellChannel(cell, nullptr));
    ASSERT_EQ(0u, this->list->Restore(kChid, -1, -1, kAlertStopped));
    this->list->RunCycle();

    EXPECT_EQ(0u, this->QueryCount());
    EXPECT_TRUE(this->switches.empty());
    EXPECT_EQ(0u, this->log.Count(this->Alert(kAlertStopped)));
    EXPECT_EQ(0, ch->GetRefCount());
    this->list->Remove(kChid, ch);
    this->list->AddReleased(cell);
    this->list->FlushReleased();
    delete ch;
}

// A release while the job's query runs: the job's reference defers the
// deletion; the job then finds no handle, switches nothing, alerts nothing,
// and the channel is freed by the next flush after the job let go.
TYPED_TEST(ChannelJobsTest, ReleaseDuringQueryDefersDeletion)
{
    void* cell = nullptr;
    auto* ch = this->Open(kChid, &cell);
    this->replies = {StationReply<TypeParam>({1})};
    bool deletedDuringJob = true;
    this->duringQuery = [&] {
        auto& list = *this->list;
        list.Lock();
        EXPECT_TRUE(list.SetCellChannel(cell, nullptr));
        list.Unlock();
        list.Remove(kChid, ch);
        EXPECT_EQ(1, ch->GetRefCount()) << "the job holds its channel across the query";
        list.AddDeleted(ch);
        list.AddReleased(cell);
        list.FlushDeleted();
        deletedDuringJob = this->log.Count("deleted:" + std::to_string(kChid)) != 0;
    };
    ASSERT_EQ(0u, this->list->Restore(kChid, -1, -1, kAlertStopped));
    this->list->RunCycle();  // the job, then a flush
    EXPECT_FALSE(deletedDuringJob);
    EXPECT_EQ(1u, this->QueryCount());
    EXPECT_TRUE(this->switches.empty());
    EXPECT_EQ(0u, this->log.Count(this->Alert(kAlertStopped)));
    EXPECT_EQ(1u, this->log.Count("deleted:" + std::to_string(kChid)));
}

// The job thread's stop ends a restore in its wait, within the cycle.
TYPED_TEST(ChannelJobsTest, StopEndsRestoreWait)
{
    this->Open(kChid);
    ASSERT_EQ(0u, this->list->Start());
    ASSERT_EQ(0u, this->list->Restore(kChid, -1, -1, kAlertStopped));
    this->AdvanceWhenWaiting(1000);  // the thread's first cycle
    ASSERT_TRUE(this->WaitQueries(1));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(this->list->StopAndWait(2000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_EQ(1u, this->QueryCount());
    EXPECT_EQ(0u, this->log.Count(this->Alert(kAlertStopped)));
}

// A channel that asks for jobs itself, as the engine's channels do.
template <class G>
struct QueueAwareChannel : FakeListChannel<G> {
    using FakeListChannel<G>::FakeListChannel;
    IChannelJobQueue* queue = nullptr;
    void SetJobQueue(IChannelJobQueue* q) { queue = q; }
};

// Registering a channel hands it the registry's job queue: its alert and
// migrate requests land in the real queue, one per channel.
TYPED_TEST(ChannelJobsTest, RegisteredChannelReachesQueue)
{
    using Ch = QueueAwareChannel<TypeParam>;
    using List = TChannelList<TypeParam, Ch>;
    List list;
    auto* ch = new Ch(&this->log, kChid);
    ASSERT_EQ(0u, list.Add(kChid, ch, List::NewCell(ch)));
    ASSERT_EQ(static_cast<IChannelJobQueue*>(&list), ch->queue);
    EXPECT_EQ(0u, ch->queue->Restore(kChid, -1, -1, kAlertStopped));
    EXPECT_EQ(0xE0000000u, ch->queue->Migrate(kChid, -1, "1.1.1.1", "", 1, 2));
    EXPECT_EQ(1u, list.PendingJobs());
    list.SetTimeout(20);
    list.Clear();
}

// Migrate: the redirection the server gave, or the query, or nothing.
TYPED_TEST(ChannelJobsTest, MigrateDecisions)
{
    using G = TypeParam;
    struct Case {
        const char* name;
        int enable, useRedir, useXml;
        const char* ipv4;
        const char* ipv6;
        uint16_t port;
        int64_t newChid;
        std::string reply;
        size_t queries;
        int64_t switchedTo;  // -1: no switch
        const wchar_t* ip;
    };
    const std::string reply = MigrateReply<G>(909);
    const std::string emptyList = TestFixture::kQRX ? R"({"data":[]})" : "<result><infos/></result>";
    const Case cases[] = {
        {"redirection taken", 1, 1, 1, "10.1.1.1", "", 5000, 42, reply, 0, 42, L"10.1.1.1"},
        {"IPv6 only is valid", 1, 1, 1, "", "fe80::5", 5000, 42, reply, 0, 42, L""},
        {"no address: query", 1, 1, 1, "255.255.255.255", "::", 5000, 42, reply, 1, 909, L"127.0.0.9"},
        {"no address, no query", 1, 1, 0, "255.255.255.255", "::", 5000, 42, reply, 0, -1, L""},
        {"port 0: query", 1, 1, 1, "10.1.1.1", "", 0, 42, reply, 1, 909, L"127.0.0.9"},
        {"id -1: query", 1, 1, 1, "10.1.1.1", "", 5000, -1, reply, 1, 909, L"127.0.0.9"},
        {"redirection not used: query", 1, 0, 1, "10.1.1.1", "", 5000, 42, reply, 1, 909, L"127.0.0.9"},
        {"query empty list", 1, 1, 1, "", "", 0, -1, emptyList, 1, -1, L""},
        {"query failed", 1, 1, 1, "", "", 0, -1, "", 1, -1, L""},
        {"disabled", 0, 1, 1, "10.1.1.1", "", 5000, 42, reply, 0, -1, L""},
    };
    void* cell = nullptr;
    auto* ch = this->Open(kChid, &cell);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->queries.clear();
        this->switches.clear();
        this->replies = {c.reply};
        this->config.SetParam(ESysParam::QRX_MIGRATE_ENABLE, c.enable);
        this->config.SetParam(ESysParam::QRX_MIGRATE_USE_REDIR_INFO, c.useRedir);
        this->config.SetParam(ESysParam::QRX_MIGRATE_USE_XML_INFO, c.useXml);
        ASSERT_EQ(0u, this->list->Migrate(kChid, kChid + 1, c.ipv4, c.ipv6, c.port, c.newChid));
        this->list->RunCycle();
        EXPECT_EQ(c.queries, this->QueryCount());
        if (c.switchedTo == -1) {
            EXPECT_TRUE(this->switches.empty());
            continue;
        }
        ASSERT_EQ(1u, this->switches.size());
        EXPECT_EQ(cell, this->switches[0].handle);
        EXPECT_EQ(c.switchedTo, this->switches[0].chid);
        EXPECT_EQ(2u, this->switches[0].flags);
        EXPECT_EQ(c.ip, this->switches[0].ip);
        EXPECT_EQ(0, ch->GetRefCount());
    }
}

}  // namespace

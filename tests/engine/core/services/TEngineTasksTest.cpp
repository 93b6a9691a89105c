// The periodic jobs' decisions and the task set's registration, with a fake
// generation: what each job calls (in order) for a given state of channels,
// modes and parameters; the manager's passes on an injected clock for the
// registration and re-arming rules. The real generations run against the
// test services in EngineTasksPassTest.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CMoxTaskManager.h"
#include "core/services/TEngineTaskSet.h"
#include "core/services/TEngineTasks.h"
#include "engine/FakeEngineServices.h"

namespace {

// Everything the fake generation's jobs reach.
struct FakeWorld {
    ServiceCalls log;
    // Read by the manager's thread between the test's steps.
    std::atomic<int> channels{0};
    std::atomic<bool> audioOnly{false};
    // Handed out by ServedUpBW: the rate that the children being served take from the measured
    // upload.
    std::atomic<unsigned> served{0};
    std::atomic<int32_t> netMode{0};
    std::atomic<uint32_t> p2pMode{0};
    // Unlike the values above this is not atomic. The tests that fill it call the jobs on their
    // own thread; do not change it while a manager runs.
    std::map<ESysParam, int32_t> params;
    // The rates the fake probe reports. It writes them even when it was told to stop, so a test
    // that expects nothing to be stored checks that the task drops a delivered result.
    unsigned up = 0, down = 0;
    // Runs inside the probe, on the thread that makes the estimation and before the rates are
    // written.
    std::function<void()> onProbe;
    // The abort the running probe was given (onProbe may poll it).
    MoxSockAbortCB probeAbort = nullptr;
    void* probeAbortParam = nullptr;
    // Run right after the call of this name is logged (a stop during it).
    std::string hookAt;
    // Runs on the thread that made the call, so a hook that stops the manager does so from within
    // a job.
    std::function<void()> hook;
    CNetCapacity capacity;
    std::string procRoot;
    // Points at the fixture's resource_, which owns the object.
    CResourceInfo* resource = nullptr;

    // The call is logged before the hook runs, so the interrupted call itself still belongs to the
    // expected list.
    void Add(const std::string& c)
    {
        log.Add(c);
        if (hook && c == hookAt) hook();
    }
    // The calls since the last Take, joined with ",".
    std::string Take()
    {
        // Reading and clearing are two separate steps, so take the log when no job is running, for
        // example once the marker has counted the pass.
        const std::string all = log.Joined();
        std::lock_guard<std::mutex> g(log.mu);
        log.calls.clear();
        return all;
    }
};
// The traits' functions are static and have no object to hold their state, so they reach it
// through this pointer. It must stay set until the last watched task is freed, because their
// destructors log through it.
FakeWorld* g_world = nullptr;

// One fake serves both generations; the parameter flips the four rules in which they differ. True
// gives the QRX rules: the parameter task has a run-now flag, the inform period is read from a
// parameter, the bandwidth flag is cleared after the estimation, and audio-only channels can
// suppress a probe. False gives the opposite of each.
template <bool kQrx>
struct FakeTraits {
    static constexpr bool kParamRunNow = kQrx;
    static constexpr bool kInformPeriodFromParam = kQrx;
    static constexpr bool kRunNowClearedFirst = !kQrx;
    static constexpr bool kAudioOnlyRule = kQrx;
    static int ChannelCount() { return g_world->channels; }
    static bool AnyAudioOnly() { return g_world->audioOnly; }
    static unsigned ServedUpBW() { return g_world->served; }
    // A parameter that no test has set reads as 0, which for the inform period means the default
    // of 53 seconds.
    static int32_t Param(ESysParam p)
    {
        auto it = g_world->params.find(p);
        return it != g_world->params.end() ? it->second : 0;
    }
    static int32_t NetMode() { return g_world->netMode; }
    static uint32_t P2PMode() { return g_world->p2pMode; }
    static CNetCapacity& Capacity() { return g_world->capacity; }
    static CResourceInfo& Resource() { return *g_world->resource; }
    static void GetServiceParam(MoxSockAbortCB, void*) { g_world->Add("service"); }
    static void UpdateSysParam(MoxSockAbortCB, void*) { g_world->Add("sysparam"); }
    static void InformPeerInfo() { g_world->Add("inform"); }
    // The abort callback is kept before the call is logged, so both hook and onProbe can already
    // poll it. Afterwards the rates are written whatever the callback said; it is up to the task
    // to ignore them.
    static void EstimateBandwidth(unsigned* up, unsigned* down, MoxSockAbortCB abort, void* abortParam)
    {
        g_world->probeAbort = abort;
        g_world->probeAbortParam = abortParam;
        g_world->Add("probe");
        if (g_world->onProbe) g_world->onProbe();
        *up = g_world->up;
        *down = g_world->down;
    }
    static void FetchISPInfo(MoxSockAbortCB, void*) { g_world->Add("isp"); }
};
using QrxLike = FakeTraits<true>;
using ZvpLike = FakeTraits<false>;

// Task classes that say when they are freed, so the removal order shows.
template <class Base>
class Watched : public Base {
public:
    Watched() : Base("Watched") {}
    // Runs before the base part is destroyed, and Name is static, so the entry does not depend on
    // the state of the task. A removal therefore logs one "~name" per task in the order of
    // freeing.
    ~Watched() override { g_world->Add(std::string("~") + Name()); }
    static const char* Name();
};
// Each task class used in FakeSet needs its own Name. The template declares it without a body, so
// watching a further class without such a specialisation fails at link time.
template <>
const char* Watched<TTaskNetworkCheck<QrxLike>>::Name() { return "network"; }
template <>
const char* Watched<TTaskGetSysParam<QrxLike>>::Name() { return "param"; }
template <>
const char* Watched<TTaskSysUsage<QrxLike>>::Name() { return "usage"; }
template <>
const char* Watched<TTaskInformPeer<QrxLike>>::Name() { return "informtask"; }
template <>
const char* Watched<TTaskEstimateBW<QrxLike>>::Name() { return "bw"; }

// The task set publishes its tasks here: a slot is filled by AddTasks and null again after
// RemoveTasks. The order is network, parameter, usage, inform, bandwidth, the same as in FakeSet's
// arguments, and the accessors below rely on it.
CMoxTask* g_slots[5] = {};
using FakeSet = TEngineTaskSet<Watched<TTaskNetworkCheck<QrxLike>>, Watched<TTaskGetSysParam<QrxLike>>,
                               Watched<TTaskSysUsage<QrxLike>>, Watched<TTaskInformPeer<QrxLike>>,
                               Watched<TTaskEstimateBW<QrxLike>>>;
CMoxTask*& NetworkSlot() { return g_slots[0]; }
CMoxTask*& ParamSlot() { return g_slots[1]; }
CMoxTask*& BandwidthSlot() { return g_slots[4]; }

// Atomic because the manager's thread reads the time while the test moves it.
std::atomic<uint64_t> g_nowMs{0};
uint64_t TestClock() { return g_nowMs.load(); }

// Counts the manager's passes: it runs last in every pass.
class PassMarker : public CMoxTask {
public:
    PassMarker() : CMoxTask(0) {}
    void doJob() override { ++passes; }
    // The count is a running total, so a caller passes the total it wants to reach, not the number
    // of further passes. It polls for up to 2000 times 5 ms, about 10 s, and then returns false,
    // so that a stuck manager fails the test and does not hang it.
    bool AwaitPasses(int n)
    {
        for (int i = 0; i < 2000 && passes.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return passes.load() >= n;
    }
    // Raised on the manager's thread and read on the test's. As the marker comes behind the tasks,
    // a raised count also means that the jobs of that pass have returned and their log entries are
    // complete.
    std::atomic<int> passes{0};
};

// The tests on this fixture call the jobs directly on their own thread, without a manager, so
// calls and results can be checked right after each doJob.
class EngineTasksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zq-tasks-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        world_.procRoot = pattern;
        // 250 of 1000 kB available means 750 in use, which is the 75 percent that the resource
        // test expects.
        std::ofstream(world_.procRoot + "/meminfo") << "MemTotal: 1000 kB\nMemAvailable: 250 kB\n";
        resource_ = std::make_unique<CResourceInfo>(world_.procRoot);
        world_.resource = resource_.get();
        g_world = &world_;
    }
    void TearDown() override
    {
        g_world = nullptr;
        // rmdir removes empty directories alone, so the file has to go first.
        unlink((world_.procRoot + "/meminfo").c_str());
        rmdir(world_.procRoot.c_str());
    }
    FakeWorld world_;
    std::unique_ptr<CResourceInfo> resource_;
};

TEST_F(EngineTasksTest, ParameterTaskFetchesOnceAtFirstThenWhileChannelsExistOnQRX)
{
    // The same two tasks run through all the rows, so their order matters. In the first row QRX
    // fetches because its run-now flag is set; that run clears the flag, so the second row, again
    // without a channel, makes no call. ZVP has no such flag and fetches in each row.
    struct Run {
        int channels;
        const char* qrx;
        const char* zvp;
    } runs[] = {
        {0, "service,sysparam", "service,sysparam"},  // the first run, no channel
        {0, "", "service,sysparam"},
        {2, "service,sysparam", "service,sysparam"},
        {0, "", "service,sysparam"},
    };
    TTaskGetSysParam<QrxLike> qrx("param");
    TTaskGetSysParam<ZvpLike> zvp("param");
    EXPECT_TRUE(qrx.RunNow());
    EXPECT_FALSE(zvp.RunNow());
    EXPECT_EQ(qrx.periodSec, 300);
    EXPECT_EQ(zvp.periodSec, 300);
    for (size_t i = 0; i < std::size(runs); ++i) {
        world_.channels = runs[i].channels;
        qrx.doJob();
        EXPECT_EQ(world_.Take(), runs[i].qrx) << "QRX run " << i;
        zvp.doJob();
        EXPECT_EQ(world_.Take(), runs[i].zvp) << "ZVP run " << i;
    }
    EXPECT_FALSE(qrx.RunNow());
}

TEST_F(EngineTasksTest, PeerInformPeriodFollowsTheParameterOnQRXOnly)
{
    // Zero and negative values fall back to 53 seconds, while 1 and 600 are taken as they are.
    struct Case {
        int32_t param;
        int32_t qrxPeriod;
    } cases[] = {{20, 20}, {0, 53}, {-7, 53}, {1, 1}, {600, 600}};
    TTaskInformPeer<QrxLike> qrx("inform");
    TTaskInformPeer<ZvpLike> zvp("inform");
    EXPECT_EQ(qrx.periodSec, 53);
    for (const Case& c : cases) {
        // Both tasks run with the same parameter in place, so ZVP's period staying at 53 shows
        // that it ignores the value and not that the value was absent.
        world_.params[ESysParam::QRX_PERIOD_INFORM_PEER_INFO] = c.param;
        qrx.doJob();
        EXPECT_EQ(qrx.periodSec, c.qrxPeriod) << c.param;
        zvp.doJob();
        EXPECT_EQ(zvp.periodSec, 53) << c.param;
        // One call from each task, although there is no channel: informing does not depend on one.
        EXPECT_EQ(world_.Take(), "inform,inform");
    }
}

TEST_F(EngineTasksTest, ResourceCheckRunsOnlyWhileChannelsExist)
{
    TTaskSysUsage<QrxLike> task("usage");
    EXPECT_EQ(task.periodSec, 10);
    task.doJob();
    // The usage still reads 0 because the job returned without looking at meminfo. With a channel
    // the same job reads the prepared file and gets 75.
    EXPECT_EQ(resource_->GetMemUsage(), 0) << "checked without a channel";
    world_.channels = 1;
    task.doJob();
    EXPECT_EQ(resource_->GetMemUsage(), 75);
}

// Whether an estimation probes, and what the capacity holds afterwards.
TEST_F(EngineTasksTest, EstimationSkipsWhenDisconnectedOrEconomical)
{
    // The modes are tried with both economic settings. Take the row "mode 2, audio-only channel":
    // the economic mode is 0, but the audio-only parameter is 1 and a channel is audio-only, so
    // QRX skips the probe. ZVP does not have that rule and probes. With the parameter at 0, in the
    // last row, both probe.
    struct Case {
        const char* what;
        int32_t mode;
        int32_t economic, audioOnlyParam;
        bool audioOnlyChannel;
        bool qrxProbes, zvpProbes;
    } cases[] = {
        {"disconnected", -1, 0, 0, false, false, false},
        {"wired", 0, 1, 1, true, true, true},
        {"mode 1 ignores the economic modes", 1, 1, 1, true, true, true},
        {"mode 2, no economic mode", 2, 0, 1, false, true, true},
        {"mode 3, economic", 3, 1, 0, false, false, false},
        {"mode 2, audio-only channel", 2, 0, 1, true, false, true},
        {"mode 2, audio-only rule off", 2, 0, 0, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        world_.netMode = c.mode;
        world_.params[ESysParam::QRX_ADAPTIVE_STREAMING_ECONOMIC_MODE] = c.economic;
        world_.params[ESysParam::QRX_ECONOMIC_AUDIO_ONLY_MODE] = c.audioOnlyParam;
        world_.audioOnly = c.audioOnlyChannel;
        for (bool qrx : {true, false}) {
            world_.capacity.Reset();
            // 111 and 222 differ from the probed 5000 and 6000, so a skipped estimation can be
            // told from one that stored something.
            world_.capacity.SetPeerUpBW(111);
            world_.capacity.SetPeerDnBW(222);
            world_.up = 5000;
            world_.down = 6000;
            // EstimateBW is called directly, past doJob's own conditions. No channel exists here
            // and the run-now flag is clear, so doJob would not get as far as the mode check.
            if (qrx)
                TTaskEstimateBW<QrxLike>("bw").EstimateBW();
            else
                TTaskEstimateBW<ZvpLike>("bw").EstimateBW();
            const bool probes = qrx ? c.qrxProbes : c.zvpProbes;
            EXPECT_EQ(world_.Take(), probes ? "probe" : "") << (qrx ? "QRX" : "ZVP");
            if (probes) {
                EXPECT_NE(world_.capacity.GetPeerUpBW(), 111u);
                EXPECT_NE(world_.capacity.GetPeerDnBW(), 222u);
            } else {
                EXPECT_EQ(world_.capacity.GetPeerUpBW(), 111u) << "stored bandwidth changed";
                EXPECT_EQ(world_.capacity.GetPeerDnBW(), 222u) << "stored bandwidth changed";
            }
        }
    }
}

// The probe measures the link; the budget it leaves is what the children
// being served leave of it, as the corrections between probes keep it.
TEST_F(EngineTasksTest, AProbeLeavesTheBudgetTheChildrenLeave)
{
    // The budget is the link rate less the served rate: 3000 - 2500 = 500. When 4000 are served on
    // a link of 3000 the result stops at 0 and does not wrap around as an unsigned difference
    // would. In the last row 200000 - 400 would be 199600, but 102000 is expected, so an upper
    // limit applies too.
    struct Case {
        unsigned up;
        unsigned served;
        unsigned budget;
    } cases[] = {{3000, 0, 3000}, {3000, 2500, 500}, {3000, 3000, 0}, {3000, 4000, 0}, {200000, 400, 102000}};
    world_.channels = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.up) + " served " + std::to_string(c.served));
        world_.up = c.up;
        world_.served = c.served;
        world_.capacity.Reset();
        TTaskEstimateBW<QrxLike>("bw").EstimateBW();
        EXPECT_EQ(world_.capacity.GetPeerUpBW(), c.budget);
        world_.capacity.Reset();
        TTaskEstimateBW<ZvpLike>("bw").EstimateBW();
        EXPECT_EQ(world_.capacity.GetPeerUpBW(), c.budget);
    }
}

TEST_F(EngineTasksTest, BandwidthRunQueriesTheISPAndProbesOncePerReason)
{
    // Each reason brings its own probe. With the bit set, the run-now flag set and one channel,
    // the job queries the ISP, probes for the flag and probes again for the channel, hence
    // "isp,probe,probe".
    struct Case {
        bool bit21, runNow;
        int channels;
        const char* calls;
    } cases[] = {
        {false, false, 0, ""},
        {true, false, 0, "isp"},
        {false, true, 0, "probe"},
        {false, false, 3, "probe"},
        {true, true, 1, "isp,probe,probe"},
    };
    for (const Case& c : cases) {
        // The row without the bit sets all the other 31, so a job that tested a wrong bit would
        // make an ISP call and fail here.
        world_.p2pMode = c.bit21 ? p2pmode::kIspEveryRun | 0x1 : 0xFFFFFFFF & ~p2pmode::kIspEveryRun;
        world_.channels = c.channels;
        TTaskEstimateBW<QrxLike> qrx("bw");
        TTaskEstimateBW<ZvpLike> zvp("bw");
        EXPECT_EQ(qrx.periodSec, 120);
        EXPECT_FALSE(qrx.RunNow()) << "cleared at creation";
        // The flag is set by hand because a newly made task has it clear. Registration through the
        // task set is what turns it on in production order, as the registration test checks.
        qrx.SetRunNow(c.runNow);
        zvp.SetRunNow(c.runNow);
        qrx.doJob();
        EXPECT_EQ(world_.Take(), c.calls);
        EXPECT_FALSE(qrx.RunNow());
        zvp.doJob();
        EXPECT_EQ(world_.Take(), c.calls);
        EXPECT_FALSE(zvp.RunNow());
    }
}

// QRX clears the run-now flag after its estimation, ZVP before it.
TEST_F(EngineTasksTest, RunNowFlagIsClearedAroundTheEstimationByGeneration)
{
    TTaskEstimateBW<QrxLike> qrx("bw");
    TTaskEstimateBW<ZvpLike> zvp("bw");
    // One entry per probe. No channel exists, so each job probes once, for its flag, and two
    // entries result.
    std::vector<bool> seen;
    // Combining the two flags is enough to tell the generations apart: QRX has cleared its own
    // flag by the time ZVP's is set, so the second entry can come from ZVP alone.
    world_.onProbe = [&] { seen.push_back(qrx.RunNow() || zvp.RunNow()); };
    qrx.SetRunNow(true);
    qrx.doJob();
    zvp.SetRunNow(true);
    zvp.doJob();
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// Adds a real manager on the injected clock to the fake world. Jobs now run on the manager's
// thread, so a test changes the world between passes and reads the log after one.
class EngineTaskSetTest : public EngineTasksTest {
protected:
    void SetUp() override
    {
        EngineTasksTest::SetUp();
        // The slots are global and outlive a fixture, so each test starts them from null.
        for (CMoxTask*& s : g_slots) s = nullptr;
        // At this time a lastRunMs of 0 lies 1000 s back, well beyond the bandwidth task's 120 s.
        // A start near 0 would blur the difference between a task that was reset and one that has
        // just run.
        g_nowMs = 1000000;
        manager_.SetClock(TestClock);
    }
    void TearDown() override
    {
        // The order matters: first no job may be running, then the tasks are freed, which logs
        // through g_world, and last the base fixture sets g_world to null.
        manager_.StopAndWait();
        set_.RemoveTasks(manager_);
        EngineTasksTest::TearDown();
    }
    // Starts the manager with the marker behind the tasks and waits for the
    // first pass.
    void StartAndPass()
    {
        // Call this after AddTasks, since the marker must stand behind the tasks for its count to
        // cover them.
        manager_.Add(&marker_);
        ASSERT_EQ(manager_.Start(), 0);
        ASSERT_TRUE(marker_.AwaitPasses(1));
    }
    // Moves the clock and waits for the next pass.
    void PassAt(uint64_t ms)
    {
        // Read before the clock moves; the pass could otherwise be over before the count is taken,
        // and the wait would be for one pass more.
        const int before = marker_.passes.load();
        g_nowMs = ms;
        ASSERT_TRUE(marker_.AwaitPasses(before + 1));
    }

    CMoxTaskManager manager_;
    FakeSet set_{EngineTaskSlots{&g_slots[0], &g_slots[1], &g_slots[2], &g_slots[3], &g_slots[4]}};
    PassMarker marker_;
};

TEST_F(EngineTaskSetTest, RegistersInRunOrderOnceAndRemovesInFinaliseOrder)
{
    world_.channels = 1;
    set_.AddTasks(manager_, false);
    set_.AddTasks(manager_, false);  // nothing made or added twice
    for (CMoxTask* s : g_slots) EXPECT_NE(s, nullptr);
    // Registration asks for a first estimation at once, whether or not a channel exists.
    EXPECT_TRUE(set_.Bandwidth()->RunNow());
    StartAndPass();
    // Stopped before the log is read, so no later pass can add to it. The network and usage tasks
    // run as well but log nothing in this fake.
    manager_.StopAndWait();
    // The bandwidth task's run-now probe, then its channel probe.
    EXPECT_EQ(world_.Take(), "service,sysparam,inform,probe,probe");
    EXPECT_FALSE(set_.Bandwidth()->RunNow());

    set_.RemoveTasks(manager_);
    // The order of freeing is not the reverse of the run order: the parameter task goes before the
    // usage task. A change to RemoveTasks has to keep it.
    EXPECT_EQ(world_.Take(), "~bw,~informtask,~param,~usage,~network");
    for (CMoxTask* s : g_slots) EXPECT_EQ(s, nullptr);
    // Without a bandwidth task there is nothing to estimate or reset, and both calls say so by
    // returning false.
    EXPECT_FALSE(set_.EstimateBandwidthNow());
    EXPECT_FALSE(set_.ResetBandwidth());
    set_.RemoveTasks(manager_);
    EXPECT_EQ(world_.Take(), "");
}

TEST_F(EngineTaskSetTest, ParameterOnlyRegistersTheParameterTask)
{
    set_.AddTasks(manager_, true);
    EXPECT_NE(ParamSlot(), nullptr);
    EXPECT_EQ(NetworkSlot(), nullptr);
    EXPECT_EQ(BandwidthSlot(), nullptr);
    EXPECT_FALSE(set_.EstimateBandwidthNow());
    StartAndPass();
    EXPECT_EQ(world_.Take(), "service,sysparam");
    // A later full registration keeps that task and adds the others.
    CMoxTask* param = ParamSlot();
    set_.AddTasks(manager_, false);
    // The same pointer means that the task was kept, together with its flag and last run time, and
    // not replaced by a new one.
    EXPECT_EQ(ParamSlot(), param);
    EXPECT_NE(BandwidthSlot(), nullptr);
}

// A network change clears the measured rates and makes the bandwidth task
// due at the next pass; without the run-now flag it probes only for a
// channel.
TEST_F(EngineTaskSetTest, ResetMakesTheBandwidthTaskDueAtTheNextPass)
{
    set_.AddTasks(manager_, false);
    StartAndPass();
    // There is one probe and not two, because no channel exists and the run-now flag is the sole
    // reason. This pass also uses the flag up.
    EXPECT_EQ(world_.Take(), "service,sysparam,inform,probe");

    // 2 s after the first pass, while the shortest period checked for these jobs is 10 s.
    PassAt(1002000);
    EXPECT_EQ(world_.Take(), "") << "nothing is due 2 s later";

    world_.capacity.SetPeerUpBW(900);
    world_.capacity.SetPeerDnBW(900);
    world_.channels = 1;
    ASSERT_TRUE(set_.ResetBandwidth());
    EXPECT_EQ(world_.capacity.GetPeerUpBW(), 0u);
    EXPECT_EQ(world_.capacity.GetPeerDnBW(), 0u);
    // The reset works by zeroing the last run time, not by setting the run-now flag. That is why
    // the channel added above is needed for the next pass to probe.
    EXPECT_EQ(BandwidthSlot()->lastRunMs.load(), 0u);
    PassAt(1004000);
    EXPECT_EQ(world_.Take(), "probe");
    EXPECT_EQ(BandwidthSlot()->lastRunMs.load(), 1004000u);

    // This runs the estimation on the calling thread: the probe is in the log as soon as the call
    // returns, with no pass awaited and the clock unmoved.
    ASSERT_TRUE(set_.EstimateBandwidthNow());
    EXPECT_EQ(world_.Take(), "probe");
}

// An estimation the UPnP check runs on its own thread has no manager to stop
// it: finalise's removal of the task ends it, and it stores nothing.
TEST_F(EngineTaskSetTest, RemovalEndsAnEstimationRunningElsewhere)
{
    // The manager is not started in this test, so a stop of the manager cannot be what ends the
    // probe.
    set_.AddTasks(manager_, false);
    world_.capacity.SetPeerUpBW(700);
    world_.capacity.SetPeerDnBW(700);
    std::atomic<bool> probing{false}, aborted{false};
    world_.up = world_.down = 5000;
    world_.onProbe = [&] {
        probing = true;
        // The limit turns a missed abort into a failed expectation after 10 s and not into a test
        // that hangs.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < limit) {
            // A result other than 0 tells the probe to end.
            if (world_.probeAbort != nullptr && world_.probeAbort(world_.probeAbortParam) != 0) {
                aborted = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    // The call returns true even though its probe is cut short: the result says that there was a
    // task to ask, not that rates were stored.
    std::thread upnp([&] { EXPECT_TRUE(set_.EstimateBandwidthNow()); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!probing && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(probing.load());
    // The callback and its parameter were written before the atomic probing flag was set, so this
    // thread may read them once it has seen the flag.
    EXPECT_EQ(world_.probeAbort(world_.probeAbortParam), 0) << "nothing asks it to end yet";
    // The removal has to come before the join. Joining first would wait for the probe, which has
    // no other reason to end before its 10 s limit.
    set_.RemoveTasks(manager_);
    upnp.join();
    EXPECT_TRUE(aborted.load());
    // The fake still delivers 5000 after the abort, so 700 shows that the task discarded the
    // result.
    EXPECT_EQ(world_.capacity.GetPeerUpBW(), 700u);
    EXPECT_EQ(world_.capacity.GetPeerDnBW(), 700u);
}

// A stop asked while a job waits ends the rest of the pass's engine jobs:
// nothing after the interrupted call is made, the interrupted step stores
// nothing, and the run it owed stays owed.
TEST_F(EngineTaskSetTest, StopDuringAJobEndsTheRestOfThePass)
{
    // refreshOwed is the parameter task's run-now flag after the stop. A stop in either of its two
    // calls leaves it set, even when the second call was made. A stop in the probe comes after the
    // refresh has finished, so the flag is clear, and the second probe, the one for the channel,
    // does not happen.
    struct Case {
        const char* stopIn;
        const char* calls;
        bool refreshOwed;
    } cases[] = {
        {"service", "service", true},
        {"sysparam", "service,sysparam", true},
        {"probe", "service,sysparam,inform,probe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopIn);
        // Each case has its own manager and set, but the slots are shared with the fixture, so the
        // set must be emptied before the next case.
        CMoxTaskManager manager;
        FakeSet set{EngineTaskSlots{&g_slots[0], &g_slots[1], &g_slots[2], &g_slots[3], &g_slots[4]}};
        world_.channels = 1;
        world_.capacity.SetPeerUpBW(111);
        world_.capacity.SetPeerDnBW(222);
        const unsigned up = world_.capacity.GetPeerUpBW();
        const unsigned down = world_.capacity.GetPeerDnBW();
        world_.up = 5000;
        world_.down = 6000;
        world_.hookAt = c.stopIn;
        // The hook runs on the manager's own thread, inside the job, hence Stop and not
        // StopAndWait.
        world_.hook = [&] { manager.Stop(); };
        set.AddTasks(manager, false);
        PassMarker marker;
        manager.Add(&marker);
        ASSERT_EQ(manager.Start(), 0);
        // The marker still counts this pass after the stop. The engine jobs end early by
        // themselves; the manager does not drop the rest of its list for them.
        ASSERT_TRUE(marker.AwaitPasses(1));
        manager.StopAndWait();
        // The hook holds a reference to this case's manager and must not outlive it.
        world_.hook = nullptr;
        EXPECT_EQ(world_.Take(), c.calls);
        EXPECT_EQ(world_.capacity.GetPeerUpBW(), up) << "an interrupted probe stored rates";
        EXPECT_EQ(world_.capacity.GetPeerDnBW(), down);
        EXPECT_EQ(static_cast<TTaskGetSysParam<QrxLike>*>(ParamSlot())->RunNow(), c.refreshOwed);
        // True in all three rows: in the first two the bandwidth job did not get to probe, in the
        // third its probe was interrupted.
        EXPECT_TRUE(set.Bandwidth()->RunNow()) << "an interrupted run-now probe is no longer owed";
        // The tasks log their freeing, and those entries are dropped by the Take that follows;
        // otherwise they would stand at the head of the next case's calls.
        set.RemoveTasks(manager);
        (void)world_.Take();
        world_.capacity.Reset();
    }
}

}  // namespace

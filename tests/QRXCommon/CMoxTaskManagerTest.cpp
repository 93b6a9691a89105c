#include "CMoxEvent.h"
#include "CMoxLog.h"
#include "CMoxTask.h"
#include "CMoxTaskManager.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using logtest::ReadFile;
using logtest::RunIsolated;
using logtest::TempDir;
using logtest::Widen;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The due check reads this clock; the tests move it by hand.
std::atomic<uint64_t> g_nowMs{0};

uint64_t TestClock()
{
    return g_nowMs.load();
}

// Records the order of runs across tasks.
struct RunLog {
    std::mutex lock;
    std::vector<std::string> names;

    void Add(const std::string& name)
    {
        std::lock_guard<std::mutex> hold(lock);
        names.push_back(name);
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> hold(lock);
        return names;
    }
};

class CountingTask : public CMoxTask {
public:
    CountingTask(const std::string& name, int32_t periodSec, RunLog* log = nullptr)
        : CMoxTask(periodSec), name_(name), log_(log)
    {
    }

    void doJob() override
    {
        if (log_ != nullptr)
            log_->Add(name_);
        {
            std::lock_guard<std::mutex> hold(lock_);
            threads_.push_back(gettid());
        }
        if (onRun)
            onRun();
        ++runs;
    }

    // Kernel ids of the threads that ran the job, in order.
    std::vector<pid_t> Threads()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return threads_;
    }

    std::atomic<int> runs{0};
    std::function<void()> onRun;

private:
    std::string name_;
    RunLog* log_;
    std::mutex lock_;
    std::vector<pid_t> threads_;
};

// Waits (bounded) until the task has run at least n times.
bool AwaitRuns(const CountingTask& task, int n, long long limitMs = 10000)
{
    auto start = Clock::now();
    while (task.runs.load() < n) {
        if (MsSince(start) > limitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// How many of the given threads still exist. Every task thread runs a probe
// task in its first pass, so the probe's runners are all task threads.
int AliveOf(std::vector<pid_t> tids)
{
    std::sort(tids.begin(), tids.end());
    tids.erase(std::unique(tids.begin(), tids.end()), tids.end());
    int alive = 0;
    for (pid_t tid : tids)
        alive += access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0 ? 1 : 0;
    return alive;
}

// True when exactly `expected` of the probe's runners exist within 3 s.
bool SettlesAt(CountingTask& probe, int expected)
{
    auto start = Clock::now();
    while (AliveOf(probe.Threads()) != expected) {
        if (MsSince(start) > 3000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(CMoxTaskManagerTest, PassRunsTheListInOrder)
{
    RunLog log;
    CountingTask a("A", 0, &log);
    CountingTask b("B", 0, &log);
    CountingTask c("C", 0, &log);
    CountingTask x("X", 0, &log);
    CountingTask never("N", 0, &log);
    CMoxTaskManager manager;
    EXPECT_EQ(manager.Add(&a), 0);
    EXPECT_EQ(manager.Add(&b), 0);
    EXPECT_EQ(manager.Add(&c), 0);
    EXPECT_EQ(manager.Add(nullptr), 0);
    EXPECT_EQ(manager.Add(&b), 0);  // twice: runs twice per pass
    EXPECT_EQ(manager.Remove(&a), 0);
    EXPECT_EQ(manager.Remove(&never), 0);
    EXPECT_EQ(manager.Remove(nullptr), 0);
    // A job may change its own manager's list (the mutex is recursive).
    c.onRun = [&] {
        if (c.runs.load() == 0)
            manager.Add(&x);
    };
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_TRUE(AwaitRuns(x, 1));
    manager.Stop();
    std::vector<std::string> order = log.Get();
    ASSERT_GE(order.size(), 4u);
    order.resize(4);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "C", "B", "X"}));
    EXPECT_EQ(a.runs.load(), 0);
}

TEST(CMoxTaskManagerTest, RunsTasksWhenDueAndNotBefore)
{
    const uint64_t base = 1000000;
    g_nowMs = base;
    CountingTask two("two", 2);
    CountingTask five("five", 5);
    CountingTask minute2("minute2", 120);
    CountingTask negative("negative", -1);
    // 4294968 s is 4294968000 ms: in 32 bits that wraps to 704 ms.
    CountingTask wraps32("wraps32", 4294968);
    CountingTask huge("huge", INT32_MAX);
    CountingTask probe("probe", 0);  // every pass; last, so it marks a pass's end
    CMoxTaskManager manager;
    manager.SetClock(TestClock);
    for (CountingTask* t : {&two, &five, &minute2, &negative, &wraps32, &huge, &probe})
        manager.Add(t);

    ASSERT_EQ(manager.Start(), 0);
    // First pass, at once: every new task with a period of 0 or more.
    ASSERT_TRUE(AwaitRuns(probe, 1));
    EXPECT_EQ(two.runs.load(), 1);
    EXPECT_EQ(five.runs.load(), 1);
    EXPECT_EQ(minute2.runs.load(), 1);
    EXPECT_EQ(negative.runs.load(), 0);
    EXPECT_EQ(wraps32.runs.load(), 1);
    EXPECT_EQ(huge.runs.load(), 1);
    EXPECT_EQ(two.lastRunMs, base);

    // 1 ms short of the shortest period: nothing but the probe.
    g_nowMs = base + 1999;
    ASSERT_TRUE(AwaitRuns(probe, 2));
    EXPECT_EQ(two.runs.load(), 1);
    EXPECT_EQ(five.runs.load(), 1);
    EXPECT_EQ(wraps32.runs.load(), 1);

    g_nowMs = base + 5000;
    ASSERT_TRUE(AwaitRuns(probe, 3));
    EXPECT_EQ(two.runs.load(), 2);
    EXPECT_EQ(five.runs.load(), 2);
    EXPECT_EQ(minute2.runs.load(), 1);
    EXPECT_EQ(two.lastRunMs, base + 5000);

    g_nowMs = base + 120000;
    ASSERT_TRUE(AwaitRuns(probe, 4));
    manager.Stop();
    EXPECT_EQ(two.runs.load(), 3);
    EXPECT_EQ(five.runs.load(), 3);
    EXPECT_EQ(minute2.runs.load(), 2);
    EXPECT_EQ(negative.runs.load(), 0);
    EXPECT_EQ(wraps32.runs.load(), 1) << "a long period must not wrap into 'due'";
    EXPECT_EQ(huge.runs.load(), 1);
}

// Whatever the sequence of Start and Stop, one task thread runs afterwards
// (or none after a Stop), and a Start always gets an immediate first pass.
TEST(CMoxTaskManagerTest, StartAndStopLeaveOneTaskThreadOrNone)
{
    CountingTask probe("probe", 0);
    CMoxTaskManager manager;
    manager.Add(&probe);

    // Stop with no thread running does not spoil a later Start.
    manager.Stop();
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_TRUE(AwaitRuns(probe, 1, 1500)) << "first pass of a Start is immediate";

    for (int i = 0; i < 3; ++i) {
        int before = probe.runs.load();
        ASSERT_EQ(manager.Start(), 0);
        ASSERT_TRUE(AwaitRuns(probe, before + 1, 1500)) << "Start " << i;
    }
    EXPECT_TRUE(SettlesAt(probe, 1)) << AliveOf(probe.Threads()) << " task threads";

    // Between Stop and Start the old thread may not have left yet.
    manager.Stop();
    int before = probe.runs.load();
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_TRUE(AwaitRuns(probe, before + 1, 1500));
    EXPECT_TRUE(SettlesAt(probe, 1)) << AliveOf(probe.Threads()) << " task threads";
    std::vector<pid_t> runners = probe.Threads();
    std::sort(runners.begin(), runners.end());
    EXPECT_EQ(std::unique(runners.begin(), runners.end()) - runners.begin(), 5) << "a new thread per Start";

    // The last one goes on with the passes.
    pid_t current = probe.Threads().back();
    before = probe.runs.load();
    ASSERT_TRUE(AwaitRuns(probe, before + 1, 6000));
    EXPECT_EQ(probe.Threads().back(), current);

    manager.Stop();
    EXPECT_TRUE(SettlesAt(probe, 0)) << AliveOf(probe.Threads()) << " task threads";
}

// Start while a pass runs: it waits for the old thread to leave, and the next
// pass runs, at once, on a new thread.
TEST(CMoxTaskManagerTest, StartDuringAPassWaitsForTheOldThread)
{
    CMoxEvent inJob(true);
    CMoxEvent gate(true);
    CountingTask probe("probe", 0);
    probe.onRun = [&] {
        if (probe.runs.load() == 0) {
            inJob.Set();
            gate.Wait(10000u);
        }
    };
    CMoxTaskManager manager;
    manager.Add(&probe);
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_EQ(inJob.Wait(10000u), 0);

    std::atomic<bool> restarted{false};
    std::thread restart([&] {
        EXPECT_EQ(manager.Start(), 0);
        restarted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(restarted.load()) << "Start returned while the old thread was in its pass";
    gate.Set();
    restart.join();
    ASSERT_TRUE(AwaitRuns(probe, 2, 1500));
    std::vector<pid_t> runners = probe.Threads();
    ASSERT_GE(runners.size(), 2u);
    EXPECT_NE(runners[0], runners[1]);
    EXPECT_TRUE(SettlesAt(probe, 1)) << AliveOf(probe.Threads()) << " task threads";
    manager.Stop();
}

// A job that asks its own manager to start: its thread cannot wait for
// itself, so the call is refused and the thread goes on with its passes.
TEST(CMoxTaskManagerTest, StartFromAJobIsRefusedAndTheThreadGoesOn)
{
    std::atomic<int> startResult{1};
    CountingTask probe("probe", 0);
    CMoxTaskManager manager;
    probe.onRun = [&] {
        if (probe.runs.load() == 0)
            startResult = manager.Start();
    };
    manager.Add(&probe);
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_TRUE(AwaitRuns(probe, 2, 6000));
    EXPECT_EQ(startResult.load(), -1);
    std::vector<pid_t> runners = probe.Threads();
    ASSERT_GE(runners.size(), 2u);
    EXPECT_EQ(runners[0], runners[1]) << "the same task thread runs the next pass";
    EXPECT_TRUE(SettlesAt(probe, 1)) << AliveOf(probe.Threads()) << " task threads";

    // From any other thread Start still replaces the task thread.
    int before = probe.runs.load();
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_TRUE(AwaitRuns(probe, before + 1, 1500));
    EXPECT_NE(probe.Threads().back(), runners[0]);
    EXPECT_TRUE(SettlesAt(probe, 1)) << AliveOf(probe.Threads()) << " task threads";
    manager.Stop();
    EXPECT_TRUE(SettlesAt(probe, 0)) << AliveOf(probe.Threads()) << " task threads";
}

// A job learns of a stop asked while it runs: Running names its manager on
// the task thread only, StopRequested and the abort callback turn on with the
// stop, and a restarted thread's jobs see no stop.
TEST(CMoxTaskManagerTest, AJobSeesAStopAskedDuringItsRun)
{
    struct Seen {
        CMoxTaskManager* running = nullptr;
        bool stopBefore = true, abortBefore = true, stopAfter = false, abortAfter = false;
    };
    CMoxEvent inJob(true);
    CMoxEvent stopAsked(true);
    CMoxTaskManager manager;
    Seen seen[2];
    CountingTask probe("probe", 0);
    probe.onRun = [&] {
        const int run = probe.runs.load();
        if (run > 1)
            return;
        Seen& s = seen[run];
        s.running = CMoxTaskManager::Running();
        s.stopBefore = manager.StopRequested();
        s.abortBefore = CMoxTaskManager::AbortCB(&manager) != 0;
        if (run == 0) {
            inJob.Set();
            stopAsked.Wait(10000u);
        }
        s.stopAfter = manager.StopRequested();
        s.abortAfter = CMoxTaskManager::AbortCB(&manager) != 0;
    };
    manager.Add(&probe);
    EXPECT_EQ(CMoxTaskManager::Running(), nullptr);
    EXPECT_EQ(CMoxTaskManager::AbortCB(nullptr), 0);
    ASSERT_EQ(manager.Start(), 0);
    ASSERT_EQ(inJob.Wait(10000u), 0);
    manager.Stop();
    stopAsked.Set();
    manager.StopAndWait();
    EXPECT_EQ(seen[0].running, &manager);
    EXPECT_FALSE(seen[0].stopBefore);
    EXPECT_FALSE(seen[0].abortBefore);
    EXPECT_TRUE(seen[0].stopAfter);
    EXPECT_TRUE(seen[0].abortAfter);

    ASSERT_EQ(manager.Start(), 0);
    ASSERT_TRUE(AwaitRuns(probe, 2));
    manager.StopAndWait();
    EXPECT_EQ(seen[1].running, &manager);
    EXPECT_FALSE(seen[1].stopBefore) << "a restarted thread still sees the old stop";
    EXPECT_FALSE(seen[1].abortAfter);
}

bool LogContains(const std::string& path, const std::string& text)
{
    g_pLog->flush();
    return ReadFile(path).find(text) != std::string::npos;
}

bool AwaitLog(const std::string& path, const std::string& text)
{
    auto start = Clock::now();
    while (!LogContains(path, text)) {
        if (MsSince(start) > 10000)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

size_t CountOf(const std::string& haystack, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

TEST(CMoxTaskManagerTest, StopLetsThePassFinishAndTheThreadReportsItsEnd)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = dir.file("tasks.log");
        g_pLog->openFile(Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_INFO);

        CMoxEvent inJob(true);
        std::atomic<bool> finished{false};
        CountingTask slow("slow", 0);
        slow.onRun = [&] {
            inJob.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished = true;
        };
        {
            CMoxTaskManager manager;
            manager.Add(&slow);
            ASSERT_EQ(manager.Start(), 0);
            ASSERT_EQ(inJob.Wait(10000u), 0);
            manager.Stop();
            ASSERT_TRUE(AwaitLog(path, "end[0x00000000]"));
            EXPECT_TRUE(finished.load()) << "the pass ran to its end";
            EXPECT_EQ(slow.runs.load(), 1);
        }
        g_pLog->flush();
        std::string text = ReadFile(path);
        EXPECT_EQ(CountOf(text, ") start\n"), 1u) << text;
        EXPECT_EQ(CountOf(text, ") stop:i got it\n"), 1u) << text;
        EXPECT_EQ(CountOf(text, ") end[0x00000000]\n"), 1u) << text;
        EXPECT_EQ(CountOf(text, "thread clear"), 1u) << text;
        EXPECT_EQ(CountOf(text, "thread still alive"), 0u) << text;
        EXPECT_LT(text.find(") start"), text.find("stop:i got it"));
        EXPECT_LT(text.find("stop:i got it"), text.find("end[0x00000000]"));
    });
}

// A job that ignores the stop and goes on for 1.5 s while its manager is
// destroyed: the destructor reports the thread and does not free the manager
// under it (ASan would report a use after free when the pass goes on).
TEST(CMoxTaskManagerTest, DestructionWithAStuckJobReportsAndWaits)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = dir.file("tasks.log");
        g_pLog->openFile(Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_INFO);

        CMoxEvent inJob(true);
        CountingTask stuck("stuck", 0);
        CountingTask after("after", 0);  // the pass goes on to it
        stuck.onRun = [&] {
            inJob.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        };
        auto manager = std::make_unique<CMoxTaskManager>();
        manager->Add(&stuck);
        manager->Add(&after);
        ASSERT_EQ(manager->Start(), 0);
        ASSERT_EQ(inJob.Wait(10000u), 0);
        auto start = Clock::now();
        manager.reset();
        long long elapsed = MsSince(start);
        EXPECT_GE(elapsed, 1000);
        EXPECT_LT(elapsed, 10000);
        EXPECT_EQ(after.runs.load(), 1);

        g_pLog->flush();
        std::string text = ReadFile(path);
        EXPECT_EQ(CountOf(text, ") !!! thread still alive !!!\n"), 1u) << text;
        EXPECT_EQ(CountOf(text, ") stop:i got it\n"), 1u) << text;
        EXPECT_EQ(CountOf(text, ") end[0x00000000]\n"), 1u) << text;
        EXPECT_EQ(CountOf(text, "thread clear"), 0u) << text;
    });
}

}  // namespace

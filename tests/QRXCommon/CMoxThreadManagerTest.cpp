#include "CMoxEvent.h"
#include "CMoxThreadL.h"
#include "CMoxThreadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A worker's owner: a manager, a stop event and some state of its own that
// the worker touches until it leaves.
struct Owner {
    CMoxThreadManager manager;
    CMoxEvent stop{true};
    CMoxEvent registered{true};
    // How the worker behaves once asked to stop (or marked terminated).
    std::atomic<bool> heedsStop{true};
    std::atomic<bool> heedsTerminate{true};
    std::atomic<unsigned int> extraMs{0};  // time it keeps running after it noticed
    std::atomic<int> passes{0};
    std::atomic<bool> sawTerminate{false};
};

void* OwnerWorkerProc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    auto* owner = static_cast<Owner*>(record->arg);
    CMoxThread* thread = record->thread;
    owner->manager.Add(thread);
    owner->registered.Set();
    for (;;) {
        int rc = owner->stop.Wait(10u);
        ++owner->passes;
        if (rc == 0 && owner->heedsStop)
            break;
        if (rc == 2)
            break;
        if (thread->IsDone()) {
            owner->sawTerminate = true;
            if (owner->heedsTerminate)
                break;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(owner->extraMs));
    ++owner->passes;  // still the owner's memory
    owner->manager.Remove(thread);
    return nullptr;
}

// Starts a joinable worker of the owner and waits until it has registered.
std::unique_ptr<CMoxThread> StartWorker(Owner& owner)
{
    std::unique_ptr<CMoxThread> thread(getCMoxThread());
    EXPECT_NE(thread, nullptr);
    if (!thread)
        return thread;
    EXPECT_EQ(thread->Create(nullptr, 0, OwnerWorkerProc, &owner, 0, MOX_THREAD_RECORD), 0);
    EXPECT_EQ(owner.registered.Wait(10000u), 0);
    return thread;
}

TEST(CMoxThreadManagerTest, WorkerRegistersUnderItsOwnIdAndUnregisters)
{
    Owner owner;
    EXPECT_EQ(owner.manager.GetCount(), 0);
    std::unique_ptr<CMoxThread> thread = StartWorker(owner);
    ASSERT_TRUE(thread);
    EXPECT_EQ(owner.manager.GetCount(), 1);
    EXPECT_EQ(thread->completion->Wait(0u), 1) << "registration resets the completion event";
    owner.stop.Set();
    EXPECT_EQ(thread->Join(10000u), 0);
    EXPECT_EQ(owner.manager.GetCount(), 0);
    EXPECT_FALSE(thread->IsDone());
}

TEST(CMoxThreadManagerTest, AddOfTheSameIdReplacesTheEntry)
{
    CMoxThreadManager manager;
    CMoxThreadL a;
    CMoxThreadL b;
    // Objects that were not started learn the calling thread's identifier.
    EXPECT_EQ(manager.Add(&a), 0);
    EXPECT_TRUE(pthread_equal(a.threadId, pthread_self()));
    EXPECT_EQ(manager.Add(&b), 0);
    EXPECT_EQ(manager.GetCount(), 1);
    EXPECT_EQ(manager.Remove(&b), 0);
    EXPECT_EQ(manager.GetCount(), 0);
    EXPECT_EQ(b.completion->Wait(0u), 0) << "unregistration sets the completion event";
}

TEST(CMoxThreadManagerTest, KillAllWithoutThreadsReturnsAtOnce)
{
    CMoxThreadManager manager;
    auto start = Clock::now();
    manager.KillAll();
    EXPECT_LT(MsSince(start), 500);
}

TEST(CMoxThreadManagerTest, KillOfAnUnknownIdReturnsAtOnce)
{
    Owner owner;
    std::unique_ptr<CMoxThread> thread = StartWorker(owner);
    ASSERT_TRUE(thread);
    auto start = Clock::now();
    owner.manager.Kill(pthread_self(), 5000);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_EQ(owner.manager.GetCount(), 1);
    EXPECT_FALSE(thread->IsDone());
    owner.stop.Set();
    EXPECT_EQ(thread->Join(10000u), 0);
}

TEST(CMoxThreadManagerTest, KillAllWaitsForAWorkerThatLeavesInTime)
{
    Owner owner;
    owner.extraMs = 300;
    std::unique_ptr<CMoxThread> thread = StartWorker(owner);
    ASSERT_TRUE(thread);
    owner.stop.Set();
    auto start = Clock::now();
    owner.manager.KillAll();
    long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 950) << "within the time-out of 1000 ms";
    EXPECT_FALSE(thread->IsDone()) << "nothing was terminated";
    EXPECT_EQ(owner.manager.GetCount(), 0);
}

TEST(CMoxThreadManagerTest, KillAllTerminatesAWorkerStillAliveAfter1000Ms)
{
    Owner owner;
    owner.heedsStop = false;
    std::unique_ptr<CMoxThread> thread = StartWorker(owner);
    ASSERT_TRUE(thread);
    owner.stop.Set();
    auto start = Clock::now();
    owner.manager.KillAll();
    long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 990);
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(thread->IsDone());
    EXPECT_TRUE(owner.sawTerminate.load());
    EXPECT_EQ(owner.manager.GetCount(), 0);
    EXPECT_EQ(thread->Join(10000u), 0);
}

TEST(CMoxThreadManagerTest, KillTerminatesOneWorkerAfterItsTime)
{
    Owner stuck;
    stuck.heedsStop = false;
    Owner fine;
    fine.extraMs = 100;
    std::unique_ptr<CMoxThread> stuckThread = StartWorker(stuck);
    std::unique_ptr<CMoxThread> fineThread = StartWorker(fine);
    ASSERT_TRUE(stuckThread && fineThread);

    // In time: returns when the worker has unregistered, not terminated.
    fine.stop.Set();
    auto start = Clock::now();
    fine.manager.Kill(fineThread->threadId, 3000);
    EXPECT_LT(MsSince(start), 2500);
    EXPECT_FALSE(fineThread->IsDone());

    stuck.stop.Set();
    start = Clock::now();
    stuck.manager.Kill(stuckThread->threadId, 300);
    long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 5000);
    EXPECT_TRUE(stuckThread->IsDone());
    EXPECT_EQ(stuck.manager.GetCount(), 0);
}

// The owner's teardown of the protocol: the worker ignores its stop event and
// goes on using the owner's memory for 600 ms after it was marked terminated.
// The owner must not be freed under it (ASan would report a use after free).
TEST(CMoxThreadManagerTest, OwnerIsNotFreedWhileAStuckWorkerRuns)
{
    auto owner = std::make_unique<Owner>();
    owner->heedsStop = false;
    owner->extraMs = 600;
    CMoxThread* thread = getCMoxThread();
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread->Create(nullptr, 0, OwnerWorkerProc, owner.get(), 0, MOX_THREAD_RECORD), 0);
    ASSERT_EQ(owner->registered.Wait(10000u), 0);

    auto start = Clock::now();
    owner->stop.Set();
    owner->manager.SetTimeOut(300);
    owner->manager.KillAll();
    long long elapsed = MsSince(start);
    EXPECT_TRUE(owner->sawTerminate.load());
    owner.reset();
    EXPECT_GE(elapsed, 850) << "KillAll returned before the worker left";
    delete thread;
}

}  // namespace

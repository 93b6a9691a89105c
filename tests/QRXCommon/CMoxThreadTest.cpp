/*
 * Runs real threads through CMoxThread and checks what starting, joining, marking and deleting
 * them does. With MOX_THREAD_RECORD a worker procedure receives a record holding both its argument
 * and its thread object; without it, the procedure receives the bare argument. Workers report into
 * structs on the test's stack, so a test waits for its worker, by join, event or flag, before that
 * struct goes away. Plain fields are read after a join, while events and atomics carry what is
 * exchanged with a running worker.
 */
#include "CMoxEvent.h"
#include "CMoxThreadL.h"
#include "CMoxThreadManager.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 299.9 ms reads as 299. Lower bounds in the tests therefore sit a
// little below the nominal wait, such as 190 for 200 ms.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What a test worker sees and reports.
struct Probe {
    void* arg = nullptr;
    CMoxThread* thread = nullptr;
    pthread_t self{};
    // The identifier as the worker reads it from its thread object, to be compared with self.
    pthread_t idSeen{};
    size_t stackSize = 0;
    CMoxThreadManager* manager = nullptr;
    CMoxEvent release{true};   // the test lets the worker go on
    std::atomic<bool> ended{false};
};

// Returns 0 when the attributes cannot be read, which makes a caller's lower bound fail instead of
// passing unnoticed.
size_t OwnStackSize()
{
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    return size;
}

void* RecordProc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    auto* probe = static_cast<Probe*>(record->arg);
    probe->arg = record->arg;
    probe->thread = record->thread;
    probe->self = pthread_self();
    probe->idSeen = record->thread->threadId;
    probe->stackSize = OwnStackSize();
    return nullptr;
}

// Must be started without MOX_THREAD_RECORD: it casts the parameter straight to Probe, and a
// record would be misread.
void* PlainProc(void* param)
{
    auto* probe = static_cast<Probe*>(param);
    probe->stackSize = OwnStackSize();
    return nullptr;
}

TEST(CMoxThreadTest, NewObjectHoldsNoThread)
{
    std::unique_ptr<CMoxThread> thread(getCMoxThread());
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->threadId, pthread_t(0));
    EXPECT_EQ(thread->flags, 0u);
    EXPECT_FALSE(thread->IsDone());
    EXPECT_EQ(thread->argRecord, nullptr);
    EXPECT_NE(thread->completion, nullptr);
    auto start = Clock::now();
    EXPECT_EQ(thread->Join(), 0);
    // Without a thread there is nothing to wait for, so even a 5000 ms limit has to return at
    // once. The 2000 ms bound below tells that apart from a wait that ran out.
    EXPECT_EQ(thread->Join(5000u), 0);
    EXPECT_LT(MsSince(start), 2000);
    thread->Terminate();
    EXPECT_TRUE(thread->IsDone());
}

TEST(CMoxThreadTest, RecordCarriesArgumentAndThreadObject)
{
    Probe probe;
    CMoxThreadL thread;
    ASSERT_EQ(thread.Create(nullptr, 0, RecordProc, &probe, 0, MOX_THREAD_RECORD), 0);
    ASSERT_EQ(thread.Join(), 0);
    EXPECT_EQ(probe.arg, &probe);
    EXPECT_EQ(probe.thread, &thread);
    ASSERT_NE(thread.argRecord, nullptr);
    EXPECT_EQ(thread.flags, uint32_t(MOX_THREAD_RECORD));
    // The identifier is known to the worker before its procedure runs, and it
    // is the worker's own.
    EXPECT_TRUE(pthread_equal(probe.idSeen, probe.self));
    EXPECT_TRUE(pthread_equal(thread.threadId, probe.self));
    EXPECT_EQ(thread.Join(), 0) << "a second join is harmless";
}

TEST(CMoxThreadTest, StackSizeIsTheRequestedOneOr256KiB)
{
    // A request of 0 selects 0x40000 bytes (256 KiB), and 0x80000 (512 KiB) is taken as given.
    // Both stay under the upper bound of 0x200000 (2 MiB).
    struct Case {
        unsigned int requested;
        size_t expected;
    };
    for (Case c : {Case{0, 0x40000}, Case{0x80000, 0x80000}}) {
        Probe probe;
        CMoxThreadL thread;
        ASSERT_EQ(thread.Create(nullptr, c.requested, PlainProc, &probe, 0, 0), 0);
        ASSERT_EQ(thread.Join(), 0);
        EXPECT_GE(probe.stackSize, c.expected) << "requested " << c.requested;
        // Not the platform's default of 8 MiB (sanitizers may add some).
        EXPECT_LT(probe.stackSize, size_t(0x200000)) << "requested " << c.requested;
    }
}

TEST(CMoxThreadTest, CreateReportsThePlatformError)
{
    Probe probe;
    CMoxThreadL thread;
    // Below the platform's minimum stack.
    EXPECT_EQ(thread.Create(nullptr, 16, PlainProc, &probe, 0, 0), EINVAL);
    // EINVAL here, not EBUSY, also shows that the failed call before it left the object free for
    // another Create.
    EXPECT_EQ(thread.Create(nullptr, 0, nullptr, &probe, 0, 0), EINVAL);
    EXPECT_EQ(thread.Join(), 0) << "no thread was created";
    EXPECT_EQ(thread.Join(100u), 0);
}

TEST(CMoxThreadTest, OneObjectServesOneThread)
{
    Probe probe;
    CMoxThreadL thread;
    ASSERT_EQ(thread.Create(nullptr, 0, PlainProc, &probe, 0, 0), 0);
    // The first worker may already have ended by now; the object stays taken either way because it
    // has not been joined.
    EXPECT_EQ(thread.Create(nullptr, 0, PlainProc, &probe, 0, 0), EBUSY);
    EXPECT_EQ(thread.Join(), 0);
}

void* DetachedProc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    auto* probe = static_cast<Probe*>(record->arg);
    // Holds the worker back so that the test can still use the thread object before it is deleted.
    probe->release.Wait();
    CMoxThread* self = record->thread;
    delete self;  // a detached worker owns its object
    // Set after the delete, so the test's wait covers the deletion too. From the delete on, only
    // the probe is touched, not the record or the object.
    probe->ended = true;
    return nullptr;
}

TEST(CMoxThreadTest, DetachedWorkerIsNotJoinedAndDeletesItsObject)
{
    Probe probe;
    CMoxThread* thread = getCMoxThread();
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread->Create(nullptr, 0, DetachedProc, &probe, 0, MOX_THREAD_DETACHED | MOX_THREAD_RECORD), 0);
    auto start = Clock::now();
    // For a detached worker 0 does not mean that it ended: it is still blocked on release here, as
    // the check of ended confirms.
    EXPECT_EQ(thread->Join(), 0);
    EXPECT_LT(MsSince(start), 1000);
    EXPECT_FALSE(probe.ended.load());
    probe.release.Set();  // from here the object belongs to the worker
    start = Clock::now();
    // A detached thread cannot be joined, so its flag is polled, for 10 s at most.
    while (!probe.ended.load() && MsSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(probe.ended.load());
}

// Registers, waits to be released, unregisters after unregisterAfterMs, ends.
struct Worker {
    CMoxThreadManager manager;
    CMoxEvent release{true};
    // 0 waits for release without a limit. Otherwise the worker unregisters after this time, or
    // sooner if released.
    unsigned int unregisterAfterMs = 0;
    bool unregister = true;
};

void* RegisteringProc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    auto* worker = static_cast<Worker*>(record->arg);
    // Registration resets the completion event and unregistration sets it again, which is what a
    // timed join of this worker waits for.
    worker->manager.Add(record->thread);
    if (worker->unregisterAfterMs != 0)
        worker->release.Wait(worker->unregisterAfterMs);
    else
        worker->release.Wait();
    if (worker->unregister)
        worker->manager.Remove(record->thread);
    return nullptr;
}

TEST(CMoxThreadTest, TimedJoinReturnsWhenTheWorkerUnregisters)
{
    Worker worker;
    worker.unregisterAfterMs = 200;
    CMoxThreadL thread;
    // Taken before Create because the worker's 200 ms may begin before Create returns; a later
    // start could measure too little. Nobody sets release here, so that wait runs out and serves
    // as the delay.
    auto start = Clock::now();
    ASSERT_EQ(thread.Create(nullptr, 0, RegisteringProc, &worker, 0, MOX_THREAD_RECORD), 0);
    EXPECT_EQ(thread.Join(5000u), 0);
    long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 190);
    EXPECT_LT(elapsed, 3000);
    EXPECT_EQ(worker.manager.GetCount(), 0);
}

TEST(CMoxThreadTest, TimedJoinTimesOutWhileTheWorkerStaysRegistered)
{
    Worker worker;
    CMoxThreadL thread;
    ASSERT_EQ(thread.Create(nullptr, 0, RegisteringProc, &worker, 0, MOX_THREAD_RECORD), 0);
    auto start = Clock::now();
    // 1 reports the time-out and leaves the thread joinable, so the second join can still succeed.
    EXPECT_EQ(thread.Join(300u), 1);
    long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 290);
    EXPECT_LT(elapsed, 3000);
    // Needed before the test ends: the worker waits without a limit, and destroying a joinable
    // object waits for its worker.
    worker.release.Set();
    EXPECT_EQ(thread.Join(5000u), 0);
}

void* ReturnAtOnceProc(void*)
{
    return nullptr;
}

// pthread_exit does not return to the caller of the procedure, so the end must be signalled by
// something that also runs on this way out.
void* ExitAtOnceProc(void*)
{
    pthread_exit(nullptr);
}

// Add resets the completion event and no Remove follows, so the signal has to come from the end of
// the thread itself.
void* RegisterThenExitProc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    static_cast<Worker*>(record->arg)->manager.Add(record->thread);
    pthread_exit(nullptr);
}

// However a worker leaves, its end is signalled: a timed join of a worker
// that already ended never waits out its time-out.
TEST(CMoxThreadTest, TimedJoinOfAnEndedWorkerReturnsAtOnce)
{
    // The flags must suit the procedure: only the last one reads its parameter as a record.
    struct Case {
        const char* name;
        void* (*proc)(void*);
        int flags;
    };
    const Case cases[] = {
        {"returns without registering", ReturnAtOnceProc, 0},
        {"pthread_exit without registering", ExitAtOnceProc, 0},
        {"registers, then pthread_exit", RegisterThenExitProc, MOX_THREAD_RECORD},
    };
    for (const Case& c : cases) {
        Worker worker;
        CMoxThreadL thread;
        ASSERT_EQ(thread.Create(nullptr, 0, c.proc, &worker, 0, c.flags), 0) << c.name;
        // Let it end first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto start = Clock::now();
        EXPECT_EQ(thread.Join(10000u), 0) << c.name;
        // Half of the join's limit, so a join that waits out its 10000 ms fails here even if it
        // returned 0.
        EXPECT_LT(MsSince(start), 5000) << c.name;
    }
}

void* UntilDoneProc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    // The mark is the only way out of this loop, so a successful join proves that the worker saw
    // it and left by itself.
    while (!record->thread->IsDone())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return nullptr;
}

TEST(CMoxThreadTest, TerminateMarksTheWorkerWithoutCancellingIt)
{
    CMoxThreadL thread;
    ASSERT_EQ(thread.Create(nullptr, 0, UntilDoneProc, nullptr, 0, MOX_THREAD_RECORD), 0);
    EXPECT_FALSE(thread.IsDone());
    thread.Terminate();
    EXPECT_TRUE(thread.IsDone());
    EXPECT_EQ(thread.Join(10000u), 0);
}

struct LateUser {
    CMoxEvent started{true};
    std::atomic<int> touched{0};
};

// Uses its thread object 300 ms after the owner has let go of it.
void* LateUserProc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    auto* user = static_cast<LateUser*>(record->arg);
    user->started.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    record->thread->SelfTrigger(false);
    // Adds 1 when the object is not marked terminated and 2 when it is. The test expects 1: the
    // deletion waited for this line and did not mark the worker; 0 would mean it returned too
    // early.
    user->touched += record->thread->IsDone() ? 2 : 1;
    return nullptr;
}

TEST(CMoxThreadTest, DeletingARunningJoinableObjectWaitsForItsWorker)
{
    LateUser user;
    CMoxThread* thread = getCMoxThread();
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread->Create(nullptr, 0, LateUserProc, &user, 0, MOX_THREAD_RECORD), 0);
    // Makes sure the deletion falls into the worker's 300 ms sleep. The clock starts slightly
    // after that sleep does, hence the bound of 250.
    ASSERT_EQ(user.started.Wait(10000u), 0);
    auto start = Clock::now();
    delete thread;  // the worker still uses the object: this waits for it
    EXPECT_GE(MsSince(start), 250);
    EXPECT_EQ(user.touched.load(), 1);
}

// What a joinable worker that deletes its own object finds out about itself.
struct SelfDeleter {
    CMoxEvent done{true};
    // -1 stands for not read. OwnDetachState returns it on failure too, so a failed query cannot
    // pass for a detached thread.
    std::atomic<int> detachState{-1};
};

int OwnDetachState()
{
    pthread_attr_t attr;
    int state = -1;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getdetachstate(&attr, &state);
        pthread_attr_destroy(&attr);
    }
    return state;
}

void* SelfDeletingProc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    auto* probe = static_cast<SelfDeleter*>(record->arg);
    delete record->thread;  // nobody else will join this thread now
    // Read after the delete, since the deletion is what detaches the thread. The probe pointer was
    // taken from the record beforehand because the record is not used once the object is gone.
    probe->detachState = OwnDetachState();
    probe->done.Set();
    return nullptr;
}

// A joinable object deleted on its own thread cannot join it: the thread is
// detached instead, so it does not stay behind unjoined when it ends.
TEST(CMoxThreadTest, DeletingAJoinableObjectOnItsOwnThreadDetachesIt)
{
    SelfDeleter probe;
    CMoxThread* thread = getCMoxThread();
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(thread->Create(nullptr, 0, SelfDeletingProc, &probe, 0, MOX_THREAD_RECORD), 0);
    // The object is deleted by its worker, so the test cannot join through it and waits for this
    // event, which is set after detachState is stored.
    ASSERT_EQ(probe.done.Wait(10000u), 0);
    EXPECT_EQ(probe.detachState.load(), PTHREAD_CREATE_DETACHED);
}

}  // namespace

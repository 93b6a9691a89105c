/*
 * Checks the named mutex, which is backed by a System V semaphore set, between objects, threads
 * and processes. Make opens a mutex by name and owns the result, while HoldingChild forks a
 * process that takes the same name and reports over a pipe once it has the lock. The timed Lock
 * returns 0 for success, 1 for a timeout and 2 when there is no usable semaphore. Each test takes
 * its own key number through SysVTestKeyGuard, so the tests do not share a set.
 */
#include "CMoxNamedMutex.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "SysVTestKey.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::unique_ptr<CMoxNamedMutex> Make(const char* name)
{
    return std::unique_ptr<CMoxNamedMutex>(getCMoxNamedMutex(name));
}

// A child process that takes the named mutex and holds it until told to
// release it (a byte on its pipe) or killed. Reaped and killed on destruction.
class HoldingChild {
public:
    explicit HoldingChild(const char* name)
    {
        int ready[2];
        int release[2];
        // On failure held_ stays false, which the tests assert on before they go on.
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child drops its copy of the write end, so its read on release also ends if the
            // parent goes away without sending a byte.
            close(ready[0]);
            close(release[1]);
            CMoxNamedMutex* mutex = getCMoxNamedMutex(name);
            mutex->Lock();
            char c = 'L';
            (void)!write(ready[1], &c, 1);
            (void)!read(release[0], &c, 1);
            mutex->Unlock();
            delete mutex;
            // _exit skips the exit handlers and stdio buffers inherited from the test runner,
            // which would otherwise run or be flushed twice.
            _exit(0);
        }
        // With the parent's write end closed, a child that dies before reporting gives end of file
        // here instead of a read that blocks forever.
        close(ready[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char c = 0;
        held_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'L';
        close(ready[0]);
    }
    ~HoldingChild()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (releaseFd_ >= 0)
            close(releaseFd_);
    }
    bool held() const { return held_; }
    void Release()
    {
        char c = 'R';
        (void)!write(releaseFd_, &c, 1);
        waitpid(pid_, nullptr, 0);
        // The process has been reaped and its id may be reused, so the destructor must not signal
        // it again.
        pid_ = -1;
    }
    void Kill()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool held_ = false;
};

TEST(CMoxNamedMutexTest, WithoutAKeyTheLockIsInert)
{
    // None of these names yields a key. The plain Lock must then return instead of blocking, and
    // the timed one reports 2, not the 1 of a timeout.
    for (const char* name : {static_cast<const char*>(nullptr), "", "abc", "12x", "0"}) {
        auto mutex = Make(name);
        ASSERT_NE(mutex, nullptr);
        mutex->Lock();
        mutex->Unlock();
        EXPECT_EQ(mutex->Lock(100u), 2) << (name ? name : "(null)");
        EXPECT_FALSE(mutex->existedBefore);
    }
}

TEST(CMoxNamedMutexTest, SecondOpenSeesExistingSetAndKeepsIt)
{
    SysVTestKeyGuard key(1);
    auto first = Make(key.name());
    EXPECT_FALSE(first->existedBefore);
    EXPECT_FALSE(first->removeOnDestroy);
    ASSERT_TRUE(key.SemaphoreExists());

    auto second = Make(key.name());
    EXPECT_TRUE(second->existedBefore);
    second.reset();
    EXPECT_TRUE(key.SemaphoreExists()) << "deleting an opener removed the set";

    first.reset();
    EXPECT_TRUE(key.SemaphoreExists()) << "deleting the creator removed the set unasked";

    auto third = Make(key.name());
    EXPECT_TRUE(third->existedBefore);
    // The flag works on an object that only opened the set; it need not be the creator.
    third->removeOnDestroy = true;
    third.reset();
    EXPECT_FALSE(key.SemaphoreExists());
}

TEST(CMoxNamedMutexTest, NotRecursiveAndShortTimedLockStillTries)
{
    SysVTestKeyGuard key(2);
    auto mutex = Make(key.name());
    EXPECT_EQ(mutex->Lock(0u), 0);  // a free lock is taken even with no time
    auto start = Clock::now();
    // The same object and thread already hold the lock, so this waits for itself and times out,
    // unlike CMoxMutex.
    EXPECT_EQ(mutex->Lock(50u), 1);
    EXPECT_GE(MsSince(start), 45);
    EXPECT_EQ(mutex->Lock(5u), 1);
    mutex->Unlock();
    EXPECT_EQ(mutex->Lock(5u), 0);
    mutex->Unlock();
}

TEST(CMoxNamedMutexTest, SecondAcquireWaitsForTheHolder)
{
    SysVTestKeyGuard key(3);
    auto holder = Make(key.name());
    auto waiter = Make(key.name());
    holder->Lock();
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        holder->Unlock();
    });
    auto start = Clock::now();
    waiter->Lock();
    // The releaser may start its 50 ms sleep before start is read, so the measured wait can be a
    // little shorter.
    EXPECT_GE(MsSince(start), 40);
    waiter->Unlock();
    releaser.join();
}

TEST(CMoxNamedMutexTest, HeldByAnotherProcessTimesOutThenIsReleased)
{
    SysVTestKeyGuard key(4);
    auto mutex = Make(key.name());
    HoldingChild child(key.name());
    ASSERT_TRUE(child.held());

    auto start = Clock::now();
    EXPECT_EQ(mutex->Lock(100u), 1);
    long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 90);
    EXPECT_LT(elapsed, 2000);

    child.Release();
    EXPECT_EQ(mutex->Lock(2000u), 0);
    mutex->Unlock();
}

TEST(CMoxNamedMutexTest, HolderThatDiesReleasesTheLock)
{
    SysVTestKeyGuard key(5);
    auto mutex = Make(key.name());
    HoldingChild child(key.name());
    ASSERT_TRUE(child.held());
    EXPECT_EQ(mutex->Lock(0u), 1);

    child.Kill();
    auto start = Clock::now();
    EXPECT_EQ(mutex->Lock(2000u), 0);
    // The kernel undoes a dead process's semaphore operation, so the lock comes well before the
    // 2000 ms run out.
    EXPECT_LT(MsSince(start), 1000);
    mutex->Unlock();
    // A second acquire would block if the undo had left the value above 1.
    EXPECT_EQ(mutex->Lock(0u), 0);
    // Exactly one acquire may succeed after the undo: the value is back at 1, not 2.
    EXPECT_EQ(mutex->Lock(0u), 1);
    mutex->Unlock();
}

TEST(CMoxNamedMutexTest, RemovedSetMakesTimedLockFail)
{
    SysVTestKeyGuard key(6);
    auto mutex = Make(key.name());
    // The set vanishes under an open object, and the next Lock must report an error rather than
    // wait out its 100 ms.
    RemoveSysVTestObjects(key.key());
    EXPECT_EQ(mutex->Lock(100u), 2);
}

}  // namespace

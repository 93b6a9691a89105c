/*
 * Checks CMoxMutex within one process: free, recursive, timed and contended locking. The timed
 * Lock returns 0 when it gets the mutex and 1 when it does not. Because the owning thread can lock
 * again, a refusal can only be seen from a second thread, so Holder keeps the mutex on a thread of
 * its own and LockFromOtherThread tries it from a short-lived one.
 */
#include "CMoxMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holds a mutex on a thread of its own until released.
class Holder {
public:
    // Returns only once the new thread owns the mutex, so a test can count on contention from its
    // next line.
    explicit Holder(CMoxMutex& mutex) : thread_([this, &mutex] {
        mutex.Lock();
        locked_ = true;
        while (!release_)
            std::this_thread::sleep_for(1ms);
        mutex.Unlock();
    })
    {
        while (!locked_)
            std::this_thread::sleep_for(1ms);
    }
    // Release can run twice, by hand and from here, because joinable() is false after the first
    // join.
    ~Holder() { Release(); }
    void Release()
    {
        release_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    // Both flags stand before thread_ because members are initialised in declaration order and the
    // thread uses them at once.
    std::atomic<bool> locked_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

int LockFromOtherThread(CMoxMutex& mutex, unsigned int ms)
{
    int result = -1;
    std::thread([&] {
        result = mutex.Lock(ms);
        // A lock that was won is given back, so the probe leaves the mutex as it found it.
        if (result == 0)
            mutex.Unlock();
    }).join();
    return result;
}

TEST(CMoxMutexTest, FreeMutexLocksAtOnce)
{
    CMoxMutex mutex;
    ASSERT_NE(mutex.GetCritSecImp(), nullptr);
    EXPECT_EQ(mutex.Lock(0u), 0);
    mutex.Unlock();
}

TEST(CMoxMutexTest, RecursiveLockNeedsTwoUnlocks)
{
    CMoxMutex mutex;
    mutex.Lock();
    EXPECT_EQ(mutex.Lock(0u), 0);
    EXPECT_EQ(LockFromOtherThread(mutex, 0), 1);
    mutex.Unlock();
    // One of two unlocks is not enough: the first thread still owns the mutex.
    EXPECT_EQ(LockFromOtherThread(mutex, 0), 1);
    mutex.Unlock();
    EXPECT_EQ(LockFromOtherThread(mutex, 0), 0);
}

TEST(CMoxMutexTest, ZeroTimeOnHeldMutexFailsAtOnce)
{
    CMoxMutex mutex;
    Holder holder(mutex);
    auto start = Clock::now();
    EXPECT_EQ(mutex.Lock(0u), 1);
    EXPECT_LT(MsSince(start), 1000);
}

TEST(CMoxMutexTest, TimedLockOnHeldMutexTimesOut)
{
    CMoxMutex mutex;
    Holder holder(mutex);
    auto start = Clock::now();
    EXPECT_EQ(mutex.Lock(100u), 1);
    long long elapsed = MsSince(start);
    // MsSince cuts off fractions of a millisecond, and the bound leaves 10 ms of slack below the
    // 100 asked for.
    EXPECT_GE(elapsed, 90);
    EXPECT_LT(elapsed, 2000);
}

TEST(CMoxMutexTest, TimedLockGetsMutexReleasedWithinItsTime)
{
    CMoxMutex mutex;
    Holder holder(mutex);
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        holder.Release();
    });
    EXPECT_EQ(mutex.Lock(5000u), 0);
    mutex.Unlock();
    releaser.join();
}

TEST(CMoxMutexTest, ExcludesOtherThreads)
{
    CMoxMutex mutex;
    long counter = 0;  // guarded by mutex
    constexpr int kThreads = 8;
    constexpr int kBlockingRounds = 20000;
    constexpr int kPollingRounds = 100;  // a busy try sleeps 10 ms
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const bool polling = t % 2 != 0;
            for (int i = 0; i < (polling ? kPollingRounds : kBlockingRounds); ++i) {
                if (polling) {
                    // A timeout is possible under this load, so the try is repeated; counting
                    // without the lock would spoil the total.
                    while (mutex.Lock(1000u) != 0) {
                    }
                } else {
                    mutex.Lock();
                }
                ++counter;
                mutex.Unlock();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Four threads of each kind give 4 * (20000 + 100) = 80400; a lost increment would make it
    // smaller.
    EXPECT_EQ(counter, static_cast<long>(kThreads / 2) * (kBlockingRounds + kPollingRounds));
}

}  // namespace

/*
 * Exercises a recursive lock from one thread and from several, through its untimed and timed
 * forms. The timed form takes a number of milliseconds but still waits for the holder and returns
 * 0. Blocking is shown by letting a second thread run for 50 ms and checking that its result has
 * not changed.
 */
#include "CMoxCritSec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(CMoxCritSecTest, LayoutIsTwoWordsAndImplementationIsMadeOnce)
{
    // Built with the inline constructor, as the agent does.
    static_assert(sizeof(CMoxCritSec) == 2 * sizeof(void*));
    CMoxCritSec cs;
    CMoxCritSecImp* imp = cs.GetCritSecImp();
    ASSERT_NE(imp, nullptr);
    EXPECT_EQ(cs.GetCritSecImp(), imp);
}

TEST(CMoxCritSecTest, DeletedThroughTheBaseClass)
{
    CMoxSync* sync = new CMoxCritSec();
    sync->Lock();
    sync->Unlock();
    delete sync;  // the sanitizer builds catch a leaked implementation
}

TEST(CMoxCritSecTest, TimedLockWaitsAndReturnsZero)
{
    CMoxCritSec cs;
    EXPECT_EQ(cs.Lock(0u), 0);
    EXPECT_EQ(cs.Lock(1u), 0);  // taken again by its holder
    cs.Unlock();
    cs.Unlock();
}

TEST(CMoxCritSecTest, TimedLockWaitsBeyondItsTimeForTheHolder)
{
    CMoxCritSec cs;
    cs.Lock();
    // The start value -5 differs from the 0 that Lock gives, so it marks a thread that has not
    // come back yet.
    std::atomic<int> result{-5};
    std::thread other([&] {
        result = cs.Lock(1u);
        cs.Unlock();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), -5);  // still waiting although 1 ms has long passed
    cs.Unlock();
    other.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(CMoxCritSecTest, RecursiveLockNeedsTwoUnlocks)
{
    CMoxCritSec cs;
    cs.Lock();
    cs.Lock();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        cs.Lock();
        acquired = true;
        cs.Unlock();
    });
    // This drops the hold count from two to one, so the other thread has to stay blocked.
    cs.Unlock();
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acquired.load());
    cs.Unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(CMoxCritSecTest, ExcludesOtherThreads)
{
    CMoxCritSec cs;
    long counter = 0;  // guarded by cs
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The lock is released at the end of each round. Without it increments would be
                // lost and the sum would fall short of 160000.
                CMoxAutoLock lock(cs);
                ++counter;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

}  // namespace

/*
 * Checks tick counts, sleeping and the elapsed-time watch against clocks that the test reads
 * itself. Tick counts are bracketed between two gettimeofday readings, while sleep durations come
 * from steady_clock, so a wall clock change can't distort them. Lower bounds are tight and upper
 * bounds loose, which leaves room for a busy machine. The signal test shares an atomic counter and
 * a stop flag between threads, and puts the old handler back before it judges the results.
 */
#include "CMoxUtility.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <thread>

#include "CElapsedTime.h"

namespace {

uint64_t GettimeofdayMs()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Seconds are widened to 64 bits before multiplying, and microseconds are cut, not rounded: 5
    // s and 1999 us give 5001.
    return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::atomic<int> gSignals{0};
void CountSignal(int)
{
    // A lock-free atomic add is one of the few operations allowed inside a signal handler.
    gSignals.fetch_add(1);
}

}  // namespace

TEST(CMoxUtilityTest, TickCountsFollowTheWallClock)
{
    // Keep these five readings in order: the checks below need an earlier reading to be no larger
    // than a later one.
    const uint64_t before = GettimeofdayMs();
    const uint64_t u64 = CMoxUtility::GetTickCountU64();
    const int64_t i64 = CMoxUtility::GetTickCount64();
    const uint32_t u32 = CMoxUtility::GetTickCount();
    const uint64_t after = GettimeofdayMs();

    EXPECT_GE(u64, before);
    EXPECT_LE(u64, after);
    EXPECT_GE(i64, static_cast<int64_t>(u64));
    EXPECT_LE(i64, static_cast<int64_t>(after));
    // The u32 form is the low 32 bits of the same clock: it has wrapped many
    // times since the epoch while the 64-bit forms keep growing.
    EXPECT_GT(u64, uint64_t{UINT32_MAX});
    // Unsigned subtraction modulo 2^32 gives the right distance even across a wrap: from
    // 0xFFFFFFFF to 0 it is 1.
    EXPECT_LE(static_cast<uint32_t>(u32 - static_cast<uint32_t>(u64)), static_cast<uint32_t>(after - before));
    EXPECT_LE(static_cast<uint32_t>(static_cast<uint32_t>(after) - u32), static_cast<uint32_t>(after - before));
}

TEST(CMoxUtilityTest, SleepLastsAtLeastTheGivenTime)
{
    const struct {
        unsigned int ms;
    } cases[] = {{0}, {1}, {120}, {1050}};
    for (const auto& c : cases) {
        auto start = std::chrono::steady_clock::now();
        CMoxUtility::Sleep(c.ms);
        double took = SecondsSince(start);
        EXPECT_GE(took, c.ms / 1000.0) << c.ms;
        EXPECT_LT(took, c.ms / 1000.0 + 2.0) << c.ms;
    }
}

TEST(CMoxUtilityTest, SleepResumesAfterSignals)
{
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = &CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the sleep sees EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    gSignals = 0;
    const pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done.load()) {
            // Aimed at the sleeping thread, because a signal sent to the whole process could be
            // handled by the sender instead.
            pthread_kill(sleeper, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    auto start = std::chrono::steady_clock::now();
    CMoxUtility::Sleep(300);
    double took = SecondsSince(start);
    done = true;
    // Join before restoring the handler: a signal sent after that could meet the default action of
    // SIGUSR1, which ends the process.
    sender.join();
    sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GT(gSignals.load(), 0) << "no signal reached the sleeping thread";
    EXPECT_GE(took, 0.300);
    EXPECT_LT(took, 3.0);
}

TEST(CMoxUtilityTest, ElapsedTimeMeasuresSecondsWithMicrosecondResolution)
{
    std::unique_ptr<CElapsedTime> watch(getCElapsedTime());
    ASSERT_NE(watch, nullptr);
    watch->Start();
    CMoxUtility::Sleep(60);
    double first = watch->End();
    EXPECT_GE(first, 0.060);
    EXPECT_LT(first, 2.0);
    // Scaled to microseconds the value must be whole within 0.001, so 0.060123 s passes as 60123.
    EXPECT_NEAR(first * 1e6, std::round(first * 1e6), 1e-3);

    // A second End measures from the same Start.
    CMoxUtility::Sleep(20);
    double second = watch->End();
    EXPECT_GE(second, first + 0.020);

    watch->Start();
    EXPECT_LT(watch->End(), 0.5);
}

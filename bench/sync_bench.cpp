// Cost of the lock kinds without contention (a plain std::mutex alongside for
// comparison) and of an event wake-up round trip between two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "CMoxCritSec.h"
#include "CMoxEvent.h"
#include "CMoxMutex.h"

namespace {

void BM_CritSecLockUnlock(benchmark::State& state)
{
    CMoxCritSec cs;
    for (auto _ : state) {
        cs.Lock();
        cs.Unlock();
    }
}
BENCHMARK(BM_CritSecLockUnlock);

void BM_MutexLockUnlock(benchmark::State& state)
{
    CMoxMutex mutex;
    for (auto _ : state) {
        mutex.Lock();
        mutex.Unlock();
    }
}
BENCHMARK(BM_MutexLockUnlock);

void BM_MutexTimedLockUnlock(benchmark::State& state)
{
    CMoxMutex mutex;
    for (auto _ : state) {
        benchmark::DoNotOptimize(mutex.Lock(100u));
        mutex.Unlock();
    }
}
BENCHMARK(BM_MutexTimedLockUnlock);

void BM_StdMutexLockUnlock(benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_StdMutexLockUnlock);

// One iteration: ping is set, the partner wakes, resets it and sets pong.
void BM_EventPingPong(benchmark::State& state)
{
    CMoxEvent ping(true);
    CMoxEvent pong(true);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            if (ping.Wait() != 0)
                return;
            ping.Reset();
            if (stop.load())
                return;
            pong.Set();
        }
    });
    for (auto _ : state) {
        ping.Set();
        pong.Wait();
        pong.Reset();
    }
    stop = true;
    ping.Set();
    partner.join();
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

}  // namespace

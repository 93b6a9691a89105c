// The quality figure of a channel holding 10 000 buffering events, against a
// bare walk of a std::map of the same entries with the same window test and
// sum. The figure adds the lock, the clock and parameter reads and the two
// empty kinds; it should stay within about twice the bare walk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>

#include "CMoxLog.h"
#include "CQRXStat.h"
#include "CQRXSysParam.h"
#include "core/services/CEngineClock.h"

namespace {

constexpr int kEvents = 10'000;
constexpr uint64_t kStart = 1'700'000'000'000ULL;
// Every event within the default 300-second window, so none is dropped.
constexpr uint64_t kNow = kStart + kEvents;

uint64_t FixedNow()
{
    return kNow;
}

void BM_StatQualityQuotient(benchmark::State& state)
{
    g_pLog->setLevel(MOX_LOG_NONE);
    CQRXSysParam::Instance().SetDefault();
    CEngineClock::SetForTest(&FixedNow);
    CQRXStat stat;
    for (int i = 0; i < kEvents; ++i) stat.AddBufferingAt(kStart + i, 300, 1000 + i % 7);
    for (auto _ : state) benchmark::DoNotOptimize(stat.GetQualityQuotient());
    CEngineClock::SetForTest(nullptr);
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_StatQualityQuotient);

void BM_BareMapWalk(benchmark::State& state)
{
    std::map<uint64_t, int32_t> events;
    for (int i = 0; i < kEvents; ++i) events.emplace(kStart + i, 1000 + i % 7);
    const uint64_t span = 300 * 1000;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (const auto& [time, ms] : events)
            if (time + span >= kNow) sum += static_cast<uint64_t>(ms);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_BareMapWalk);

}  // namespace

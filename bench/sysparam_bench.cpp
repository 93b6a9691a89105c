// Reading one system parameter while another thread keeps publishing whole
// tables, against a relaxed load from a plain array of atomics that another
// thread keeps storing into. The two should cost about the same.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <thread>

#include "CQRXSysParam.h"

namespace {

// Runs `publish` on its own thread until the benchmark's loop is over.
template <class F>
class Publisher {
public:
    explicit Publisher(F f) : thread_([this, f] {
        while (!stop_.load(std::memory_order_relaxed)) f();
    }) {}
    ~Publisher()
    {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_SysParamReadWhilePublishing(benchmark::State& state)
{
    CQRXSysParam& table = CQRXSysParam::Instance();
    auto a = CQRXSysParam::Defaults(), b = a;
    for (auto& v : b) v += 1;
    bool flip = false;
    Publisher pub([&] {
        table.Publish(flip ? a : b);
        flip = !flip;
    });
    for (auto _ : state) benchmark::DoNotOptimize(table.Get(ESysParam::QRX_MAX_SUB_STREAM));
    table.SetDefault();
}
BENCHMARK(BM_SysParamReadWhilePublishing);

std::array<std::atomic<int32_t>, 72> g_plain;

void BM_PlainRelaxedLoadWhileStoring(benchmark::State& state)
{
    int32_t n = 0;
    Publisher pub([&] {
        ++n;
        for (auto& v : g_plain) v.store(n, std::memory_order_relaxed);
    });
    for (auto _ : state) benchmark::DoNotOptimize(g_plain[19].load(std::memory_order_relaxed));
}
BENCHMARK(BM_PlainRelaxedLoadWhileStoring);

}  // namespace

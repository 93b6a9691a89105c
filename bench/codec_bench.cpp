// Digest throughput, and BINCopy against a plain memcpy of the same sizes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "MoxBin.h"
#include "MoxDigest.h"

namespace {

// Fills n bytes from a 32-bit xorshift generator with a fixed start value, so each run and each
// benchmark of a given size works on the same data. One generator step yields one byte, the low 8
// bits of x. The start value must not be zero: shifts and XORs of zero give zero, and the whole
// buffer would be zeros.
std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    uint32_t x = 2463534242u;
    for (auto& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return v;
}

void BM_MD5(benchmark::State& state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    // An MD5 digest is 16 bytes, so its hex text takes 32 characters plus the terminator.
    char out[33];
    for (auto _ : state) {
        MOX_MakeMD5(data.data(), static_cast<uint32_t>(data.size()), out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    // Turns the timing into bytes per second: 1000 iterations at size 1400 count as 1,400,000
    // bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5)->Arg(64)->Arg(1400)->Arg(64 * 1024)->Arg(1 << 20);

void BM_SHA256(benchmark::State& state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    // 32 digest bytes make 64 hex characters, plus the terminator.
    char out[65];
    for (auto _ : state) {
        MOX_MakeSHA256(data.data(), static_cast<int>(data.size()), out, sizeof out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SHA256)->Arg(64)->Arg(1400)->Arg(64 * 1024)->Arg(1 << 20);

// BINCopy allocates a new block each time; the baseline does the same so the
// difference is the buffer function's own cost.
void BM_BINCopy(benchmark::State& state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    _BIN source{};
    // Filled once before the loop, so building the source stays out of the timing.
    BINSet(&source, data.data(), static_cast<uint32_t>(data.size()));
    for (auto _ : state) {
        _BIN copy{};
        BINCopy(&copy, &source);
        benchmark::DoNotOptimize(copy.data);
        // The release is timed too, matching the free() in BM_MallocMemcpy. Without it every
        // iteration would also leave a block behind.
        BINReset(&copy);
    }
    BINReset(&source);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BINCopy)->Arg(1434)->Arg(64 * 1024);

void BM_MallocMemcpy(benchmark::State& state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        void* block = std::malloc(data.size());
        std::memcpy(block, data.data(), data.size());
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// Same sizes as BM_BINCopy and BM_Memcpy, so the rows can be compared directly.
BENCHMARK(BM_MallocMemcpy)->Arg(1434)->Arg(64 * 1024);

// Plain memcpy into a block that already exists.
void BM_Memcpy(benchmark::State& state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> target(data.size());
    for (auto _ : state) {
        std::memcpy(target.data(), data.data(), data.size());
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the bytes written to target as observed, so it cannot drop the
        // copy as a dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(1434)->Arg(64 * 1024);

}  // namespace

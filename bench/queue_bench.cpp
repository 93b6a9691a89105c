// Media queue costs, both generations:
//  - append plus one read per unit in a queue that has taken one hour of
//    stream at 30 and 60 units a second (the list keeps its longest time
//    limit, 30 min, the ring its 3600 slots), next to the cost of building
//    the unit alone;
//  - a copy of the whole queue into a child's send list;
//  - heap bytes per queued unit against the unit's own bytes (counters).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstring>
#include <deque>
#include <vector>

#include "CQRXMediaQueue.h"
#include "CZVPMediaCQueue.h"

namespace {

constexpr uint32_t kPayload = 1400;
constexpr int64_t kSec = 10000000;

template <class H>
struct GenOf;
template <>
struct GenOf<CQRXStreamData> {
    using G = QRXGeneration;
    using Ex = _QRX_MEDIA_DATAEX;
};
template <>
struct GenOf<CZVPStreamData> {
    using G = ZVPGeneration;
    using Ex = _ZVP_MEDIA_DATAEX;
};

// Unit number i of a stream of `rate` units a second: two video units to one audio.
template <class H>
H* MakeUnit(int64_t i, int rate)
{
    using G = typename GenOf<H>::G;
    static unsigned char payload[kPayload] = {};
    TMediaData<G> rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.seq = static_cast<typename G::Seq>(i + 1);
    rec.typeSeq = static_cast<typename G::Seq>(i + 1);
    rec.attr = i % (2 * rate) == 0 ? 0x00010000 : 0;
    rec.timestamp = i * kSec / rate;
    rec.payload.size = kPayload;
    rec.payload.data = payload;
    H* h = new H(i % 3 == 2 ? 2 : 1, static_cast<unsigned int>(H::GetMediaDataLen(&rec)));
    H::SerializeMediaData(h->GetUnit()->data, h->GetUnit()->size, &rec);
    h->FillFromUnit(0);
    return h;
}

template <class Q, class H>
void Prefill(Q& q, int rate, int64_t* next)
{
    q.SetQueueTimeLimit(1800);
    const int64_t n = int64_t(rate) * 3600;
    for (int64_t i = 0; i < n; ++i) {
        H* h = MakeUnit<H>(i, rate);
        if (q.AddData(h) != 0) delete h;
    }
    *next = n;
}

template <class Q, class H>
void BM_AppendRead(benchmark::State& state)
{
    using Ex = typename GenOf<H>::Ex;
    const int rate = static_cast<int>(state.range(0));
    Q q;
    int64_t next = 0;
    Prefill<Q, H>(q, rate, &next);
    std::vector<H*> pool;
    for (auto _ : state) {
        if (pool.empty()) {
            state.PauseTiming();
            for (int k = 0; k < 4096; ++k) pool.push_back(MakeUnit<H>(next + 4095 - k, rate));
            next += 4096;
            state.ResumeTiming();
        }
        H* h = pool.back();
        pool.pop_back();
        if (q.AddData(h) != 0) delete h;
        Ex out{};
        if (q.GetData(3, &out) == 0) BINReset(&out.payload);
    }
    for (H* h : pool) delete h;
    state.counters["queued_units"] = double(q.GetSize());
    state.SetItemsProcessed(state.iterations());
}

template <class H>
void BM_MakeUnitOnly(benchmark::State& state)
{
    int64_t i = 0;
    for (auto _ : state) delete MakeUnit<H>(i++, 30);
    state.SetItemsProcessed(state.iterations());
}

template <class Q, class H>
void BM_CopyFullQueueToChild(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    Q q;
    int64_t next = 0;
    Prefill<Q, H>(q, rate, &next);
    std::deque<H*> d;
    size_t copied = 0;
    for (auto _ : state) {
        q.SupplementQueueEx(0, 0xFFFFFFFF, &d, 0xFFFFFFFF, 1, false);
        copied = d.size();
        state.PauseTiming();
        for (H* h : d) delete h;
        d.clear();
        state.ResumeTiming();
    }
    state.counters["units_copied"] = double(copied);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(copied));
}

// Heap bytes in use for n units kept in a vector, and for the same units in a queue.
template <class Q, class H>
void BM_MemoryPerUnit(benchmark::State& state)
{
    const int64_t n = state.range(0);  // fewer than the ring's slots
    double own = 0, queued = 0;
    for (auto _ : state) {
        std::vector<H*> v;
        v.reserve(size_t(n));
        const size_t vecOnly = mallinfo2().uordblks;
        for (int64_t i = 0; i < n; ++i) v.push_back(MakeUnit<H>(i, 30));
        own = double(mallinfo2().uordblks - vecOnly) / double(n);
        for (H* h : v) delete h;
        v.clear();
        v.shrink_to_fit();

        const size_t before = mallinfo2().uordblks;
        {
            Q* q = new Q;
            q->SetQueueTimeLimit(1800);  // n units stay in the list
            for (int64_t i = 0; i < n; ++i) q->AddData(MakeUnit<H>(i, 30));
            // A reader that keeps up parks on a placeholder now and then.
            typename GenOf<H>::Ex out{};
            if (q->GetData(3, &out) == 0) BINReset(&out.payload);
            queued = double(mallinfo2().uordblks - before) / double(n);
            delete q;
        }
    }
    state.counters["unit_own_bytes"] = own;
    state.counters["queued_bytes_per_unit"] = queued;
    state.counters["queue_overhead_per_unit"] = queued - own;
}

BENCHMARK_TEMPLATE(BM_MakeUnitOnly, CQRXStreamData);
BENCHMARK_TEMPLATE(BM_AppendRead, CQRXMediaQueue, CQRXStreamData)->Arg(30)->Arg(60)->Unit(benchmark::kNanosecond);
BENCHMARK_TEMPLATE(BM_AppendRead, CZVPMediaCQueue, CZVPStreamData)->Arg(30)->Arg(60)->Unit(benchmark::kNanosecond);
BENCHMARK_TEMPLATE(BM_CopyFullQueueToChild, CQRXMediaQueue, CQRXStreamData)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CopyFullQueueToChild, CZVPMediaCQueue, CZVPStreamData)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_MemoryPerUnit, CQRXMediaQueue, CQRXStreamData)->Arg(3000)->Iterations(3);
BENCHMARK_TEMPLATE(BM_MemoryPerUnit, CZVPMediaCQueue, CZVPStreamData)->Arg(3000)->Iterations(3);

}  // namespace

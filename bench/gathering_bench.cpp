// Data-gathering costs, both generations:
//  - the merge per unit from N = 4, 16 and 32 pre-filled in-streams into the
//    channel's media queue (its limits trimming as a stream at 30 units a
//    second goes by), next to moving the same units from N deques into one
//    deque in turn (the floor of any merge), and next to appending them to a
//    media queue from those deques (the queue's own share);
//  - the gathering thread's CPU time while every in-stream stays empty,
//    against its wall time (counter cpu_pct: percent of one core), next to
//    a thread that only sleeps 10 ms at a time.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CQRXChannel.h"
#include "MoxMonotonic.h"
#include "core/channel/TDataGathering.h"
#include "mox/CZVPChannel.h"

namespace {

constexpr uint32_t kPayload = 1400;
constexpr int64_t kTick30 = 10000000 / 30;
constexpr int kBatch = 4096;  // units per timed stretch (a multiple of every N)

template <class G>
TOverlayUnit<G>* MakeUnit(int64_t seq)
{
    using H = TOverlayUnit<G>;
    static unsigned char payload[kPayload] = {};
    TMediaData<G> rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.seq = static_cast<typename G::Seq>(seq);
    rec.typeSeq = static_cast<typename G::Seq>(seq);
    rec.attr = seq % 60 == 1 ? 0x00010000 : 0;
    rec.timestamp = seq * kTick30;
    rec.payload.size = kPayload;
    rec.payload.data = payload;
    H* h = new H(MOX_MEDIA_VIDEO, static_cast<unsigned int>(H::GetMediaDataLen(&rec)));
    H::SerializeMediaData(h->GetUnit()->data, h->GetUnit()->size, &rec);
    h->FillFromUnit(0);
    return h;
}

// A receive sub-stream filled ahead: a locked deque, as a real one is.
template <class G>
class FilledInStream : public TInStream<G> {
public:
    using Seq = typename G::Seq;
    using Unit = TOverlayUnit<G>;

    explicit FilledInStream(int idx) : idx_(idx) {}
    ~FilledInStream() override
    {
        for (Unit* u : units_) delete u;
    }
    void Push(Unit* u)
    {
        std::lock_guard<std::mutex> g(mu_);
        units_.push_back(u);
    }

    void Start() override {}
    void Stop() override {}
    int GetIdx() override { return idx_; }
    Seq GetLastSeq() override { return 0; }
    void NotifyFromPeer(void*, int) override {}
    MoxResult GetCurQuality(double&, double&) override { return 0xE0000702; }
    int GetDepth() override { return 0; }
    int GetQueueLength() override { return 0; }
    MsgPeerRecord GetParent() override { return MsgPeerRecord{}; }
    bool PeekHeadSeq(Seq&) override { return false; }
    bool PeekHeadUnit(Seq&, uint32_t&, uint32_t&) override { return false; }
    std::unique_ptr<Unit> PopHead() override
    {
        std::lock_guard<std::mutex> g(mu_);
        if (units_.empty()) return nullptr;
        std::unique_ptr<Unit> u(units_.front());
        units_.pop_front();
        return u;
    }
    bool RaiseLastSeq(int64_t, Seq, Seq& before) override
    {
        before = 0;
        return false;
    }

private:
    const int idx_;
    std::mutex mu_;
    std::deque<Unit*> units_;
};

template <class C>
struct Rig {
    using G = typename C::Generation;
    explicit Rig(int n)
    {
        ch.SetSubStreamCount(n);
        ch.SetInitialRequestSeq(1);
        for (int i = 0; i < n; ++i) {
            auto s = std::make_unique<FilledInStream<G>>(i);
            streams.push_back(s.get());
            ch.AddInStream(std::move(s));
        }
    }
    C ch;
    std::vector<FilledInStream<G>*> streams;
};

template <class C>
void BM_Merge(benchmark::State& state)
{
    using G = typename C::Generation;
    const int n = static_cast<int>(state.range(0));
    Rig<C> rig(n);
    TDataGathering<G> gathering(rig.ch);
    int64_t next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < kBatch; ++k, ++next) rig.streams[static_cast<size_t>(next % n)]->Push(MakeUnit<G>(next));
        state.ResumeTiming();
        for (int k = 0; k < kBatch; ++k) gathering.Step();
    }
    state.counters["queued_units"] = double(rig.ch.Queue().GetSize());
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

// The same units from N deques into one, in turn (one batch of units, put
// back between the timed stretches).
template <class C>
void BM_DequeMove(benchmark::State& state)
{
    using G = typename C::Generation;
    using H = TOverlayUnit<G>;
    const int n = static_cast<int>(state.range(0));
    std::vector<std::deque<H*>> from(static_cast<size_t>(n));
    std::deque<H*> to;
    for (int64_t s = 1; s <= kBatch; ++s) to.push_back(MakeUnit<G>(s));
    for (auto _ : state) {
        state.PauseTiming();
        for (H* h : to) from[static_cast<size_t>(TQueueUnit<G>::GetSeq(h) % n)].push_back(h);
        to.clear();
        state.ResumeTiming();
        size_t i = 1;
        for (int k = 0; k < kBatch; ++k) {
            std::deque<H*>& d = from[i];
            to.push_back(d.front());
            d.pop_front();
            i = i + 1 == from.size() ? 0 : i + 1;
        }
        benchmark::DoNotOptimize(to.back());
    }
    for (H* h : to) delete h;
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

// The same units from N deques in turn into a media queue: the queue's own
// share of the merge.
template <class C>
void BM_DequeToQueue(benchmark::State& state)
{
    using G = typename C::Generation;
    using H = TOverlayUnit<G>;
    const int n = static_cast<int>(state.range(0));
    std::vector<std::deque<H*>> from(static_cast<size_t>(n));
    typename TChannelTraits<G>::MediaQueue queue;
    int64_t next = 1;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < kBatch; ++k, ++next) from[static_cast<size_t>(next % n)].push_back(MakeUnit<G>(next));
        state.ResumeTiming();
        size_t i = 1;
        for (int k = 0; k < kBatch; ++k) {
            std::deque<H*>& d = from[i];
            H* h = d.front();
            d.pop_front();
            if (queue.AddData(h) != 0) delete h;
            i = i + 1 == from.size() ? 0 : i + 1;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kBatch);
}

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The thread's loop on empty in-streams for one second of wall time at a
// time, its own CPU clock read from here.
template <class C>
void BM_IdleThreadCpu(benchmark::State& state)
{
    using G = typename C::Generation;
    Rig<C> rig(4);
    std::thread worker([&rig] { TDataGathering<G>(rig.ch).Run(); });
    clockid_t clock{};
    if (pthread_getcpuclockid(worker.native_handle(), &clock) != 0) {
        rig.ch.Stop(1);
        worker.join();
        state.SkipWithError("no CPU clock for the thread");
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds(clock);
        const auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu += CpuSeconds(clock) - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    rig.ch.Stop(1);
    worker.join();
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
}

// The floor of any 10-ms polling loop on this machine: a thread that only
// sleeps 10 ms at a time.
void BM_SleepLoopCpu(benchmark::State& state)
{
    std::atomic<bool> stop{false};
    std::thread worker([&stop] {
        while (!stop.load()) mox::SleepMs(10);
    });
    clockid_t clock{};
    if (pthread_getcpuclockid(worker.native_handle(), &clock) != 0) {
        stop.store(true);
        worker.join();
        state.SkipWithError("no CPU clock for the thread");
        return;
    }
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double c0 = CpuSeconds(clock);
        const auto w0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        cpu += CpuSeconds(clock) - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    stop.store(true);
    worker.join();
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Merge, CQRXChannel)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_DequeMove, CQRXChannel)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_DequeToQueue, CQRXChannel)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_Merge, CZVPChannel)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_DequeMove, CZVPChannel)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_DequeToQueue, CZVPChannel)->Arg(4)->Arg(16)->Arg(32);
BENCHMARK_TEMPLATE(BM_IdleThreadCpu, CQRXChannel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_IdleThreadCpu, CZVPChannel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SleepLoopCpu)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

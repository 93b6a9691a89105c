// Cost of resolving a channel handle: GetChannel plus ReleaseChannel on the
// channel registry (real QRX channels, 64 registered), by handle and by
// channel, uncontended and with 2, 4 and 8 threads each on its own handle; a
// lock and unlock of a std::mutex in the same run for comparison.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "CQRXChannel.h"
#include "core/channel/TChannelList.h"

namespace {

using List = TChannelList<QRXGeneration, CQRXChannel>;
constexpr int kChannels = 64;

// One registry for the whole run, with kChannels light channels.
struct Registry {
    List list;
    std::vector<void*> cells;
    Registry()
    {
        for (int i = 0; i < kChannels; ++i) {
            auto* ch = new CQRXChannel(false);
            ch->SetChannelID(1000 + i);
            void* cell = List::NewCell(ch);
            (void)list.Add(1000 + i, ch, cell);
            cells.push_back(cell);
        }
    }
    ~Registry()
    {
        list.SetTimeout(10);
        list.Clear();
    }
};

Registry& Shared()
{
    static Registry r;
    return r;
}

void BM_StdMutexLockUnlock(benchmark::State& state)
{
    static std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
    }
}
BENCHMARK(BM_StdMutexLockUnlock);

// The call pattern of the C interface: resolve, work, drop the reference on
// the channel that was resolved.
void BM_GetReleaseChannel(benchmark::State& state)
{
    Registry& r = Shared();
    void* cell = r.cells[static_cast<size_t>(state.thread_index()) % r.cells.size()];
    for (auto _ : state) {
        CQRXChannel* ch = r.list.GetChannel(cell);
        benchmark::DoNotOptimize(ch);
        r.list.ReleaseChannel(ch);
    }
}
BENCHMARK(BM_GetReleaseChannel)->ThreadRange(1, 8);

// The same with the release by handle (one more live-cell lookup).
void BM_GetReleaseByHandle(benchmark::State& state)
{
    Registry& r = Shared();
    void* cell = r.cells[static_cast<size_t>(state.thread_index()) % r.cells.size()];
    for (auto _ : state) {
        benchmark::DoNotOptimize(r.list.GetChannel(cell));
        r.list.ReleaseChannel(cell);
    }
}
BENCHMARK(BM_GetReleaseByHandle)->ThreadRange(1, 8);

}  // namespace

// The viewer's side of the media-data interface, both generations, through
// the C entry points on a registered channel:
//  - QRX_GetMediaDataEx / ZVP_GetMediaDataEx per 10 000-byte unit, taken
//    whole and joined from three chunks, beside a plain memcpy of the same
//    payload into a fresh buffer (the limit: at most about two copies' worth
//    per payload byte); counters give the ratio and the allocations per unit;
//  - one poll of an empty queue (what a viewer's loop costs while it waits).
// Adding each unit to the queue is outside the timed part.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CQRXChannelList.h"
#include "mox/CZVPChannelList.h"
#include "zorvqrx/zorvqrx_media.h"

// Allocation count of this process (glibc's allocator behind it).
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}
static std::atomic<uint64_t> g_allocs{0};
extern "C" void* malloc(size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n)
{
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {

constexpr uint32_t kUnit = 10000;
constexpr uint32_t kChunk = 4096;

struct QRXApi {
    using G = QRXGeneration;
    using Ch = CQRXChannel;
    using List = CQRXChannelList;
    using Ex = _QRX_MEDIA_DATAEX;
    using Holder = CQRXStreamData;
    static constexpr auto Get = &QRX_GetMediaDataEx;
    static constexpr auto Free = &QRX_FreeMediaDataEx;
};
struct ZVPApi {
    using G = ZVPGeneration;
    using Ch = CZVPChannel;
    using List = CZVPChannelList;
    using Ex = _ZVP_MEDIA_DATAEX;
    using Holder = CZVPStreamData;
    static constexpr auto Get = &ZVP_GetMediaDataEx;
    static constexpr auto Free = &ZVP_FreeMediaDataEx;
};

template <class A>
class Viewer {
public:
    explicit Viewer(bool chunked) : ch_(new typename A::Ch(true))
    {
        static int64_t id = 990000;
        id_ = ++id;
        ch_->SetChannelID(id_);
        ch_->Info().Update([](_CHANNEL_INFO& ci) {
            ci.qV = 900;
            ci.fps = 30;
        });
        ch_->Info().SetBroptBits(ZORVQRX_BROPT_CHUNKED, chunked);
        cell_ = A::List::NewCell(ch_);
        (void)A::List::Instance().Add(id_, ch_, cell_);
    }
    ~Viewer()
    {
        A::List::Instance().Remove(id_, ch_);
        A::List::Instance().SetCellChannel(cell_, nullptr);
        A::List::Instance().AddReleased(cell_);
        A::List::Instance().FlushReleased();
        delete ch_;
    }
    void* handle() { return cell_; }
    void Add(uint32_t typeSeq, uint32_t attr, const unsigned char* bytes, uint32_t len)
    {
        TMediaData<typename A::G> rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.seq = static_cast<typename A::G::Seq>(++seq_);
        rec.typeSeq = static_cast<typename A::G::Seq>(typeSeq);
        rec.attr = attr;
        rec.timestamp = static_cast<int64_t>(seq_) * 1000;
        rec.payload.size = len;
        rec.payload.data = const_cast<unsigned char*>(bytes);
        auto* h = new typename A::Holder(MOX_MEDIA_VIDEO,
                                         static_cast<unsigned int>(A::Holder::GetMediaDataLen(&rec)));
        A::Holder::SerializeMediaData(h->GetUnit()->data, h->GetUnit()->size, &rec);
        h->FillFromUnit(0);
        if (ch_->Queue().AddData(h) != 0) delete h;
    }
    // One 10 000-byte unit, whole or as chunks of 4096, 4096 and 1808 bytes.
    void AddUnit(bool chunked, const std::vector<unsigned char>& payload)
    {
        ++typeSeq_;
        if (!chunked) {
            Add(typeSeq_, 0x10000, payload.data(), kUnit);
            return;
        }
        Add(typeSeq_, 0x10000 | 0x40001, payload.data(), kChunk);
        Add(typeSeq_, 0x40002, payload.data() + kChunk, kChunk);
        Add(typeSeq_, 0x40004, payload.data() + 2 * kChunk, kUnit - 2 * kChunk);
    }

private:
    typename A::Ch* ch_;
    void* cell_ = nullptr;
    int64_t id_ = 0;
    uint64_t seq_ = 0;
    uint32_t typeSeq_ = 0;
};

template <class A, bool kChunked>
void BM_GetMediaData(benchmark::State& state)
{
    Viewer<A> v(kChunked);
    const std::vector<unsigned char> payload(kUnit, 0x5A);
    uint64_t allocs = 0, units = 0;
    for (auto _ : state) {
        state.PauseTiming();
        v.AddUnit(kChunked, payload);
        const uint64_t before = g_allocs.load(std::memory_order_relaxed);
        state.ResumeTiming();
        typename A::Ex out;
        std::memset(&out, 0, sizeof(out));
        if (A::Get(v.handle(), MOX_MEDIA_VIDEO, &out) != 0 || out.payload.size != kUnit) {
            state.SkipWithError("no unit");
            break;
        }
        A::Free(&out);
        allocs += g_allocs.load(std::memory_order_relaxed) - before;
        ++units;
    }
    state.SetBytesProcessed(static_cast<int64_t>(units) * kUnit);
    state.counters["allocs_per_unit"] = units ? static_cast<double>(allocs) / static_cast<double>(units) : 0;
}

// The limit's reference: one copy of the payload into a fresh buffer.
void BM_MemcpyPayload(benchmark::State& state)
{
    const std::vector<unsigned char> payload(kUnit, 0x5A);
    for (auto _ : state) {
        auto* p = static_cast<unsigned char*>(std::malloc(kUnit));
        std::memcpy(p, payload.data(), kUnit);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnit);
}

template <class A>
void BM_PollEmptyQueue(benchmark::State& state)
{
    Viewer<A> v(true);
    for (auto _ : state) {
        typename A::Ex out;
        std::memset(&out, 0, sizeof(out));
        benchmark::DoNotOptimize(A::Get(v.handle(), MOX_MEDIA_ANY, &out));
    }
}

BENCHMARK(BM_MemcpyPayload);
BENCHMARK_TEMPLATE(BM_GetMediaData, QRXApi, false);
BENCHMARK_TEMPLATE(BM_GetMediaData, QRXApi, true);
BENCHMARK_TEMPLATE(BM_GetMediaData, ZVPApi, false);
BENCHMARK_TEMPLATE(BM_GetMediaData, ZVPApi, true);
BENCHMARK_TEMPLATE(BM_PollEmptyQueue, QRXApi);
BENCHMARK_TEMPLATE(BM_PollEmptyQueue, ZVPApi);

}  // namespace

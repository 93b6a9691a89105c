// Framing costs, each next to its floor in the same run:
//  - CheckMsgEx of one header against a bare memcpy of the header;
//  - serialising a 1.4 KiB and a 64 KiB unit with its CRC against a memcpy
//    of the same bytes, and against its floor: a memcpy plus
//    libdeflate_crc32 of the same bytes (the serialiser should stay within
//    1.5x of it);
//  - a unit holder's deep copy against a memcpy of its record.
#include <benchmark/benchmark.h>

#include <libdeflate.h>

#include <cstring>
#include <vector>

#include "CQRXMsg.h"
#include "CQRXStreamData.h"
#include "CZVPMsg.h"
#include "CZVPStreamData.h"
#include "core/services/TEngineConfig.h"

namespace {

template <class G, class Codec>
void BM_CheckMsgEx(benchmark::State& state)
{
    Codec codec(false);
    TMsgHeader<G> h;
    h.Fill(G::kVersion, 0, 0x36, 5, 1400);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&h);
        benchmark::DoNotOptimize(codec.CheckMsgEx(5, &h, G::kVersion));
    }
}
template <class G>
void BM_HeaderMemcpy(benchmark::State& state)
{
    TMsgHeader<G> h, out;
    h.Fill(G::kVersion, 0, 0x36, 5, 1400);
    for (auto _ : state) {
        benchmark::DoNotOptimize(&h);
        std::memcpy(out.raw, h.raw, sizeof(h.raw));
        benchmark::ClobberMemory();
    }
}

template <class G, class Holder>
void BM_SerializeWithCrc(benchmark::State& state)
{
    auto& services = TEngineConfig<G>::ServiceInfo::Instance();
    const uint32_t prev = services.GetP2PMode();
    services.SetP2PMode(p2pmode::kCrc);
    std::vector<unsigned char> payload(static_cast<size_t>(state.range(0)), 0x5A);
    TMediaData<G> rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.payload.size = static_cast<uint32_t>(payload.size());
    rec.payload.data = payload.data();
    std::vector<unsigned char> dst(Holder::GetMediaDataLen(&rec));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Holder::SerializeMediaData(dst.data(), dst.size(), &rec));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(dst.size()));
    services.SetP2PMode(prev);
}
void BM_Memcpy(benchmark::State& state)
{
    std::vector<unsigned char> src(static_cast<size_t>(state.range(0)) + 52, 0x5A), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

// What serialising with a CRC cannot beat: copying the record and running
// libdeflate's CRC-32 over it.
void BM_MemcpyPlusCrc(benchmark::State& state)
{
    std::vector<unsigned char> src(static_cast<size_t>(state.range(0)) + 52, 0x5A), dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(libdeflate_crc32(0, dst.data(), dst.size() - 4));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

template <class Holder>
void BM_HolderDeepCopy(benchmark::State& state)
{
    Holder h(1, static_cast<unsigned int>(state.range(0)) + 52);
    for (auto _ : state) {
        Holder copy(h);
        benchmark::DoNotOptimize(copy.GetUnit()->data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) + 52));
}
void BM_MallocMemcpy(benchmark::State& state)
{
    std::vector<unsigned char> src(static_cast<size_t>(state.range(0)) + 52, 0x5A);
    for (auto _ : state) {
        unsigned char* p = static_cast<unsigned char*>(malloc(src.size()));
        std::memcpy(p, src.data(), src.size());
        benchmark::DoNotOptimize(p);
        free(p);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
}

}  // namespace

BENCHMARK(BM_HeaderMemcpy<QRXGeneration>);
BENCHMARK(BM_CheckMsgEx<QRXGeneration, CQRXMsg>);
BENCHMARK(BM_HeaderMemcpy<ZVPGeneration>);
BENCHMARK(BM_CheckMsgEx<ZVPGeneration, CZVPMsg>);
BENCHMARK(BM_Memcpy)->Arg(1434)->Arg(65536);
BENCHMARK(BM_MemcpyPlusCrc)->Arg(1434)->Arg(65536);
BENCHMARK(BM_SerializeWithCrc<QRXGeneration, CQRXStreamData>)->Arg(1434)->Arg(65536);
BENCHMARK(BM_SerializeWithCrc<ZVPGeneration, CZVPStreamData>)->Arg(1434)->Arg(65536);
BENCHMARK(BM_MallocMemcpy)->Arg(1434)->Arg(65536);
BENCHMARK(BM_HolderDeepCopy<CQRXStreamData>)->Arg(1434)->Arg(65536);
BENCHMARK(BM_HolderDeepCopy<CZVPStreamData>)->Arg(1434)->Arg(65536);

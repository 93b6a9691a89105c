// Receive sub-stream costs, QRX generation:
//  - the quality sampler per unit at a 3 s and a 20 s window, 25 units a
//    second arriving on the engine clock (the cost should stay flat: each
//    unit is three appends and the trim of what fell out);
//  - AddData per unit of 1.4 KiB and 64 KiB payload with sampling, with the
//    CRC check on and off, next to zlib's crc32 over the same bytes (the
//    floor of the check).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "CQRXInStream.h"
#include "CQRXServiceInfo.h"
#include "CQRXStreamSampling.h"
#include "core/services/CEngineClock.h"

namespace {

using G = QRXGeneration;
using Unit = CQRXStreamData;

// The engine clock moves 40 ms per unit (25 units a second).
uint64_t g_now = 1'000'000;
uint64_t ReadClock() { return g_now; }

std::unique_ptr<Unit> MakeUnit(int64_t seq, uint32_t payloadLen)
{
    std::vector<unsigned char> payload(payloadLen, static_cast<unsigned char>(seq));
    TMediaData<G> rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.seq = seq;
    rec.typeSeq = seq;
    rec.timestamp = seq * 400000;
    rec.payload.size = payloadLen;
    rec.payload.data = payload.data();
    auto u = std::make_unique<Unit>(MOX_MEDIA_VIDEO, static_cast<unsigned>(Unit::GetMediaDataLen(&rec)));
    (void)Unit::SerializeMediaData(u->GetUnit()->data, u->GetUnit()->size, &rec);
    (void)u->FillFromUnit(0);
    return u;
}

class BenchHost : public TInStreamHost<G> {
public:
    int GetSubStreamCount() override { return 1; }
    typename G::Seq GetLeadingSeq() override { return 0; }
    int GetTotalAveSeqPerSec() override { return 0; }
    TCandidatePool<G>* GetCandidatePool() override { return nullptr; }
    MoxResult RestoreChannel(TInStream<G>&, int, const std::vector<MsgPeerRecord>&) override { return 0; }
};

void BM_SamplerPerUnit(benchmark::State& state)
{
    CEngineClock::SetForTest(&ReadClock);
    CQRXStreamSampling s;
    s.SetQualitySamplingTime(static_cast<int>(state.range(0)));
    s.Start();
    std::vector<std::unique_ptr<Unit>> units;
    for (int i = 0; i < 64; ++i) units.push_back(MakeUnit(i, 1400));
    size_t i = 0;
    for (auto _ : state) {
        g_now += 40;
        s.AddSampledData(*units[i++ & 63]);
    }
    double n = 0, r = 0;
    benchmark::DoNotOptimize(s.GetCurQuality(n, r));
    state.SetItemsProcessed(state.iterations());
    CEngineClock::SetForTest(nullptr);
}
BENCHMARK(BM_SamplerPerUnit)->Arg(3)->Arg(20);

constexpr int kBatch = 1024;

// AddData of a batch of in-order units into a fresh in-stream; the units go
// back to the batch untimed.
void BM_AddData(benchmark::State& state)
{
    const uint32_t payload = static_cast<uint32_t>(state.range(0));
    const bool crc = state.range(1) != 0;
    CEngineClock::SetForTest(&ReadClock);
    CQRXServiceInfo::Instance().SetP2PMode(0x40);  // units carry a CRC
    std::vector<std::unique_ptr<Unit>> batch;
    for (int i = 1; i <= kBatch; ++i) batch.push_back(MakeUnit(i, payload));
    CQRXServiceInfo::Instance().SetP2PMode(crc ? 0x40 : 0);  // the receiver checks it or not
    BenchHost host;
    auto s = std::make_unique<CQRXInStream>(host, 0, kBatch + 1);
    size_t i = 0;
    for (auto _ : state) {
        if (i == batch.size()) {
            state.PauseTiming();
            for (auto& u : batch) u = s->PopHead();
            s = std::make_unique<CQRXInStream>(host, 0, kBatch + 1);
            i = 0;
            state.ResumeTiming();
        }
        g_now += 40;
        benchmark::DoNotOptimize(s->AddData(batch[i++], false));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (payload + 52));
    s.reset();
    CQRXServiceInfo::Instance().SetP2PMode(0);
    CEngineClock::SetForTest(nullptr);
}
BENCHMARK(BM_AddData)->ArgsProduct({{1434, 65536}, {0, 1}})->ArgNames({"payload", "crc"});

void BM_ZlibCrc32(benchmark::State& state)
{
    const uint32_t payload = static_cast<uint32_t>(state.range(0));
    auto u = MakeUnit(1, payload);
    const _BIN* b = u->GetUnit();
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, b->data, b->size - 4));
    state.SetBytesProcessed(int64_t(state.iterations()) * (payload + 52));
}
BENCHMARK(BM_ZlibCrc32)->Arg(1434)->Arg(65536)->ArgName("payload");

}  // namespace

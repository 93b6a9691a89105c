// The property-string codec on a full INFO_RES text (eight keys), built and
// parsed through the engine's path (TMsgPeerProbe over CQRXString), against
// one snprintf of the whole text and a strstr + strtoll scan of the same
// text, in the same run.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/wire/TMsgPeerProbe.h"

namespace {

using Probe = TMsgPeerProbe<QRXGeneration>;

TProbeProps<QRXGeneration> Sample()
{
    TProbeProps<QRXGeneration> p;
    p.firstSeq = 4294967297LL;
    p.lastSeq = 4294969297LL;
    p.depth = 3;
    p.serving = 12;
    p.cpu = 37;
    p.mem = 64;
    p.attr = 0x10200;
    p.isp = 5;
    return p;
}

void BM_InfoResBuild_Codec(benchmark::State& state)
{
    const auto p = Sample();
    for (auto _ : state) {
        std::string t = Probe::BuildText(p);
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(BM_InfoResBuild_Codec);

void BM_InfoResBuild_Snprintf(benchmark::State& state)
{
    const auto p = Sample();
    for (auto _ : state) {
        char buf[256];
        const int n = std::snprintf(buf, sizeof buf,
                                    "FSEQ=%" PRId64 ";LSEQ=%" PRId64 ";DEPTH=%d;NSERVING=%d;UCPU=%d;UMEM=%d;ATTR=%" PRId64
                                    ";ISPINDEX=%u",
                                    p.firstSeq, p.lastSeq, p.depth, p.serving, p.cpu, p.mem,
                                    static_cast<int64_t>(p.attr), p.isp);
        std::string t(buf, n > 0 ? static_cast<size_t>(n) : 0);
        benchmark::DoNotOptimize(t.data());
    }
}
BENCHMARK(BM_InfoResBuild_Snprintf);

void BM_InfoResParse_Codec(benchmark::State& state)
{
    const std::string text = Probe::BuildText(Sample());
    for (auto _ : state) {
        TProbeProps<QRXGeneration> p;
        Probe::ParseText(text, p);
        benchmark::DoNotOptimize(&p);
    }
}
BENCHMARK(BM_InfoResParse_Codec);

// The bare minimum: find each "KEY=" and read the number behind it.
void BM_InfoResParse_Strtoll(benchmark::State& state)
{
    const std::string text = Probe::BuildText(Sample());
    static const char* const kPrefixes[] = {"FSEQ=", "LSEQ=", "DEPTH=", "NSERVING=",
                                            "UCPU=", "UMEM=", "ATTR=",  "ISPINDEX="};
    for (auto _ : state) {
        long long v[8] = {};
        for (int i = 0; i < 8; ++i) {
            const char* at = std::strstr(text.c_str(), kPrefixes[i]);
            if (at) v[i] = std::strtoll(at + std::strlen(kPrefixes[i]), nullptr, 10);
        }
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_InfoResParse_Strtoll);

}  // namespace

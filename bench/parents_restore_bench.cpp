// Restore latency of one QRX sub-stream: from the restore request to the
// first unit from the new parent in the in-stream, with 1, 3 and 5 fresh
// candidates and with a slow winner (the only accepting node answers 50 ms
// late, the others refuse), against one bare handshake in the same run
// (connect, service request, answer, acknowledgement, first unit). Nodes of
// the loopback test service on 127.0.0.2.. serve; every iteration builds a
// fresh channel whose four sub-streams come from the server on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/engine/FakeMsgOwner.h"
#include "../tests/engine/core/overlay/ParentsRig.h"

namespace {

using namespace parentsrig;
using Clock = std::chrono::steady_clock;
using QRig = Rig<CQRXChannel>;

// The server holds units 1..kOld; the candidates hold more, so a unit above
// kOld in the in-stream came from the new parent.
constexpr uint32_t kOld = 200;
constexpr uint32_t kNew = 400;

struct Farm {
    Node server;
    std::vector<Node> peers;  // 127.0.0.2 ..
    bool ok = false;

    explicit Farm(int n)
    {
        server = MakeNode(testsvc::Generation::QRX, "127.0.0.1", 0, kOld);
        ok = server.svc != nullptr;
        for (int i = 0; ok && i < n; ++i) {
            peers.push_back(MakeNode(testsvc::Generation::QRX, "127.0.0." + std::to_string(2 + i), 3000 + i, kNew));
            ok = peers.back().svc != nullptr;
        }
    }
    ~Farm()
    {
        for (auto& p : peers)
            if (p.svc) p.svc->Stop();
        if (server.svc) server.svc->Stop();
    }
};

// A channel whose sub-streams all came from the server, the old units delivered.
bool Prepare(QRig& rig, Farm& farm)
{
    rig.Build(farm.server, false);
    std::vector<MsgPeerRecord> all(kSubStreams, farm.server.rec);
    if (rig.parents->OpenAllStreams(rig.AllStreams(), all, 1) != 0) return false;
    return testsvc::CTestService::WaitUntil(
        [&] {
            while (rig.streams[1]->PopHead()) {
            }
            return rig.streams[1]->GetLastSeq() > static_cast<int64_t>(kOld);
        },
        5000);
}

bool FirstNewUnit(QRig& rig)
{
    return testsvc::CTestService::WaitUntil(
        [&] {
            while (auto u = rig.streams[1]->PopHead())
                if (u->GetSeqNum() > static_cast<int64_t>(kOld)) return true;
            return false;
        },
        5000);
}

void Restore(benchmark::State& state, int fresh, bool slowWinner)
{
    ScopedConfig<QRXGeneration> config;
    config.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
    Farm farm(fresh);
    if (!farm.ok) {
        state.SkipWithError("cannot bind the loopback nodes");
        return;
    }
    std::vector<MsgPeerRecord> cands;
    for (auto& p : farm.peers) cands.push_back(p.rec);
    for (auto _ : state) {
        if (slowWinner) {
            for (size_t i = 0; i + 1 < farm.peers.size(); ++i) {
                testsvc::Step refuse;
                refuse.action = testsvc::Action::SvcRes;
                refuse.code = 0xE0000777;
                farm.peers[i].svc->Script(0x64, refuse);
            }
            testsvc::Step late;
            late.delayMs = 50;
            farm.peers.back().svc->Script(0x64, late);
        }
        QRig rig;
        if (!Prepare(rig, farm)) {
            state.SkipWithError("open failed");
            return;
        }
        const auto t0 = Clock::now();
        const MoxResult rc = rig.parents->RestoreParent(*rig.streams[1], cands);
        const bool got = rc == 0 && FirstNewUnit(rig);
        const auto t1 = Clock::now();
        if (!got) {
            state.SkipWithError("restore failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        rig.ch->Close();
        rig.ch.reset();
    }
}

void BM_Restore(benchmark::State& state) { Restore(state, static_cast<int>(state.range(0)), false); }
BENCHMARK(BM_Restore)->Arg(1)->Arg(3)->Arg(5)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

void BM_RestoreSlowWinner(benchmark::State& state) { Restore(state, 3, true); }
BENCHMARK(BM_RestoreSlowWinner)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

// One link's handshake to a fresh node and its first unit, without a race.
void BM_BareHandshake(benchmark::State& state)
{
    ScopedConfig<QRXGeneration> config;
    config.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
    Farm farm(1);
    if (!farm.ok) {
        state.SkipWithError("cannot bind the loopback nodes");
        return;
    }
    for (auto _ : state) {
        QRig rig;
        rig.Build(farm.server, false);
        auto link = std::make_shared<TPeerParent<QRXGeneration>>(farm.peers[0].rec, *rig.ch);
        (void)link->AttachSubStream(rig.streams[1]);
        const auto t0 = Clock::now();
        const MoxResult rc = link->Start(kOld + 1);
        const bool got = rc == 0 && FirstNewUnit(rig);
        const auto t1 = Clock::now();
        if (!got) {
            state.SkipWithError("handshake failed");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        link->Stop(0);
        link.reset();
        rig.ch->Close();
        rig.ch.reset();
    }
}
BENCHMARK(BM_BareHandshake)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);

}  // namespace

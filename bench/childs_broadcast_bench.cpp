// The children collection's BroadcastData per merged unit, QRX, with 1, 10
// and 80 served sub-streams (children taking one of the channel's 4
// sub-streams each, so a cycle of 4 units makes exactly that many copies),
// next to a memcpy of the same bytes in the same run. Each copy is made,
// handed to its link and freed there (the links here drop what they get: the
// cost of the socket send is not part of this figure).
//
// BM_BroadcastData uses stand-in links without threads or sockets (the copy,
// the sub-stream test and the list walk are the collection's own);
// BM_BroadcastDataRealLinks serves the same children with the real child
// links over loopback connections, each drained by a reader (the test
// service's peer client), and reports the gathering thread's CPU per cycle.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../tests/engine/core/overlay/ChildsRig.h"
#include "ChildsBenchRig.h"

namespace {

using childsbench::G;
using childsbench::kSubStreams;
using childsbench::MakeUnit;
using childsbench::Unit;

// A child link that frees each unit it is handed (its send loop at infinite speed).
class DroppingLink : public TPeer<G>, public IQueueCopyTarget<Unit> {
public:
    using Seq = G::Seq;
    DroppingLink(TChildLinkChannel<G>&, TChildLinkOwner<G>&) {}
    ~DroppingLink() override
    {
        if (fd_ >= 0) ::close(fd_);
    }
    MoxResult Start(int fd)
    {
        fd_ = fd;
        return 0;
    }
    void Stop(int) {}
    int GetState() const { return state; }
    bool IsClear() const { return true; }
    bool IsSocketValid() { return true; }
    bool IsMyData(Seq seq) { return TStreamIndex<G>::IsMyStream(seq, mask, kSubStreams); }
    bool AddData(std::unique_ptr<Unit> u)
    {
        benchmark::DoNotOptimize(u.get());
        return true;
    }
    MoxResult AddMsg(const TMsgHeader<G>&, const unsigned char*, uint32_t) { return 0; }
    bool IsFillPending() const { return pending; }
    bool IsKeyFrameRequested() const { return false; }
    Seq GetStartSeq() const { return 0; }
    uint32_t GetSubStreams() { return mask; }
    void EndFill() { pending = false; }
    uint32_t GetCurBandwidth() const { return 0; }
    uint32_t GetTotalSent() const { return 0; }
    bool IsAudioOnly() { return false; }
    bool IsVideoOnly() { return false; }
    void LockSendList() override {}
    void UnlockSendList() override {}
    std::deque<Unit*>* GetSendList() override { return &list_; }
    uint32_t GetSendLimit() override { return 0; }

    int state = 0;
    uint32_t mask = 0;
    bool pending = true;

private:
    int fd_ = -1;
    std::deque<Unit*> list_;
};

// Arguments: served sub-streams, payload bytes per unit.
void BM_BroadcastData(benchmark::State& state)
{
    const int served = static_cast<int>(state.range(0));
    const uint32_t payload = static_cast<uint32_t>(state.range(1));
    auto host = std::make_unique<childsrig::FakeChildsHost<G>>();
    host->streams = kSubStreams;
    TPeerChildsCollection<G, DroppingLink> coll(std::move(host));
    coll.SetMaxLinks(static_cast<size_t>(served) + 1);
    for (int i = 0; i < served; ++i) {
        if (coll.ProcessChild(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) != 0) {
            state.SkipWithError("ProcessChild failed");
            return;
        }
        auto l = coll.GetPeers().back();
        l->mask = 1u << (i % kSubStreams);
        coll.RemovePeerLink(l.get());
        l->state = childs::kStateServing;
        coll.AddChildLink(l.get());
        coll.FillNewChildLink(l.get());
    }
    std::vector<std::unique_ptr<Unit>> cycle;
    for (int s = 0; s < kSubStreams; ++s) cycle.emplace_back(MakeUnit(s, payload));
    const uint32_t unitBytes = cycle[0]->GetUnit()->size;
    for (auto _ : state)
        for (const auto& u : cycle) benchmark::DoNotOptimize(coll.BroadcastData(*u));
    state.SetItemsProcessed(state.iterations() * kSubStreams);
    state.SetBytesProcessed(state.iterations() * int64_t(served) * unitBytes);
    state.counters["copies_per_unit"] = double(served) / kSubStreams;
}

// The same bytes copied by memcpy into buffers that exist already.
void BM_MemcpySameBytes(benchmark::State& state)
{
    const int served = static_cast<int>(state.range(0));
    std::unique_ptr<Unit> u(MakeUnit(0, static_cast<uint32_t>(state.range(1))));
    const uint32_t unitBytes = u->GetUnit()->size;
    const unsigned char* src = u->GetUnit()->data;
    std::vector<std::vector<unsigned char>> dst(static_cast<size_t>(served), std::vector<unsigned char>(unitBytes));
    for (auto _ : state) {
        for (auto& d : dst) {
            std::memcpy(d.data(), src, unitBytes);
            benchmark::DoNotOptimize(d.data());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSubStreams);
    state.SetBytesProcessed(state.iterations() * int64_t(served) * unitBytes);
}

// Real links: `served` children on loopback, each granted one sub-stream.
void BM_BroadcastDataRealLinks(benchmark::State& state)
{
    using childsbench::Client;
    const int served = static_cast<int>(state.range(0));
    const uint32_t payload = static_cast<uint32_t>(state.range(1));
    childsbench::RealChildren rig;
    if (!rig.Start(served, payload, [](int i) { return 1u << (i % kSubStreams); })) {
        state.SkipWithError("children not served");
        return;
    }
    auto* coll = &rig.Collection();
    auto& clients = rig.Clients();
    std::atomic<bool> stop{false};
    std::atomic<int64_t> received{0};
    std::vector<std::thread> readers;
    for (auto& c : clients)
        readers.emplace_back([&, cl = c.get()] {
            while (!stop.load()) {
                Client::Message m;
                const auto r = cl->ReadNext(&m, 100);
                if (r == Client::kOk && m.media) received.fetch_add(1);
                if (r == Client::kClosed || r == Client::kFailed) break;
            }
        });
    std::vector<std::unique_ptr<Unit>> cycle;
    for (int s = 0; s < kSubStreams; ++s) cycle.emplace_back(MakeUnit(childsbench::kLiveSeq + s, payload));
    const uint32_t unitBytes = cycle[0]->GetUnit()->size;
    for (auto _ : state)
        for (const auto& u : cycle) benchmark::DoNotOptimize(coll->BroadcastData(*u));
    state.SetItemsProcessed(state.iterations() * kSubStreams);
    state.SetBytesProcessed(state.iterations() * int64_t(served) * unitBytes);
    // What reached the readers within a second of the end.
    const int64_t want = int64_t(state.iterations() + 1) * served;  // with one unit of backlog each
    const auto drained = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (received.load() < want && std::chrono::steady_clock::now() < drained)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state.counters["delivered"] = want > 0 ? double(received.load()) / double(want) : 0;
    rig.Stop();  // stops and joins the links; the readers see the end
    stop = true;
    for (auto& t : readers) t.join();
}

void Args(benchmark::internal::Benchmark* b)
{
    for (int64_t payload : {1400, 16384})
        for (int64_t served : {1, 10, 80}) b->Args({served, payload});
}

BENCHMARK(BM_BroadcastData)->Apply(Args);
BENCHMARK(BM_MemcpySameBytes)->Apply(Args);
// A bounded run: each link's queue takes every unit of it without reaching its bound.
BENCHMARK(BM_BroadcastDataRealLinks)->Args({1, 1400})->Args({10, 1400})->Args({80, 1400})->Iterations(2000)->UseRealTime();

}  // namespace

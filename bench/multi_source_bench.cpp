// The feed of a multi-source broadcast: QRX_SetMultiMediaDataEx to G = 1, 2,
// 3 and 4 sub-channels (one per loopback test service) beside G single
// broadcasts fed the same units with QRX_SetMediaDataEx, in the same run.
// Batches of units alternate between the two ways (the order swapped every
// iteration, each batch after a short pause that lets the uplinks drain) so
// that both see the same machine; counters give the time per unit of each (ns) and their ratio,
// which should stay within about 1.2 (the multi-source feed adds one lock and
// one lookup per target).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CQRXServiceInfo.h"
#include "CQRXSysParam.h"
#include "CTestService.h"
#include "core/channel/TCasterQueue.h"
#include "core/channel/CReleaseSleep.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_media.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBatch = 256;
constexpr size_t kPayload = 1000;

struct Rig {
    std::vector<std::unique_ptr<testsvc::CTestService>> svcs;
    std::vector<_CHANNEL_INFO> infos;
    void* multi = nullptr;
    std::vector<void*> singles;
    bool ok = false;

    explicit Rig(int g)
    {
        CReleaseSleep::SetHookForTest([](uint32_t) {});
        uint16_t port = 0;
        for (int i = 0; i < g; ++i) {
            testsvc::ServiceConfig cfg;
            cfg.roles = testsvc::kRoleCasterMedia;
            cfg.ringCapacity = 64;
            cfg.bindAddress = "127.0.0." + std::to_string(i + 1);
            cfg.port = port;
            cfg.channelId = 1000 * (i + 1);
            auto svc = std::make_unique<testsvc::CTestService>(cfg);
            if (svc->Start() != 0) return;
            port = svc->Port();
            svcs.push_back(std::move(svc));
        }
        // Sub-channel k takes list entry 2k mod n: n = 2g - 1 entries (g > 1)
        // give every sub-channel its own service.
        const size_t n = g == 1 ? 1 : static_cast<size_t>(2 * g - 1);
        std::vector<std::string> entries(n, "127.0.0.250");
        for (int k = 0; k < g; ++k) entries[(2 * static_cast<size_t>(k)) % n] = svcs[k]->Host();
        std::string list;
        for (size_t i = 0; i < n; ++i) list += (i ? "|" : "") + entries[i];
        const std::wstring hosts(list.begin(), list.end());
        CQRXSysParam::Instance().Set(ESysParam::QRX_MULTI_SOURCE_NUM, g);
        infos.resize(1);
        std::memset(&infos[0], 0, sizeof infos[0]);
        std::strcpy(infos[0].title, "bench");
        infos[0].qV = 2000;
        infos[0].bropt = ZORVQRX_BROPT_MULTI_SOURCE;
        _CHANNEL_INFO* list1[1] = {&infos[0]};
        uint32_t err = 0;
        multi = QRX_CreateMultiChannel_V2(hosts.c_str(), nullptr, port, 77, list1, 1, nullptr, nullptr, &err,
                                          nullptr, nullptr);
        if (multi == nullptr) return;
        for (int k = 0; k < g; ++k) {
            _CHANNEL_INFO one;
            std::memset(&one, 0, sizeof one);
            std::strcpy(one.title, "bench");
            one.qV = 2000;
            const std::string host = svcs[k]->Host();
            const std::wstring wide(host.begin(), host.end());
            void* h = QRX_CreateChannelEx(wide.c_str(), port, -1, &one, nullptr, nullptr, &err);
            if (h == nullptr) return;
            singles.push_back(h);
        }
        ok = true;
    }
    ~Rig()
    {
        if (multi) (void)QRX_CloseChannel(multi);
        for (void* h : singles) (void)QRX_CloseChannel(h);
        for (auto& s : svcs) s->Stop();
        CReleaseSleep::SetHookForTest(nullptr);
    }
};

// A feed that waits while an uplink's queue is full (the send thread drains it).
template <class F>
bool Fed(F&& f)
{
    for (;;) {
        const uint32_t rc = f();
        if (rc == 0) return true;
        if (rc != mox::kErrCastQueueFull) return false;
        std::this_thread::yield();
    }
}

void BM_MultiVsSingleFeeds(benchmark::State& state)
{
    const int g = static_cast<int>(state.range(0));
    Rig rig(g);
    if (!rig.ok) return state.SkipWithError("broadcasts");
    std::vector<unsigned char> payload(kPayload, 0x5A);
    _QRX_MEDIA_DATAEX u;
    std::memset(&u, 0, sizeof u);
    u.type = MOX_MEDIA_VIDEO;
    u.payload.size = static_cast<uint32_t>(payload.size());
    u.payload.data = payload.data();
    Clock::duration multiTime{}, singleTime{};
    int64_t units = 0;
    const auto multiBatch = [&]() -> bool {
        for (int i = 0; i < kBatch; ++i)
            if (!Fed([&] { return QRX_SetMultiMediaDataEx(rig.multi, &u, 0); })) return false;
        return true;
    };
    const auto singleBatch = [&]() -> bool {
        for (int i = 0; i < kBatch; ++i)
            for (void* h : rig.singles)
                if (!Fed([&] { return QRX_SetMediaDataEx(h, &u); })) return false;
        return true;
    };
    bool multiFirst = true;
    for (auto _ : state) {
        // The order alternates, and the send threads get a moment to drain
        // the other way's units before a batch is timed.
        Clock::duration took[2]{};
        for (int k = 0; k < 2; ++k) {
            const bool multi = (k == 0) == multiFirst;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            const auto t0 = Clock::now();
            if (!(multi ? multiBatch() : singleBatch())) return state.SkipWithError(multi ? "multi" : "single");
            took[multi ? 0 : 1] = Clock::now() - t0;
        }
        multiFirst = !multiFirst;
        multiTime += took[0];
        singleTime += took[1];
        units += kBatch;
        state.SetIterationTime(std::chrono::duration<double>(took[0] + took[1]).count());
    }
    const double m = std::chrono::duration<double, std::nano>(multiTime).count() / double(units);
    const double s = std::chrono::duration<double, std::nano>(singleTime).count() / double(units);
    state.counters["multi_ns"] = m;
    state.counters["singles_ns"] = s;
    state.counters["ratio"] = s > 0 ? m / s : 0;
    state.SetItemsProcessed(units * g * 2);
}
BENCHMARK(BM_MultiVsSingleFeeds)->DenseRange(1, 4)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Channel switching against the loopback test service carrying one broadcast
// under two ids, both generations: the time from the switch call to the
// first unit of the new channel taken through the handle (with the switch
// call alone as a counter), and in the same run the longest wait of a call on
// another handle while the switch runs, against the same call uncontended.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "CQRXChannelList.h"
#include "../tests/engine/core/channel/ChannelApi.h"
#include "CTestService.h"
#include "core/channel/CReleaseSleep.h"
#include "core/channel/TEngineParts.h"
#include "core/services/TEngineConfig.h"
#include "mox/CZVPChannelList.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_media.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kA = 1000;
constexpr int64_t kB = 2000;  // the same broadcast
constexpr int64_t kOther = 7777;

template <class G>
using Api = ChannelApi<G>;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Calls on another handle, back to back, keeping the longest one.
template <class G>
class OtherCaller {
public:
    explicit OtherCaller(void* handle) : h_(handle), t_([this] { Run(); }) {}
    ~OtherCaller()
    {
        stop_ = true;
        t_.join();
    }
    // The longest call since the last take, in microseconds.
    double TakeMaxUs() { return static_cast<double>(maxNs_.exchange(0)) / 1000.0; }

private:
    void Run()
    {
        while (!stop_) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(Api<G>::ChannelId(h_));
            const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
            int64_t cur = maxNs_.load();
            while (ns > cur && !maxNs_.compare_exchange_weak(cur, ns)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    void* h_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> maxNs_{0};
    std::thread t_;
};

template <class G>
void BM_SwitchToFirstUnit(benchmark::State& state)
{
    using A = Api<G>;
    TEngineParts<G>::Install();
    TEngineConfig<G>::SysParam::Instance().Set(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
    TEngineConfig<G>::SysParam::Instance().Set(ESysParam::QRX_ADAPTIVE_STREAMING_FAST_SWITCH, 1);
    CReleaseSleep::SetHookForTest([](uint32_t) {});
    testsvc::ServiceConfig cfg;
    cfg.gen = G::kIndex == 0 ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
    cfg.channelId = kA;
    cfg.redirectFirstStart = false;
    cfg.channelAliases[kB] = kA;
    testsvc::CTestService svc(cfg);
    if (svc.Start() != 0) {
        state.SkipWithError("service");
        return;
    }
    svc.AddUnits(kA, 300, 1000);
    std::atomic<bool> stopFeed{false};
    std::thread feed([&] {
        while (!stopFeed) {
            svc.AddUnits(kA, 2, 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    uint32_t err = 0;
    void* h = A::Acquire(L"127.0.0.1", nullptr, svc.Port(), kA, L"", 0, nullptr, nullptr, &err, nullptr);
    auto* other = new typename A::Ch(true);
    other->SetChannelID(kOther);
    void* o = A::List::NewCell(other);
    (void)A::List::Instance().Add(kOther, other, o);
    if (h == nullptr) {
        state.SkipWithError("acquire");
    } else {
        OtherCaller<G> caller(o);
        double switchMs = 0, firstMs = 0, idleMaxUs = 0, busyMaxUs = 0;
        int64_t next = kB, n = 0;
        for (auto _ : state) {
            // The same call uncontended, over as long as a switch takes.
            (void)caller.TakeMaxUs();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            idleMaxUs = std::max(idleMaxUs, caller.TakeMaxUs());
            const auto t0 = Clock::now();
            const uint32_t rc = A::SwitchV2(h, L"127.0.0.1", nullptr, svc.Port(), next, false, 0x2);
            const auto t1 = Clock::now();
            busyMaxUs = std::max(busyMaxUs, caller.TakeMaxUs());
            if (rc != 0) {
                state.SkipWithError("switch failed");
                break;
            }
            typename A::Unit u;
            bool got = false;
            while (!got && Clock::now() - t1 < std::chrono::seconds(10)) {
                std::memset(&u, 0, sizeof(u));
                if (A::GetMedia(h, MOX_MEDIA_ANY, &u) == 0) {
                    BINReset(&u.payload);
                    got = true;
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            const auto t2 = Clock::now();
            if (!got) {
                state.SkipWithError("no unit after the switch");
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
            switchMs += Ms(t1 - t0);
            firstMs += Ms(t2 - t0);
            ++n;
            next = next == kB ? kA : kB;
            // Drain what is queued so that the next switch starts caught up.
            while (A::GetMedia(h, MOX_MEDIA_ANY, &u) == 0) BINReset(&u.payload);
        }
        if (n > 0) {
            state.counters["switch_call_ms"] = switchMs / static_cast<double>(n);
            state.counters["to_first_unit_ms"] = firstMs / static_cast<double>(n);
            state.counters["other_call_max_us_idle"] = idleMaxUs;
            state.counters["other_call_max_us_switching"] = busyMaxUs;
        }
        (void)A::Release(h);
    }
    (void)A::Release(o);
    stopFeed = true;
    feed.join();
    svc.Stop();
    CReleaseSleep::SetHookForTest(nullptr);
}
BENCHMARK_TEMPLATE(BM_SwitchToFirstUnit, QRXGeneration)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SwitchToFirstUnit, ZVPGeneration)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

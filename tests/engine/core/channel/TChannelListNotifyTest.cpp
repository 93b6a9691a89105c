// The registry's notify walk against its job thread (both generations, real
// registry, real channels, real job thread on the test clock): with the
// network disconnected the walk ends a channel, whose quit callback calls a
// handle export. The job thread must go on with its cycles meanwhile (it
// takes the handle lock and then the map lock), and the export must answer.
// A deadlock is caught by a watchdog that fails the test instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "ChannelApi.h"
#include "core/channel/CReleaseSleep.h"
#include "core/channel/ChannelEvents.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/services/EngineTestClock.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_network.h"

namespace {

template <class G>
struct NotifyApi;
template <>
struct NotifyApi<QRXGeneration> {
    static constexpr auto SetNetworkMode = &QRX_SetNetworkMode;
    static constexpr auto GetNetworkMode = &QRX_GetNetworkMode;
    static constexpr auto InformPeerInfo = &QRX_InformPeerInfo;
};
template <>
struct NotifyApi<ZVPGeneration> {
    static constexpr auto SetNetworkMode = &ZVP_SetNetworkMode;
    static constexpr auto GetNetworkMode = &ZVP_GetNetworkMode;
    static constexpr auto InformPeerInfo = &ZVP_InformPeerInfo;
};

// A one-shot flag a thread can wait for.
class Signal {
public:
    void Set()
    {
        std::lock_guard<std::mutex> g(mu_);
        set_ = true;
        cv_.notify_all();
    }
    // Bounds a hang only: on the sound path the flag comes at once.
    bool Wait(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, bound, [this] { return set_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool set_ = false;
};

// A channel parked for deletion whose destructor tells the test that a job
// cycle got through the registry's locks.
template <class G>
class Sentinel : public ChannelApi<G>::Ch {
public:
    explicit Sentinel(Signal& s) : ChannelApi<G>::Ch(true), deleted_(s) {}
    ~Sentinel() override { deleted_.Set(); }

private:
    Signal& deleted_;
};

template <class G>
struct QuitContext {
    using A = ChannelApi<G>;
    ScopedEngineClock* clock = nullptr;
    void* handle = nullptr;
    Sentinel<G>* sentinel = nullptr;
    Signal sentinelDeleted;
    std::atomic<int> quits{0};
    std::atomic<bool> jobCycleRan{false};
    std::atomic<uint32_t> lastError{0};

    // The application's callback: on quit, a job cycle must be able to run
    // and a handle export must answer.
    static int OnEvent(void* param, void*, unsigned short event, void*)
    {
        auto* self = static_cast<QuitContext*>(param);
        if (event != static_cast<unsigned short>(EChannelEvent::Quit)) return 0;
        self->quits.fetch_add(1);
        A::Registry().AddDeleted(self->sentinel);
        // The job thread may be between two waits: each advance ends the wait
        // under way or the next one. The bound only cuts a hang short.
        bool ran = false;
        for (int i = 0; i < 600 && !ran; ++i) {
            self->clock->Advance(A::List::kCycleMs);
            ran = self->sentinelDeleted.Wait(std::chrono::milliseconds(50));
        }
        self->jobCycleRan.store(ran);
        // Only when the job thread is not stuck: otherwise it holds the handle
        // lock and this call would close the cycle for good.
        if (ran) self->lastError.store(A::LastError(self->handle));
        return 0;
    }
};

template <class G>
class RegistryNotify : public ::testing::Test {
protected:
    using A = ChannelApi<G>;
    using N = NotifyApi<G>;

    void SetUp() override
    {
        savedMode_ = N::GetNetworkMode();
        ASSERT_EQ(0u, A::Registry().Start());
    }
    void TearDown() override
    {
        N::SetNetworkMode(savedMode_);
        EXPECT_TRUE(A::Registry().StopAndWait(5000));
    }

    // Release skips its pause.
    struct NoPause {
        NoPause() { CReleaseSleep::SetHookForTest([](uint32_t) {}); }
        ~NoPause() { CReleaseSleep::SetHookForTest(nullptr); }
    } noPause;
    ScopedConfig<G> config;
    ScopedEngineClock clock;
    int savedMode_ = 0;
};

using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(RegistryNotify, Generations);

TYPED_TEST(RegistryNotify, AQuitCallbackCallingAHandleExportLeavesTheJobThreadRunning)
{
    using G = TypeParam;
    using A = ChannelApi<G>;
    using N = NotifyApi<G>;
    constexpr int64_t kId = 930001;
    QuitContext<G> ctx;
    ctx.clock = &this->clock;
    ctx.sentinel = new Sentinel<G>(ctx.sentinelDeleted);
    auto* ch = new typename A::Ch(true);
    ch->SetChannelID(kId);
    ch->SetCBParam(&ctx);
    ch->SetCallback(&QuitContext<G>::OnEvent);
    ctx.handle = A::List::NewCell(ch);
    ASSERT_EQ(0u, A::Registry().Add(kId, ch, ctx.handle));
    N::SetNetworkMode(-1);  // every announcement ends its channel

    auto walk = std::async(std::launch::async, [] { return N::InformPeerInfo(); });
    if (walk.wait_for(std::chrono::seconds(90)) != std::future_status::ready) {
        ADD_FAILURE() << "the notify walk deadlocked with the job thread";
        std::fflush(nullptr);
        std::_Exit(1);  // the stuck threads would hang the teardown
    }
    EXPECT_EQ(0u, walk.get());
    EXPECT_EQ(1, ctx.quits.load());
    EXPECT_TRUE(ctx.jobCycleRan.load()) << "the job thread waited for the walk's lock";
    EXPECT_EQ(static_cast<uint32_t>(channel::kErrDisconnected), ctx.lastError.load());

    EXPECT_EQ(0u, A::Release(ctx.handle));
}

}  // namespace

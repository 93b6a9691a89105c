// The aliveness check of the HTTP streaming helper (semaphore open, loopback
// GET of the status path, word compare) against a bare GET of the same path
// with the same HTTP client, both against one running stand-in helper.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "AMOndrivaL.h"
#include "AMSysParam.h"
#include "CAgentParam.h"
#include "CAgentSettings.h"
#include "CMoxHTTPClient.h"
#include "CProcessSpawner.h"
#include "StreamHelperRig.h"

namespace {

// One stand-in helper for the whole run, ended at exit.
class Rig {
public:
    // The static is built on the first call, so the helper's start-up falls before the caller's
    // timed loop, and later benchmarks reuse the same process. A failed start is not retried:
    // ready() stays false and each benchmark skips.
    static Rig& Get()
    {
        static Rig rig;
        return rig;
    }
    bool ready() const { return ready_; }
    // Valid only once ready() has returned true; after a failed spawn the pointer is null.
    AMOndrivaL& controller() { return *controller_; }
    const std::string& host() const { return host_; }

private:
    Rig()
    {
        const key_t key = helpertest::OwnKey();
        const uint16_t port = helpertest::FreePort();
        CAgentSettings::Settings().semaphoreKey = static_cast<uint32_t>(key);
        // Set before the spawn, because a child can inherit only the environment that exists when
        // it starts. The same key goes into this process's settings above, so both sides name one
        // semaphore.
        setenv("STANDIN_HELPER_SEM_KEY", std::to_string(key).c_str(), 1);
        param_.s_port = port;
        host_ = "127.0.0.1:" + std::to_string(port);
        const std::string text = "loglevel=0&s_port=" + std::to_string(port) + "&r_port=9182&auth_player=0&check_lib=0&deploy=";
        // Leaves controller_ null and ready_ false.
        if (CProcessSpawner::Spawn(helpertest::StandInPath(), {"Tavrix", text}, &pid_) != 0) return;
        // The result is not used here; the IsLaunched call below decides whether the rig is ready.
        helpertest::WaitFor([&] { return helpertest::SemaphoreExists(key); });
        controller_ = std::make_unique<AMOndrivaL>(&param_, &sys_, nullptr);
        ready_ = controller_->IsLaunched(TKR_PROTOCOL_DEFAULT);
    }
    ~Rig()
    {
        controller_.reset();
        // The guard matters because kill() with pid 0 would signal this whole process group.
        // waitpid then reaps the child so that no zombie remains.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    // param_ and sys_ are declared before controller_, which is given their addresses, so they
    // outlive it.
    CAgentParam param_;
    AMSysParam sys_;
    std::unique_ptr<AMOndrivaL> controller_;
    std::string host_;
    pid_t pid_ = 0;
    bool ready_ = false;
};

void BM_IsLaunched(benchmark::State& state)
{
    Rig& rig = Rig::Get();
    if (!rig.ready()) {
        state.SkipWithError("stand-in helper did not come up");
        return;
    }
    for (auto _ : state) {
        if (!rig.controller().IsLaunched(TKR_PROTOCOL_DEFAULT)) {
            state.SkipWithError("helper not alive");
            break;
        }
    }
}
// Wall time is used because much of a probe is spent waiting for another process, which this
// thread's CPU time would not show.
BENCHMARK(BM_IsLaunched)->UseRealTime();

void BM_BareStatusGet(benchmark::State& state)
{
    Rig& rig = Rig::Get();
    if (!rig.ready()) {
        state.SkipWithError("stand-in helper did not come up");
        return;
    }
    for (auto _ : state) {
        // A new client per iteration, so its construction and destruction are part of the measured
        // cost.
        CMoxHTTPClient http;
        http.SetTimeout(5);
        if (http.Get(rig.host().c_str(), "/live/status/prgmid=0") != 0) {
            state.SkipWithError("GET failed");
            break;
        }
        benchmark::DoNotOptimize(http.m_strBody.size());
    }
}
BENCHMARK(BM_BareStatusGet)->UseRealTime();

}  // namespace

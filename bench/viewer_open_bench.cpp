// A viewer's way in against the loopback test service, both generations:
// the time from Open to the first unit in the channel's media queue, with
// the open itself (viewer start, description, peer list, candidate choice,
// parent links started, announcement) and the wait for the first unit as
// counters, the open broken down by its steps (join: viewer start and the
// channel description; list: the peer list; candidates: the candidate wait
// and choice; parents: the parent links' handshakes; workers: the threads
// started; the rest is the announcement); beside it one raw TCP connect with one request and its reply on
// the same service, the floor of any exchange.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CQRXChannel.h"
#include "CTestService.h"
#include "core/channel/TEngineParts.h"
#include "core/channel/TViewerOpen.h"
#include "mox/CZVPChannel.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kChannel = 1000;

template <class C>
testsvc::CTestService& Service()
{
    static std::unique_ptr<testsvc::CTestService> svc = [] {
        testsvc::ServiceConfig cfg;
        cfg.gen = C::Generation::kIndex == 0 ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
        cfg.channelId = kChannel;
        cfg.redirectFirstStart = false;
        auto s = std::make_unique<testsvc::CTestService>(cfg);
        (void)s->Start();
        s->AddUnits(kChannel, 600, 1000);
        return s;
    }();
    return *svc;
}

// The steps of the open running on this thread, as they end.
std::vector<std::pair<std::string, Clock::time_point>>& Steps()
{
    static std::vector<std::pair<std::string, Clock::time_point>> steps;
    return steps;
}
void OnStep(const char* step) { Steps().emplace_back(step, Clock::now()); }

template <class C>
void BM_OpenToFirstUnit(benchmark::State& state)
{
    using G = typename C::Generation;
    using Open = TViewerOpen<TChannel<G>>;
    TEngineParts<G>::Install();
    Open::SetStepHook(&OnStep);
    auto& svc = Service<C>();
    double openMs = 0, firstMs = 0;
    std::map<std::string, double> stepMs;
    int64_t n = 0;
    for (auto _ : state) {
        auto ch = std::make_unique<C>();
        Steps().clear();
        const auto t0 = Clock::now();
        const MoxResult rc = ch->Open(L"127.0.0.1", nullptr, svc.Port(), kChannel, 0, nullptr, nullptr, nullptr, 0);
        const auto t1 = Clock::now();
        if (rc != 0) {
            state.SkipWithError("open failed");
            break;
        }
        typename G::Seq seq{};
        while (ch->GetFinalSeq(seq) != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto t2 = Clock::now();
        state.PauseTiming();
        ch->Stop(0);
        ch.reset();
        state.ResumeTiming();
        openMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        firstMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        auto from = t0;
        for (const auto& [step, at] : Steps()) {
            stepMs[step] += std::chrono::duration<double, std::milli>(at - from).count();
            from = at;
        }
        stepMs["announce"] += std::chrono::duration<double, std::milli>(t1 - from).count();
        ++n;
    }
    if (n > 0) {
        state.counters["open_ms"] = openMs / static_cast<double>(n);
        state.counters["first_unit_ms"] = firstMs / static_cast<double>(n);
        for (const auto& [step, ms] : stepMs) state.counters[step + "_ms"] = ms / static_cast<double>(n);
    }
    Open::SetStepHook(nullptr);
    TChannelParts<G>::SetFactory(nullptr);
}

// One connect, one LIST_REQ and its LIST_RES, on a plain socket.
template <class C>
void BM_RawConnectRequestReply(benchmark::State& state)
{
    using G = typename C::Generation;
    auto& svc = Service<C>();
    C ch;
    ch.SetChannelID(kChannel);
    ch.SetSid(1001);
    typename TChannelTraits<G>::Codec codec(false);
    _BIN msg{};
    const uint16_t listReq = G::kIndex == 0 ? 0x67 : 0x51;
    if (codec.Create(&ch, listReq, &msg, nullptr) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(svc.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<unsigned char> buf(65536);
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::send(fd, msg.data, msg.size, MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size)) {
            if (fd >= 0) ::close(fd);
            state.SkipWithError("exchange failed");
            break;
        }
        // The header, then the body its length names.
        size_t got = 0;
        size_t want = G::kHeaderSize;
        bool bodyKnown = false;
        while (got < want) {
            const ssize_t r = ::recv(fd, buf.data() + got, buf.size() - got, 0);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
            if (!bodyKnown && got >= G::kHeaderSize) {
                TMsgHeader<G> h;
                std::copy(buf.data(), buf.data() + G::kHeaderSize, h.raw);
                want = G::kHeaderSize + h.BodyLength();
                bodyKnown = true;
            }
        }
        ::close(fd);
        benchmark::DoNotOptimize(got);
    }
    BINReset(&msg);
}

BENCHMARK_TEMPLATE(BM_OpenToFirstUnit, CQRXChannel)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_TEMPLATE(BM_OpenToFirstUnit, CZVPChannel)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_TEMPLATE(BM_RawConnectRequestReply, CQRXChannel)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_RawConnectRequestReply, CZVPChannel)->Unit(benchmark::kMicrosecond);

}  // namespace

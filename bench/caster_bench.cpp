// The broadcaster uplink against the loopback test service as the sink, each
// beside its floor in the same run:
//  - units and bytes per second from AddMediaData to the service's receipt,
//    against a plain send() loop of the same serialised messages on one
//    loopback connection to the same service (the uplink should reach at
//    least about half of it);
//  - the latency from AddMediaData to the service's receipt (p50, p99, in
//    microseconds) beside a raw loopback round trip of one small message;
//  - the memory of a broadcast whose service stopped reading: the queue stays
//    under its bound (counters: queued bytes, bound, growth of the resident
//    set).
// One batch of units per iteration, timed from the first add to the last
// receipt (manual time), so that units still queued are never counted as sent.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CQRXCaster.h"
#include "CQRXChannel.h"
#include "CQRXMsg.h"
#include "CTestService.h"
#include "core/services/CEngineSettings.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kChannel = 1000;  // the service's channel for a first start

struct Description {
    _CHANNEL_INFO info{};
    Description()
    {
        std::strcpy(info.title, "bench");
        info.qV = 2000;
    }
};

testsvc::ServiceConfig SinkConfig()
{
    testsvc::ServiceConfig cfg;
    cfg.roles = testsvc::kRoleCasterMedia;
    cfg.ringCapacity = 64;  // the relay keeps little: the service is a sink here
    return cfg;
}

bool WaitReceived(testsvc::CTestService& svc, int64_t seq)
{
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (svc.Channel(kChannel).casterLastSeq < seq) {
        if (Clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A broadcasting channel on the service.
struct Broadcast {
    Description desc;
    CQRXChannel ch;
    bool ok = false;
    explicit Broadcast(testsvc::CTestService& svc)
    {
        ok = ch.StartCast(L"127.0.0.1", nullptr, svc.Port(), &desc.info, "pw", nullptr, nullptr, nullptr) == 0;
    }
    ~Broadcast() { ch.Close(); }
    // Adds one unit, waiting while the queue is full.
    bool Add(_QRX_MEDIA_DATAEX* u)
    {
        for (;;) {
            const MoxResult rc = ch.AddMediaData(u);
            if (rc == 0) return true;
            if (rc != mox::kErrCastQueueFull) return false;
            std::this_thread::yield();
        }
    }
};

_QRX_MEDIA_DATAEX MakeUnit(std::vector<unsigned char>& payload)
{
    _QRX_MEDIA_DATAEX u;
    std::memset(&u, 0, sizeof u);
    u.type = MOX_MEDIA_VIDEO;
    u.payload.size = static_cast<uint32_t>(payload.size());
    u.payload.data = payload.data();
    return u;
}

void BM_UplinkThroughput(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    testsvc::CTestService svc(SinkConfig());
    if (svc.Start() != 0) return state.SkipWithError("service");
    Broadcast b(svc);
    if (!b.ok) return state.SkipWithError("start");
    std::vector<unsigned char> payload(bytes, 0x5A);
    _QRX_MEDIA_DATAEX u = MakeUnit(payload);
    int64_t sent = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            if (!b.Add(&u)) return state.SkipWithError("add");
        sent += batch;
        if (!WaitReceived(svc, sent)) return state.SkipWithError("receipt");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * static_cast<int64_t>(bytes + 52 + 20));
}

// The same messages written by one send() each on a raw loopback connection
// to the same service, after a start the codec built.
void BM_PlainSendLoop(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0));
    const int batch = static_cast<int>(state.range(1));
    testsvc::CTestService svc(SinkConfig());
    if (svc.Start() != 0) return state.SkipWithError("service");
    Description desc;
    CQRXChannel ch;
    if (ch.Info().CopyChannelInfo(&desc.info) != 0) return state.SkipWithError("description");
    CQRXMsg codec(false);
    _BIN start{};
    if (codec.Create(&ch, 0x48, &start, nullptr) != 0) return state.SkipWithError("start message");
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(svc.Port());
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return state.SkipWithError("connect");
    bool ok = ::send(fd, start.data, start.size, MSG_NOSIGNAL) == ssize_t(start.size);
    BINReset(&start);
    unsigned char on[20];
    ok = ok && ::recv(fd, on, sizeof on, MSG_WAITALL) == ssize_t(sizeof on) && on[3] == 0x32;
    if (!ok) {
        ::close(fd);
        return state.SkipWithError("channel on");
    }
    // One message: header and record, its sequence number patched per send.
    std::vector<unsigned char> payload(bytes, 0x5A);
    _QRX_MEDIA_DATAEX u = MakeUnit(payload);
    const size_t rec = CQRXStreamData::GetMediaDataLen(&u);
    std::vector<unsigned char> msg(20 + rec);
    TMsgHeader<QRXGeneration> h;
    h.Fill(0x40, 0, 0x36, kChannel, static_cast<uint32_t>(rec));
    std::memcpy(msg.data(), h.raw, 20);
    int64_t sent = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i) {
            u.seq = ++sent;
            (void)CQRXStreamData::SerializeMediaData(msg.data() + 20, rec, &u);
            size_t off = 0;
            while (off < msg.size()) {
                const ssize_t n = ::send(fd, msg.data() + off, msg.size() - off, MSG_NOSIGNAL);
                if (n <= 0) {
                    ::close(fd);
                    return state.SkipWithError("send");
                }
                off += size_t(n);
            }
        }
        if (!WaitReceived(svc, sent)) return state.SkipWithError("receipt");
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    ::close(fd);
    state.SetItemsProcessed(sent);
    state.SetBytesProcessed(sent * static_cast<int64_t>(msg.size()));
}

void Percentiles(benchmark::State& state, std::vector<double>& us)
{
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_AddToReceiptLatency(benchmark::State& state)
{
    testsvc::CTestService svc(SinkConfig());
    if (svc.Start() != 0) return state.SkipWithError("service");
    Broadcast b(svc);
    if (!b.ok) return state.SkipWithError("start");
    std::vector<unsigned char> payload(1400, 0x5A);
    _QRX_MEDIA_DATAEX u = MakeUnit(payload);
    std::vector<double> us;
    int64_t sent = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!b.Add(&u)) return state.SkipWithError("add");
        if (!WaitReceived(svc, ++sent)) return state.SkipWithError("receipt");
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        us.push_back(s * 1e6);
    }
    Percentiles(state, us);
}

// One byte there and back on a loopback TCP connection with an echo thread.
void BM_LoopbackRoundTrip(benchmark::State& state)
{
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(lfd, 1) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return state.SkipWithError("listen");
    const int cfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(cfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return state.SkipWithError("connect");
    const int sfd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    int one = 1;
    ::setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(sfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread echo([sfd] {
        char c;
        while (::recv(sfd, &c, 1, 0) == 1)
            if (::send(sfd, &c, 1, MSG_NOSIGNAL) != 1) break;
    });
    std::vector<double> us;
    char c = 'x';
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (::send(cfd, &c, 1, MSG_NOSIGNAL) != 1 || ::recv(cfd, &c, 1, 0) != 1) {
            state.SkipWithError("echo");
            break;
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(s);
        us.push_back(s * 1e6);
    }
    ::shutdown(cfd, SHUT_RDWR);
    echo.join();
    ::close(cfd);
    ::close(sfd);
    ::close(lfd);
    Percentiles(state, us);
}

size_t ResidentBytes()
{
    std::ifstream f("/proc/self/statm");
    size_t pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// A service that stops reading at once: units pile up in the queue until the
// bound refuses them; the queue and the process stay under it.
void BM_StalledServiceMemory(benchmark::State& state)
{
    const size_t bound = static_cast<size_t>(state.range(0)) << 20;
    testsvc::CTestService svc(SinkConfig());
    if (svc.Start() != 0) return state.SkipWithError("service");
    testsvc::Step stall;
    stall.action = testsvc::Action::Stall;
    svc.Script(testsvc::msg::kBroadcastStartEx, stall);
    CEngineSettings::Set(EEngineSetting::CasterQueueBytes, std::to_wstring(bound).c_str());
    std::vector<unsigned char> payload(65536, 0x5A);
    _QRX_MEDIA_DATAEX u = MakeUnit(payload);
    size_t queued = 0, grown = 0;
    int64_t accepted = 0, refused = 0;
    for (auto _ : state) {
        const size_t rss0 = ResidentBytes();
        {
            Broadcast b(svc);
            if (!b.ok) return state.SkipWithError("start");
            auto* caster = dynamic_cast<CQRXCaster*>(b.ch.GetMsgCaster());
            for (int i = 0; i < 100000 && refused < 100; ++i) {
                const MoxResult rc = b.ch.AddMediaData(&u);
                if (rc == 0)
                    ++accepted;
                else if (rc == mox::kErrCastQueueFull)
                    ++refused;
                else
                    return state.SkipWithError("add");
            }
            queued = std::max(queued, caster->SendQueue().GetBytes());
            grown = std::max(grown, ResidentBytes() - std::min(ResidentBytes(), rss0));
        }
    }
    CEngineSettings::Set(EEngineSetting::CasterQueueBytes, nullptr);
    state.counters["bound_MiB"] = double(bound) / (1 << 20);
    state.counters["queued_MiB"] = double(queued) / (1 << 20);
    state.counters["rss_growth_MiB"] = double(grown) / (1 << 20);
    state.counters["accepted"] = double(accepted);
    state.counters["under_bound"] = queued <= bound ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_PlainSendLoop)->Args({1400, 5000})->Args({65536, 500})->UseManualTime()->Iterations(20);
BENCHMARK(BM_UplinkThroughput)->Args({1400, 5000})->Args({65536, 500})->UseManualTime()->Iterations(20);
BENCHMARK(BM_LoopbackRoundTrip)->UseManualTime()->Iterations(5000);
BENCHMARK(BM_AddToReceiptLatency)->UseManualTime()->Iterations(5000);
BENCHMARK(BM_StalledServiceMemory)->Arg(16)->Iterations(1);

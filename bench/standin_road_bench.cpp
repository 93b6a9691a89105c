// End-to-end throughput of the whole road: the stand-in broadcaster → the
// loopback test service (in this process, relaying the broadcaster's units to
// the viewers of its channel) → the stand-in viewer, each stand-in a process
// of its own. In the same run the same unit sizes at the same rate go through
// a raw TCP relay (a sender thread, a plain forwarding thread, a receiver
// thread); the counters hold both and their ratio.
//
// Arguments: generation (0 QRX, 1 ZVP), video units per second, audio units
// per second. The stand-in's own pattern is 30/43; the higher rates push the
// road towards what it can carry. Each run lasts kSeconds of viewing; the
// viewer may start with a few units the service still holds, so a road that
// keeps up shows a ratio a little above 1. Once the road is saturated the
// broadcaster's engine refuses units (cast_refused) and the viewer sees their
// numbers as gaps; road_corrupt and road_dups stay the signs of a fault.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "TestSvcTypes.h"
#include "../tests/support/SpawnedProgram.h"

extern char** environ;

namespace {

using spawned::Figure;
using spawned::Program;
using spawned::ReadAll;

constexpr double kSeconds = 4;
constexpr int kWaitMs = 30000;

// ---- the stand-in processes ----


// ---- the unit pattern of the stand-in broadcaster ----

uint32_t VideoSize(uint32_t number)
{
    if (number == 31) return 2000;                       // the small key frame
    if ((number - 1) % 30 == 0 || number % 7 == 3) return 10000;  // key frames and some large ones
    return 1500;
}
constexpr uint32_t kAudioSize = 400;
constexpr uint32_t kHeader = 13;  // length, number, send time (µs)

uint64_t NowUs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}
uint32_t Fnv(const unsigned char* p, size_t n)
{
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// ---- the raw relay ----

struct RawFigures {
    uint64_t units = 0;
    uint64_t bytes = 0;  // payload bytes, framing left out as the road's figure does
    uint64_t corrupt = 0;
    std::vector<uint64_t> latencies;
};

int Listener(uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}
int Connect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}
// Accepts one connection, waiting at most ms.
int AcceptOne(int listener, int ms)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    }
    return fd;
}
bool SendAll(int fd, const unsigned char* p, size_t n)
{
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}
// Reads up to n bytes, waiting at most ms for some; 0 at the end or time-out.
ssize_t RecvSome(int fd, unsigned char* p, size_t n, int ms)
{
    pollfd q{fd, POLLIN, 0};
    if (poll(&q, 1, ms) != 1) return 0;
    const ssize_t r = recv(fd, p, n, 0);
    return r < 0 ? 0 : r;
}

// The sender paces units as the stand-in broadcaster does: each payload has
// its number and send time, a filled body and a checksum over it.
void RawSend(int fd, uint32_t fps, uint32_t audioRate, double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    const auto videoStep = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / fps));
    const auto audioStep = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(audioRate > 0 ? 1.0 / audioRate : seconds + 1));
    auto nextVideo = start, nextAudio = start;
    uint32_t videoNo = 0, audioNo = 0;
    std::vector<unsigned char> buf;
    while (true) {
        const auto next = std::min(nextVideo, nextAudio);
        if (next >= end) break;
        std::this_thread::sleep_until(next);
        const bool isVideo = nextVideo <= nextAudio;
        const uint32_t number = isVideo ? ++videoNo : ++audioNo;
        const uint32_t len = isVideo ? VideoSize(number) : kAudioSize;
        (isVideo ? nextVideo : nextAudio) += isVideo ? videoStep : audioStep;
        buf.assign(4 + len, 0);
        std::memcpy(&buf[0], &len, 4);
        unsigned char* p = &buf[4];
        p[0] = isVideo ? 1 : 2;
        std::memcpy(p + 1, &number, 4);
        const uint64_t t = NowUs();
        std::memcpy(p + 5, &t, 8);
        for (uint32_t i = kHeader; i + 4 < len; ++i) p[i] = static_cast<unsigned char>(number * 97u ^ i * 7919u);
        const uint32_t sum = Fnv(p, len - 4);
        std::memcpy(p + len - 4, &sum, 4);
        if (!SendAll(fd, buf.data(), buf.size())) break;
    }
    shutdown(fd, SHUT_WR);
}

// Forwards whatever arrives, unchanged, until the sender's end.
void RawForward(int in, int out)
{
    std::vector<unsigned char> buf(64 * 1024);
    while (true) {
        const ssize_t n = RecvSome(in, buf.data(), buf.size(), 2000);
        if (n <= 0 || !SendAll(out, buf.data(), static_cast<size_t>(n))) break;
    }
    shutdown(out, SHUT_WR);
}

void RawReceive(int fd, RawFigures* f)
{
    std::vector<unsigned char> pending;
    std::vector<unsigned char> buf(64 * 1024);
    size_t at = 0;
    while (true) {
        const ssize_t n = RecvSome(fd, buf.data(), buf.size(), 2000);
        if (n <= 0) break;
        pending.insert(pending.end(), buf.begin(), buf.begin() + n);
        while (pending.size() - at >= 4) {
            uint32_t len = 0;
            std::memcpy(&len, &pending[at], 4);
            if (pending.size() - at < 4 + static_cast<size_t>(len)) break;
            const unsigned char* p = &pending[at + 4];
            uint32_t sum = 0;
            std::memcpy(&sum, p + len - 4, 4);
            if (len < kHeader + 4 || sum != Fnv(p, len - 4)) {
                ++f->corrupt;
            } else {
                uint64_t sent = 0;
                std::memcpy(&sent, p + 5, 8);
                const uint64_t now = NowUs();
                f->latencies.push_back(now > sent ? now - sent : 0);
            }
            ++f->units;
            f->bytes += len;
            at += 4 + len;
        }
        if (at > 1024 * 1024) {
            pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(at));
            at = 0;
        }
    }
}

// One run through the raw relay; false when the sockets could not be made.
bool RunRaw(uint32_t fps, uint32_t audioRate, double seconds, RawFigures* f)
{
    uint16_t relayPort = 0, recvPort = 0;
    const int relayListen = Listener(&relayPort), recvListen = Listener(&recvPort);
    bool ok = relayListen >= 0 && recvListen >= 0;
    int sendFd = -1, relayIn = -1, relayOut = -1, recvFd = -1;
    if (ok) {
        sendFd = Connect(relayPort);
        relayIn = AcceptOne(relayListen, 2000);
        relayOut = Connect(recvPort);
        recvFd = AcceptOne(recvListen, 2000);
        ok = sendFd >= 0 && relayIn >= 0 && relayOut >= 0 && recvFd >= 0;
    }
    if (ok) {
        std::thread receiver(RawReceive, recvFd, f);
        std::thread relay(RawForward, relayIn, relayOut);
        RawSend(sendFd, fps, audioRate, seconds);
        relay.join();
        receiver.join();
    }
    for (int fd : {relayListen, recvListen, sendFd, relayIn, relayOut, recvFd})
        if (fd >= 0) close(fd);
    return ok;
}

uint64_t Percentile(std::vector<uint64_t>& v, unsigned pct)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() * pct / 100];
}

// ---- the road ----

struct RoadFigures {
    long long units = -1;
    long long bytes = -1;
    long long p50 = -1;
    long long p99 = -1;
    long long gaps = 0;  // units the viewer never saw (dropped on the way)
    long long duplicates = 0;
    long long corrupt = 0;
    long long refused = 0;  // units the broadcaster's engine refused
    std::string error;
};

RoadFigures RunRoad(bool zvp, uint32_t fps, uint32_t audioRate, double seconds)
{
    RoadFigures r;
    testsvc::ServiceConfig cfg;
    cfg.gen = zvp ? testsvc::Generation::ZVP : testsvc::Generation::QRX;
    cfg.roles = testsvc::kRoleAll;
    cfg.channel.bropt = 0x2000;  // viewers reassemble chunks, as the broadcaster sends them
    testsvc::CTestService svc(cfg);
    if (svc.Start() != 0) {
        r.error = "test service did not start";
        return r;
    }
    char dir[] = "/tmp/zqrx-roadbench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        r.error = "no temporary directory";
        return r;
    }
    const std::string castOut = std::string(dir) + "/cast.txt", viewOut = std::string(dir) + "/view.txt";
    const std::string port = std::to_string(svc.Port()), gen = zvp ? "zvp" : "qrx";
    // The broadcaster outlasts the viewer so the viewer's whole window is fed.
    Program cast({ZQRX_STANDIN_PATH, "broadcast", "--gen", gen, "--host", svc.Host(), "--port", port, "--seconds",
                  std::to_string(seconds + 3), "--fps", std::to_string(fps), "--audio-rate",
                  std::to_string(audioRate), "--chunked"},
                 castOut);
    long long channel = -1;
    for (int i = 0; i < 500 && channel <= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        channel = Figure(ReadAll(castOut), "channel");
    }
    if (channel <= 0) {
        r.error = "no channel id from the broadcaster: " + ReadAll(castOut);
    } else {
        Program view({ZQRX_STANDIN_PATH, "view", "--gen", gen, "--host", svc.Host(), "--port", port, "--seconds",
                      std::to_string(seconds), "--playout-s", "0", "--channel", std::to_string(channel)},
                     viewOut);
        view.Wait(kWaitMs);
        cast.Wait(kWaitMs);
        const std::string v = ReadAll(viewOut);
        r.units = Figure(v, "received");
        r.bytes = Figure(v, "bytes");
        r.p50 = Figure(v, "latency_p50_us");
        r.p99 = Figure(v, "latency_p99_us");
        r.gaps = Figure(v, "gaps");
        r.duplicates = Figure(v, "duplicates");
        r.corrupt = Figure(v, "corrupt");
        r.refused = Figure(ReadAll(castOut), "refused");
        if (r.units < 0) r.error = "no figures from the viewer: " + v;
    }
    svc.Stop();
    std::remove(castOut.c_str());
    std::remove(viewOut.c_str());
    rmdir(dir);
    return r;
}

void BM_StandInRoad(benchmark::State& state)
{
    const bool zvp = state.range(0) != 0;
    const auto fps = static_cast<uint32_t>(state.range(1));
    const auto audioRate = static_cast<uint32_t>(state.range(2));
    RoadFigures road;
    RawFigures raw;
    for (auto _ : state) {
        road = RunRoad(zvp, fps, audioRate, kSeconds);
        if (!road.error.empty()) {
            state.SkipWithError(road.error.c_str());
            return;
        }
        raw = RawFigures{};
        if (!RunRaw(fps, audioRate, kSeconds, &raw)) {
            state.SkipWithError("raw relay sockets");
            return;
        }
        state.SetIterationTime(kSeconds);
    }
    const double roadUnits = static_cast<double>(road.units) / kSeconds;
    const double roadBytes = static_cast<double>(road.bytes) / kSeconds;
    const double rawUnits = static_cast<double>(raw.units) / kSeconds;
    const double rawBytes = static_cast<double>(raw.bytes) / kSeconds;
    state.counters["road_units/s"] = roadUnits;
    state.counters["road_MB/s"] = roadBytes / 1e6;
    state.counters["raw_units/s"] = rawUnits;
    state.counters["raw_MB/s"] = rawBytes / 1e6;
    state.counters["ratio_units"] = rawUnits > 0 ? roadUnits / rawUnits : 0;
    state.counters["ratio_bytes"] = rawBytes > 0 ? roadBytes / rawBytes : 0;
    state.counters["road_p50_ms"] = static_cast<double>(road.p50) / 1e3;
    state.counters["road_p99_ms"] = static_cast<double>(road.p99) / 1e3;
    state.counters["raw_p50_ms"] = static_cast<double>(Percentile(raw.latencies, 50)) / 1e3;
    state.counters["raw_p99_ms"] = static_cast<double>(Percentile(raw.latencies, 99)) / 1e3;
    state.counters["road_gaps"] = static_cast<double>(road.gaps);
    state.counters["road_dups"] = static_cast<double>(road.duplicates);
    state.counters["road_corrupt"] = static_cast<double>(road.corrupt);
    state.counters["cast_refused"] = static_cast<double>(road.refused);
    state.counters["raw_corrupt"] = static_cast<double>(raw.corrupt);
}
BENCHMARK(BM_StandInRoad)
    ->ArgNames({"zvp", "fps", "audio"})
    ->Args({0, 30, 43})
    ->Args({0, 300, 430})
    ->Args({0, 3000, 4300})
    ->Args({0, 30000, 43000})
    ->Args({1, 30, 43})
    ->Args({1, 300, 430})
    ->Args({1, 3000, 4300})
    ->Args({1, 30000, 43000})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

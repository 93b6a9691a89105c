// A node relaying to its children (QRX), each figure beside a minimal relay
// of the same traffic in the same run:
//
// BM_RelayCpu*: K real child links (K = 1, 4, 16), every child taking all 4
// sub-streams, each drained by a peer client on its own thread; units are fed
// through BroadcastData as fast as the links take them (the feeder waits
// while a link holds more than a small window). Counters: process CPU seconds
// per Gbit delivered to the children (cpu_s_per_gbit), the share of it
// spent by the readers and by the feeding thread, and the process's context
// switches per unit delivered to a child (a wake-up per unit shows there).
// The minimal relay is one thread that reads each unit from a socketpair and
// writes it with a plain send to K loopback TCP sockets, read by the same
// readers; its third argument sets TCP_NODELAY on those sockets as the
// node's child links have it (1) or leaves Nagle on (0), which at this
// saturation merges small units into larger segments but holds a lone unit
// back until the child's acknowledgement of the one before.
//
// BM_HopLatency*: each unit stamped (steady clock, in its payload) when it
// enters BroadcastData (or the relay's socketpair); the readers take the
// difference on arrival. 2000 units/s, 1400 bytes, K = 4; p50_us, p99_us;
// the minimal relay with Nagle left on (0) and with TCP_NODELAY (1).
//
// BM_ChildLinkMemory: VmRSS before and after bringing up 200 granted,
// serving, idle child links (their peer clients connected, the fill sent),
// per link, beside the aim of 1.2 MiB.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ChildsBenchRig.h"
#include "TestSvcWire.h"

namespace {

using childsbench::Client;
using childsbench::kLiveSeq;
using childsbench::kSubStreams;
using childsbench::MakeUnit;
using childsbench::Unit;
using Clock = std::chrono::steady_clock;
namespace wire = testsvc::wire;

constexpr uint32_t kAllStreams = (1u << kSubStreams) - 1;
constexpr int64_t kChid = 1;
// Units a link may hold before the feeder waits for it.
constexpr size_t kLinkWindow = 128;

double CpuSeconds(clockid_t id)
{
    timespec ts{};
    ::clock_gettime(id, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A field of /proc/self/status in its own unit (kB for VmRSS), or -1.
int64_t StatusField(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::stoll(line.substr(n + 1));
    return -1;
}

// Where a unit's payload starts in its record bytes.
size_t PayloadOffset() { return wire::RecordOverhead(testsvc::Generation::QRX) - 4; }

// One reader thread per client: counts the live units (and their record
// bytes) that arrive, optionally the stamp-to-arrival time of each.
class Readers {
public:
    Readers(const std::vector<Client*>& clients, bool latency) : latency_(latency), slots_(clients.size())
    {
        for (size_t i = 0; i < clients.size(); ++i) slots_[i].client = clients[i];
        for (Slot& s : slots_) s.thread = std::thread([this, &s] { Run(s); });
    }
    ~Readers() { Stop(); }
    void Stop()
    {
        stop_ = true;
        for (Slot& s : slots_)
            if (s.thread.joinable()) s.thread.join();
    }
    // Waits (bounded) until every reader has `units` live units.
    bool WaitAll(int64_t units, std::chrono::seconds limit)
    {
        const auto until = Clock::now() + limit;
        for (Slot& s : slots_)
            while (s.units.load(std::memory_order_acquire) < units) {
                if (Clock::now() > until) return false;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        return true;
    }
    int64_t Bytes() const
    {
        int64_t b = 0;
        for (const Slot& s : slots_) b += s.bytes.load();
        return b;
    }
    // After Stop.
    double CpuSeconds() const
    {
        double c = 0;
        for (const Slot& s : slots_) c += s.cpu;
        return c;
    }
    std::vector<double> LatenciesUs() const
    {
        std::vector<double> all;
        for (const Slot& s : slots_) all.insert(all.end(), s.latUs.begin(), s.latUs.end());
        return all;
    }

private:
    struct Slot {
        Client* client = nullptr;
        std::atomic<int64_t> units{0};
        std::atomic<int64_t> bytes{0};
        std::vector<double> latUs;
        double cpu = 0;
        std::thread thread;
    };
    void Run(Slot& s)
    {
        const double cpu0 = ::CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        while (!stop_.load()) {
            Client::Message m;
            const auto r = s.client->ReadNext(&m, 100);
            if (r == Client::kClosed || r == Client::kFailed) break;
            if (r != Client::kOk || !m.media || m.unit.seq < kLiveSeq) continue;
            if (latency_ && m.unit.payload.size() >= sizeof(int64_t)) {
                int64_t stamp = 0;
                std::memcpy(&stamp, m.unit.payload.data(), sizeof(stamp));
                s.latUs.push_back(double(NowNs() - stamp) * 1e-3);
            }
            s.bytes.fetch_add(int64_t(m.body.size()));
            s.units.fetch_add(1, std::memory_order_release);
        }
        s.cpu = ::CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    }

    const bool latency_;
    std::atomic<bool> stop_{false};
    std::vector<Slot> slots_;
};

// Writes all n bytes; waits are bounded by the socket's send time-out and
// give up after `limit` in total.
bool SendAll(int fd, const unsigned char* p, size_t n, const std::atomic<bool>* stop = nullptr)
{
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && Clock::now() < until &&
            (stop == nullptr || !stop->load()))
            continue;
        return false;
    }
    return true;
}

// Reads exactly n bytes; false at the end, on an error or when stopped.
bool RecvAll(int fd, unsigned char* p, size_t n, const std::atomic<bool>& stop)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r > 0) {
            p += r;
            n -= size_t(r);
            continue;
        }
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && !stop.load()) continue;
        return false;
    }
    return true;
}

void SetTimeouts(int fd)
{
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// The minimal relay: one thread reading framed units from a socketpair and
// sending each to K loopback TCP connections (accepted from peer clients).
class MinimalRelay {
public:
    ~MinimalRelay() { Stop(); }
    bool Start(int k, bool noDelay = false)
    {
        uint16_t port = 0;
        lfd_ = testsupport::ListenLoopback(&port, 128);
        if (lfd_ < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp_) != 0) return false;
        SetTimeouts(sp_[0]);
        SetTimeouts(sp_[1]);
        for (int i = 0; i < k; ++i) {
            auto c = std::make_unique<Client>(testsvc::Generation::QRX, kChid);
            pollfd p{lfd_, POLLIN, 0};
            if (!c->Connect("127.0.0.1", port) || ::poll(&p, 1, 3000) != 1) return false;
            const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return false;
            SetTimeouts(fd);
            const int on = 1;
            if (noDelay && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return false;
            outs_.push_back(fd);
            clients_.push_back(std::move(c));
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    // The feeding end of the socketpair.
    int FeedFd() const { return sp_[0]; }
    std::vector<Client*> Clients() const
    {
        std::vector<Client*> out;
        for (const auto& c : clients_) out.push_back(c.get());
        return out;
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : outs_) ::close(fd);
        outs_.clear();
        for (int& fd : sp_)
            if (fd >= 0) ::close(std::exchange(fd, -1));
        if (lfd_ >= 0) ::close(std::exchange(lfd_, -1));
    }

private:
    void Run()
    {
        const size_t hs = wire::HeaderSize(testsvc::Generation::QRX);
        std::vector<unsigned char> buf(hs + wire::kQrxBodyLimit);
        while (RecvAll(sp_[1], buf.data(), hs, stop_)) {
            const wire::Header h = wire::DecodeHeader(testsvc::Generation::QRX, buf.data());
            if (h.length > wire::kQrxBodyLimit || !RecvAll(sp_[1], buf.data() + hs, h.length, stop_)) break;
            for (int fd : outs_)
                if (!SendAll(fd, buf.data(), hs + h.length, &stop_)) return;
        }
    }

    int lfd_ = -1;
    int sp_[2] = {-1, -1};
    std::vector<int> outs_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A unit framed as the link sends it: header and record.
std::vector<unsigned char> Framed(const Unit& u)
{
    const size_t hs = wire::HeaderSize(testsvc::Generation::QRX);
    std::vector<unsigned char> out(hs + u.GetUnit()->size);
    wire::Header h;
    h.version = wire::kQrxVersion;
    h.type = testsvc::msg::kVideoData;
    h.chid = kChid;
    h.length = u.GetUnit()->size;
    wire::EncodeHeader(testsvc::Generation::QRX, h, out.data());
    std::memcpy(out.data() + hs, u.GetUnit()->data, u.GetUnit()->size);
    return out;
}

// The 4-unit cycle (one unit per sub-stream) the benchmarks feed.
std::vector<std::unique_ptr<Unit>> Cycle(uint32_t payload)
{
    std::vector<std::unique_ptr<Unit>> cycle;
    for (int s = 0; s < kSubStreams; ++s) cycle.emplace_back(MakeUnit(kLiveSeq + s, payload));
    return cycle;
}

bool RecordLayoutKnown(const Unit& u, uint32_t payload)
{
    return u.GetUnit()->size == payload + wire::RecordOverhead(testsvc::Generation::QRX);
}

int64_t UnitsFor(uint32_t payload) { return payload <= 1400 ? 20000 : 4000; }

// Context switches of every thread of the process so far.
int64_t ContextSwitches()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return int64_t(ru.ru_nvcsw) + int64_t(ru.ru_nivcsw);
}

struct CpuFigures {
    double cpu0 = 0, feed0 = 0;
    int64_t switches0 = 0;
    Clock::time_point t0;
    void Begin()
    {
        cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        feed0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        switches0 = ContextSwitches();
        t0 = Clock::now();
    }
    // Process and feeding-thread CPU, context switches, wall time since Begin.
    double cpu = 0, feed = 0, wall = 0;
    int64_t switches = 0;
    void End()
    {
        cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        feed = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - feed0;
        switches = ContextSwitches() - switches0;
        wall = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // childUnits: units delivered, summed over the children.
    void Report(benchmark::State& state, int64_t bytes, double readersCpu, int64_t childUnits) const
    {
        const double gbit = double(bytes) * 8 / 1e9;
        // Where a wake-up per unit would show (readers' switches included).
        state.counters["ctxsw_per_child_unit"] = childUnits > 0 ? double(switches) / double(childUnits) : 0;
        state.counters["cpu_s_per_gbit"] = cpu / gbit;
        state.counters["readers_cpu_s_per_gbit"] = readersCpu / gbit;
        // What the relaying side (feeder and node) spent, readers left out.
        state.counters["node_cpu_s_per_gbit"] = (cpu - readersCpu) / gbit;
        state.counters["feeder_cpu_s_per_gbit"] = feed / gbit;
        state.counters["gbit_per_s"] = gbit / wall;
    }
};

// Brings up k children taking every sub-stream and lists their clients;
// false (the benchmark skipped) when they were not served.
bool ServeAll(benchmark::State& state, childsbench::RealChildren& rig, int k, uint32_t payload,
              std::vector<Client*>& clients)
{
    if (!rig.Start(k, payload, [](int) { return kAllStreams; })) {
        state.SkipWithError("children not served");
        return false;
    }
    for (auto& c : rig.Clients()) clients.push_back(c.get());
    return true;
}

// Arguments: children, payload bytes.
void BM_RelayCpuEngine(benchmark::State& state)
{
    const int k = int(state.range(0));
    const uint32_t payload = uint32_t(state.range(1));
    const int64_t units = UnitsFor(payload);
    childsbench::RealChildren rig;
    std::vector<Client*> clients;
    if (!ServeAll(state, rig, k, payload, clients)) return;
    Readers readers(clients, false);
    auto& coll = rig.Collection();
    // Released before the collection stops: it must hold the last reference.
    auto links = coll.GetChildren();
    const auto cycle = Cycle(payload);
    CpuFigures f;
    bool ok = true;
    for (auto _ : state) {
        f.Begin();
        for (int64_t n = 0; n < units; ++n) {
            if (n % 16 == 0)
                for (const auto& l : links)
                    while (l->GetQueuedUnits() > kLinkWindow && l->GetState() == childs::kStateServing)
                        std::this_thread::sleep_for(std::chrono::microseconds(20));
            coll.BroadcastData(*cycle[size_t(n % kSubStreams)]);
        }
        ok = readers.WaitAll(units, std::chrono::seconds(20));
        f.End();
    }
    links.clear();
    readers.Stop();
    rig.Stop();
    if (!ok) {
        state.SkipWithError("not every unit reached every child");
        return;
    }
    f.Report(state, readers.Bytes(), readers.CpuSeconds(), units * k);
}

// Arguments: children, payload bytes, TCP_NODELAY.
void BM_RelayCpuMinimal(benchmark::State& state)
{
    const int k = int(state.range(0));
    const uint32_t payload = uint32_t(state.range(1));
    const int64_t units = UnitsFor(payload);
    MinimalRelay relay;
    if (!relay.Start(k, state.range(2) != 0)) {
        state.SkipWithError("relay not started");
        return;
    }
    Readers readers(relay.Clients(), false);
    std::vector<std::vector<unsigned char>> framed;
    for (const auto& u : Cycle(payload)) framed.push_back(Framed(*u));
    CpuFigures f;
    bool ok = true;
    for (auto _ : state) {
        f.Begin();
        for (int64_t n = 0; n < units && ok; ++n) {
            const auto& m = framed[size_t(n % kSubStreams)];
            ok = SendAll(relay.FeedFd(), m.data(), m.size());
        }
        ok = ok && readers.WaitAll(units, std::chrono::seconds(20));
        f.End();
    }
    readers.Stop();
    relay.Stop();
    if (!ok) {
        state.SkipWithError("not every unit reached every reader");
        return;
    }
    f.Report(state, readers.Bytes(), readers.CpuSeconds(), units * k);
}

constexpr int kLatencyChildren = 4;
constexpr uint32_t kLatencyPayload = 1400;
constexpr int64_t kLatencyUnits = 2000;
constexpr auto kLatencyGap = std::chrono::microseconds(500);  // 2000 units/s

void ReportLatency(benchmark::State& state, std::vector<double> us)
{
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["samples"] = double(us.size());
}

void BM_HopLatencyEngine(benchmark::State& state)
{
    childsbench::RealChildren rig;
    std::vector<Client*> clients;
    if (!ServeAll(state, rig, kLatencyChildren, kLatencyPayload, clients)) return;
    Readers readers(clients, true);
    auto& coll = rig.Collection();
    const auto cycle = Cycle(kLatencyPayload);
    if (!RecordLayoutKnown(*cycle[0], kLatencyPayload)) {
        state.SkipWithError("unexpected record layout");
        return;
    }
    bool ok = true;
    // Where a delay could come from: the call itself, or a link's idle wait
    // that ran to its time-out (a wake-up lost).
    std::vector<double> callUs;
    auto links = coll.GetChildren();  // released before the collection stops
    uint64_t idle0 = 0, idle1 = 0;
    for (const auto& l : links) idle0 += l->GetIdleTimeouts();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int64_t n = 0; n < kLatencyUnits; ++n) {
            std::this_thread::sleep_until(t0 + n * kLatencyGap);
            Unit& u = *cycle[size_t(n % kSubStreams)];
            const int64_t stamp = NowNs();
            std::memcpy(u.GetUnit()->data + PayloadOffset(), &stamp, sizeof(stamp));
            coll.BroadcastData(u);
            callUs.push_back(double(NowNs() - stamp) * 1e-3);
        }
        ok = readers.WaitAll(kLatencyUnits, std::chrono::seconds(10));
    }
    for (const auto& l : links) idle1 += l->GetIdleTimeouts();
    links.clear();
    readers.Stop();
    rig.Stop();
    if (!ok) {
        state.SkipWithError("not every unit reached every child");
        return;
    }
    ReportLatency(state, readers.LatenciesUs());
    std::sort(callUs.begin(), callUs.end());
    state.counters["call_p99_us"] = callUs.empty() ? 0 : callUs[callUs.size() * 99 / 100];
    state.counters["idle_timeouts"] = double(idle1 - idle0);
}

// Argument: TCP_NODELAY.
void BM_HopLatencyMinimal(benchmark::State& state)
{
    MinimalRelay relay;
    if (!relay.Start(kLatencyChildren, state.range(0) != 0)) {
        state.SkipWithError("relay not started");
        return;
    }
    Readers readers(relay.Clients(), true);
    const auto cycle = Cycle(kLatencyPayload);
    if (!RecordLayoutKnown(*cycle[0], kLatencyPayload)) {
        state.SkipWithError("unexpected record layout");
        return;
    }
    std::vector<std::vector<unsigned char>> framed;
    for (const auto& u : cycle) framed.push_back(Framed(*u));
    const size_t at = wire::HeaderSize(testsvc::Generation::QRX) + PayloadOffset();
    bool ok = true;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int64_t n = 0; n < kLatencyUnits && ok; ++n) {
            std::this_thread::sleep_until(t0 + n * kLatencyGap);
            auto& m = framed[size_t(n % kSubStreams)];
            const int64_t stamp = NowNs();
            std::memcpy(m.data() + at, &stamp, sizeof(stamp));
            ok = SendAll(relay.FeedFd(), m.data(), m.size());
        }
        ok = ok && readers.WaitAll(kLatencyUnits, std::chrono::seconds(10));
    }
    readers.Stop();
    relay.Stop();
    if (!ok) {
        state.SkipWithError("not every unit reached every reader");
        return;
    }
    ReportLatency(state, readers.LatenciesUs());
}

void BM_ChildLinkMemory(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        childsbench::RealChildren rig;
        if (!rig.Prepare(kLatencyPayload)) {
            state.SkipWithError("no listener");
            return;
        }
        const int64_t rss0 = StatusField("VmRSS");
        const int64_t threads0 = StatusField("Threads");
        if (!rig.AddChildren(n, [](int) { return kAllStreams; })) {
            state.SkipWithError("children not served");
            return;
        }
        // Idle after the fill: nothing pending, nothing queued.
        const auto until = Clock::now() + std::chrono::seconds(5);
        for (const auto& l : rig.Collection().GetChildren())
            while ((l->IsFillPending() || l->GetQueuedUnits() != 0) && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int64_t rss1 = StatusField("VmRSS");
        const int64_t threads1 = StatusField("Threads");
        state.counters["kib_per_link"] = double(rss1 - rss0) / n;
        state.counters["aim_kib"] = 1228.8;
        state.counters["threads_per_link"] = double(threads1 - threads0) / n;
        state.counters["links"] = n;
    }
}

void CpuArgs(benchmark::internal::Benchmark* b)
{
    for (int64_t payload : {1400, 16384})
        for (int64_t k : {1, 4, 16}) b->Args({k, payload});
}
void MinimalCpuArgs(benchmark::internal::Benchmark* b)
{
    for (int64_t noDelay : {0, 1})
        for (int64_t payload : {1400, 16384})
            for (int64_t k : {1, 4, 16}) b->Args({k, payload, noDelay});
}

BENCHMARK(BM_RelayCpuEngine)->Apply(CpuArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayCpuMinimal)->Apply(MinimalCpuArgs)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HopLatencyEngine)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HopLatencyMinimal)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChildLinkMemory)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

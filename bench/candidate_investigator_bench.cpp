// One investigator cycle (arm under the pool's lock, poll, handle) with 45
// candidates armed, against a bare poll over the same 45 descriptors and the
// same reads, in the same run. Each candidate is in the middle of a long
// QRX INFO_RES body; before every iteration (outside the timing) its peer
// writes one byte, so every descriptor is ready and both loops read one byte
// from each. The engine clock stands still meanwhile (no time-outs).
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "../tests/engine/core/overlay/FakeCandidateHost.h"
#include "CQRXPeerCandidate.h"
#include "core/overlay/TCandidateInvestigator.h"
#include "core/services/CEngineClock.h"

namespace {

using G = QRXGeneration;
constexpr int64_t kChannel = 99;
constexpr int kCandidates = 45;
constexpr uint32_t kBody = 120000;

using Host = FakeCandidateHost<G>;

class Set : public TCandidateSet<G> {
public:
    explicit Set(Host& h) : host_(h) {}
    void ForEachCandidate(const Visitor& fn) override
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& c : list) fn(c);
    }
    bool IsPoolStopped() override { return false; }
    TCandidateHost<G>& GetCandidateHost() override { return host_; }
    std::vector<std::shared_ptr<TPeerCandidate<G>>> list;

private:
    Host& host_;
    std::mutex lock_;
};

// The engine clock held still, so that no armed step reaches its time-out
// however long the run takes.
uint64_t StillClock() { return 1'000'000; }

struct Rig {
    Rig()
    {
        CEngineClock::SetForTest(&StillClock);
        host.channel.chid = kChannel;
    }
    Host host;
    Set set{host};
    TCandidateInvestigator<G> inv{set};
    std::vector<int> peers;  // the candidates' far ends
    int lfd = -1;

    bool Open()
    {
        lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(lfd, 64) != 0 ||
            ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        for (int i = 0; i < kCandidates; ++i) {
            MsgPeerRecord r;
            r.ipv4 = "127.0.0.1";
            r.port = ntohs(a.sin_port);
            r.chid = kChannel;
            r.peerId = 100 + i;
            set.list.push_back(std::make_shared<CQRXPeerCandidate>(r, host));
        }
        // Connect, send the requests, answer each with a header of a long body.
        for (int i = 0; i < 20 && peers.size() < kCandidates; ++i) {
            inv.RunCycle();
            pollfd p{lfd, POLLIN, 0};
            while (::poll(&p, 1, 0) == 1) peers.push_back(::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC));
        }
        if (peers.size() != kCandidates) return false;
        for (int i = 0; i < 20; ++i) inv.RunCycle();
        unsigned char hdr[20] = {0x40, 0, 0, 0x59};
        for (int k = 0; k < 8; ++k) hdr[8 + k] = static_cast<unsigned char>(static_cast<uint64_t>(kChannel) >> (56 - 8 * k));
        for (int k = 0; k < 4; ++k) hdr[16 + k] = static_cast<unsigned char>(kBody >> (24 - 8 * k));
        for (int fd : peers) {
            unsigned char sink[256];
            while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
            if (::send(fd, hdr, sizeof hdr, MSG_NOSIGNAL) != sizeof hdr) return false;
        }
        for (int i = 0; i < 20; ++i) {
            inv.RunCycle();
            int inBody = 0;
            for (auto& c : set.list) inBody += c->GetProbeState() == peercand::kRecvBody ? 1 : 0;
            if (inBody == kCandidates) return true;
        }
        return false;
    }
    void Feed()
    {
        const unsigned char b = 0xFF;
        for (int fd : peers) (void)::send(fd, &b, 1, MSG_NOSIGNAL);
    }
    ~Rig()
    {
        inv.Stop();
        set.list.clear();
        for (int fd : peers) ::close(fd);
        if (lfd >= 0) ::close(lfd);
        CEngineClock::SetForTest(nullptr);
    }
};

void BM_InvestigatorCycle45(benchmark::State& state)
{
    Rig rig;
    if (!rig.Open()) {
        state.SkipWithError("could not bring 45 candidates into the body state");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        rig.Feed();
        state.ResumeTiming();
        benchmark::DoNotOptimize(rig.inv.RunCycle());
    }
}
BENCHMARK(BM_InvestigatorCycle45)->Iterations(20000);

void BM_BarePoll45(benchmark::State& state)
{
    Rig rig;
    if (!rig.Open()) {
        state.SkipWithError("could not bring 45 candidates into the body state");
        return;
    }
    std::vector<pollfd> fds;
    for (auto& c : rig.set.list) fds.push_back(pollfd{c->GetSocket().GetSocket(), POLLIN, 0});
    unsigned char buf[1];
    for (auto _ : state) {
        state.PauseTiming();
        rig.Feed();
        state.ResumeTiming();
        for (auto& p : fds) p.revents = 0;
        benchmark::DoNotOptimize(::poll(fds.data(), fds.size(), 100));
        for (auto& p : fds)
            if (p.revents & POLLIN) benchmark::DoNotOptimize(::recv(p.fd, buf, 1, MSG_DONTWAIT));
    }
}
BENCHMARK(BM_BarePoll45)->Iterations(20000);

}  // namespace

// ondriva-headless's start: the time from exec to its control port accepting
// a connection, with the service's hosts (parameters, version document, web
// log, appcast feed) on loopback stand-ins that answer at once, and with
// stand-ins that accept and never answer (each download then waits for its
// time-out). Each iteration starts a fresh agent and ends it with SIGTERM.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "agent/browser/BrowserRig.h"

namespace {

// A loopback listener: answering, it serves 404 to every request; silent, it
// leaves the connections in its backlog.
class StandIn {
public:
    // port_ is set only once the socket is bound and listening, so Port() returning 0 means the
    // set-up failed. Binding without a port lets the system choose one, which getsockname reads
    // back. The thread starts last, when fd_ is ready for it.
    explicit StandIn(bool answer)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 128) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        if (answer) worker_ = std::thread([this] { Serve(); });
    }
    ~StandIn()
    {
        // The thread is joined before fd_ is closed, since Serve polls that descriptor. It notices
        // stop_ after at most a 100 ms poll, or after the connection in hand.
        stop_ = true;
        if (worker_.joinable()) worker_.join();
        if (fd_ >= 0) close(fd_);
    }
    uint16_t Port() const { return port_; }

private:
    void Serve()
    {
        static const char kReply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[4096];
            pollfd r{c, POLLIN, 0};
            // A single read is enough because the reply does not depend on the request; a client
            // that sends nothing is answered after one second. The length sent leaves out the
            // literal's terminating null.
            if (poll(&r, 1, 1000) > 0) (void)!read(c, buf, sizeof buf);
            (void)!send(c, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
            close(c);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// Makes one connection and closes it without sending anything, so a completed connect alone counts
// as up.
bool Accepts(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return up;
}

void StartUp(benchmark::State& state, bool answer)
{
    StandIn standIn(answer);
    char dir[] = "/tmp/ondriva-startup-bench-XXXXXX";
    if (standIn.Port() == 0 || mkdtemp(dir) == nullptr) {
        state.SkipWithError("no stand-in or temporary directory");
        return;
    }
    const std::string root = dir;
    const std::string host = "127.0.0.1:" + std::to_string(standIn.Port());
    std::ofstream(root + "/settings") << "host.production=" << host << "\nparam_timeout_s=2\n"
                                      << "download_host=" << host << "\nappcast_host=" << host << "\n"
                                      << "weblog_click_host=" << host << "\nweblog_stats_host=" << host << "\n";
    setenv("HOME", root.c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        setenv(v, root.c_str(), 1);
    setenv("ONDRIVA_SETTINGS", (root + "/settings").c_str(), 1);
    for (auto _ : state) {
        const uint16_t port = browsertest::FreePort("127.0.0.1");
        const std::string text = "loglevel=0&a_port=" + std::to_string(port);
        // The port is chosen before the clock starts, so only the launch and the wait are timed.
        const auto start = std::chrono::steady_clock::now();
        browsertest::Process agent({AGENT_PROGRAM_PATH, text}, root + "/agent.out", root + "/agent.err");
        bool up = false;
        // Ends when the port accepts, the process failed to start, or 30 seconds have passed. The
        // 500 microsecond pause limits the resolution: an agent ready just after a failed try is
        // seen about that much late.
        while (agent.Started() && !(up = Accepts(port)) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        // Taken before SIGTERM, so the shutdown is not part of the result.
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        agent.Signal(SIGTERM);
        if (agent.Wait(10000) < 0) agent.Kill();
        // Checked only after the agent has been ended, so a failed start is cleaned up before the
        // loop breaks.
        if (!up) {
            state.SkipWithError("the control port did not answer");
            break;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

void BM_StartUpStandInsAnswering(benchmark::State& state) { StartUp(state, true); }
void BM_StartUpStandInsSilent(benchmark::State& state) { StartUp(state, false); }

// The iteration counts are fixed, so the library does not repeat runs to reach a minimum time; the
// silent case, slowed by time-outs, gets 3 instead of 10.
BENCHMARK(BM_StartUpStandInsAnswering)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StartUpStandInsSilent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

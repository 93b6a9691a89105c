// Two network namespaces joined by a veth pair, made and removed by the test
// itself: a gateway side (gw-lan 10.77.0.1, plus a WAN veth pair of its own)
// and a client side (cli-lan 10.77.0.2). Every UPnP packet of the tests stays
// inside them; nothing is ever searched for in the namespace the tests run in.
// Needs root and the ip program; miniupnpd and nft for the real daemon.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CUPnPWrapper.h"
#include "support/ChildProcess.h"

extern char** environ;

namespace upnptest {

constexpr const char* kGwAddr = "10.77.0.1";
constexpr const char* kCliAddr = "10.77.0.2";
constexpr const char* kCliIf = "cli-lan";
constexpr int kDaemonPort = 5000;

inline bool IsExecutable(const char* path)
{
    return access(path, X_OK) == 0;
}

// Runs argv without a shell; the exit status, or -1. The program's output
// goes to *output (bounded) or is dropped.
inline int Run(const std::vector<std::string>& argv, std::string* output = nullptr)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0) {
        if (text.size() < (1u << 20))
            text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    if (output != nullptr)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Moves the calling thread into the named network namespace.
inline bool EnterNetns(const std::string& ns)
{
    int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

// Runs fn on a thread of its own inside the namespace and waits for it.
// false when the thread could not enter the namespace (fn did not run).
inline bool RunIn(const std::string& ns, const std::function<void()>& fn)
{
    bool entered = false;
    std::thread t([&] {
        entered = EnterNetns(ns);
        if (entered)
            fn();
    });
    t.join();
    return entered;
}

// Runs fn in a forked child process inside the namespace (a second engine
// process) and returns what it produced; false when the child failed.
inline bool RunInChild(const std::string& ns, const std::function<std::string()>& fn, std::string* result)
{
    return testsupport::RunInChildProcess(fn, result, [&] { return EnterNetns(ns); });
}

// The UPnP wrapper's settings for a process on the client side: its own
// port-map table keys, discovery on the client's interface.
inline CUPnPWrapper::Settings ClientWrapperSettings(const std::string& mutexName, const std::string& tableName)
{
    CUPnPWrapper::Settings s;
    s.portMap.mutexName = mutexName;
    s.portMap.tableName = tableName;
    s.multicastIf = kCliIf;
    s.discoverDelayMs = 300;
    return s;
}

class TestNet {
public:
    TestNet()
    {
        static std::atomic<int> counter{0};
        std::string id = std::to_string(getpid()) + "-" + std::to_string(counter++);
        gw = "zq-upnp-gw-" + id;
        cli = "zq-upnp-cli-" + id;
    }
    ~TestNet() { Destroy(); }
    TestNet(const TestNet&) = delete;
    TestNet& operator=(const TestNet&) = delete;

    // Empty when the namespaces stand; otherwise why the test cannot run.
    std::string Create()
    {
        if (geteuid() != 0)
            return "needs root to create network namespaces";
        if (!IsExecutable("/usr/sbin/ip") && !IsExecutable("/sbin/ip") && !IsExecutable("/usr/bin/ip"))
            return "the ip program (iproute2) is missing";
        if (Run({"ip", "netns", "add", gw}) != 0)
            return "cannot create a network namespace (ip netns add failed)";
        created_ = true;
        if (Run({"ip", "netns", "add", cli}) != 0)
            return "cannot create a second network namespace";
        const std::vector<std::vector<std::string>> steps = {
            {"ip", "link", "add", "gw-lan", "netns", gw, "type", "veth", "peer", "name", kCliIf, "netns", cli},
            {"ip", "link", "add", "wan0", "netns", gw, "type", "veth", "peer", "name", "wanp", "netns", gw},
            {"ip", "-n", gw, "addr", "add", std::string(kGwAddr) + "/24", "dev", "gw-lan"},
            {"ip", "-n", gw, "addr", "add", "10.78.0.1/24", "dev", "wan0"},
            {"ip", "-n", cli, "addr", "add", std::string(kCliAddr) + "/24", "dev", kCliIf},
            {"ip", "-n", gw, "link", "set", "lo", "up"},
            {"ip", "-n", cli, "link", "set", "lo", "up"},
            {"ip", "-n", gw, "link", "set", "gw-lan", "up"},
            {"ip", "-n", gw, "link", "set", "wan0", "up"},
            {"ip", "-n", gw, "link", "set", "wanp", "up"},
            {"ip", "-n", cli, "link", "set", kCliIf, "up"},
        };
        for (const auto& step : steps) {
            std::string out;
            if (Run(step, &out) != 0)
                return "network set-up failed: " + Join(step) + ": " + out;
        }
        return "";
    }

    // Create, then StartMiniupnpd: empty when the daemon answers; otherwise
    // why not ("network set-up failed..." is a fault, anything else a skip).
    std::string CreateWithDaemon()
    {
        std::string why = Create();
        return why.empty() ? StartMiniupnpd() : why;
    }

    // Empty when miniupnpd answers on the gateway side; otherwise why not.
    std::string StartMiniupnpd()
    {
        if (!IsExecutable("/usr/sbin/miniupnpd"))
            return "miniupnpd is not installed";
        if (!IsExecutable("/usr/sbin/nft"))
            return "nft (nftables) is not installed";
        char pattern[] = "/tmp/zq-upnp-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return "no temporary directory";
        dir_ = pattern;
        std::ofstream(dir_ + "/ruleset.nft") << "table inet filter {\n"
                                                "  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }\n"
                                                "  chain miniupnpd { }\n"
                                                "  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }\n"
                                                "  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }\n"
                                                "  chain prerouting_miniupnpd { }\n"
                                                "  chain postrouting_miniupnpd { }\n"
                                                "}\n";
        // ext_ip is only reported to clients (a private WAN address would make
        // the daemon refuse every mapping); nothing is ever sent to it.
        std::ofstream(dir_ + "/miniupnpd.conf") << "ext_ifname=wan0\n"
                                                   "ext_ip=11.22.33.44\n"
                                                   "listening_ip=gw-lan\n"
                                                   "http_port="
                                                << kDaemonPort
                                                << "\n"
                                                   "enable_natpmp=no\n"
                                                   "enable_upnp=yes\n"
                                                   "secure_mode=yes\n"
                                                   "system_uptime=yes\n"
                                                   "notify_interval=60\n"
                                                   "uuid=3f1c2b9e-0d4a-4c55-9a21-5b0e1d2c3a4f\n"
                                                   "lease_file="
                                                << dir_
                                                << "/upnp.leases\n"
                                                   "allow 1024-65535 10.77.0.0/24 1024-65535\n"
                                                   "deny 0-65535 0.0.0.0/0 0-65535\n";
        std::string out;
        if (Run({"ip", "netns", "exec", gw, "nft", "-f", dir_ + "/ruleset.nft"}, &out) != 0)
            return "nft ruleset failed: " + out;

        int log = open((dir_ + "/miniupnpd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (log >= 0) {
            posix_spawn_file_actions_adddup2(&fa, log, 1);
            posix_spawn_file_actions_adddup2(&fa, log, 2);
        }
        std::vector<std::string> argv = {"ip", "netns", "exec", gw, "/usr/sbin/miniupnpd", "-f",
                                         dir_ + "/miniupnpd.conf", "-d", "-P", dir_ + "/miniupnpd.pid"};
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        int rc = posix_spawnp(&daemon_, args[0], &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (log >= 0)
            close(log);
        if (rc != 0) {
            daemon_ = -1;
            return "cannot start miniupnpd";
        }
        // Ready once its HTTP port accepts a connection from the client side.
        bool ready = false;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        RunIn(cli, [&] {
            while (!ready && std::chrono::steady_clock::now() < deadline) {
                ready = CanConnect(kGwAddr, kDaemonPort);
                if (!ready)
                    usleep(50000);
            }
        });
        if (!ready)
            return "miniupnpd did not come up: " + DaemonLog();
        return "";
    }

    std::string DaemonLog() const
    {
        std::ifstream in(dir_ + "/miniupnpd.log");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

    void StopMiniupnpd()
    {
        if (daemon_ <= 0)
            return;
        kill(daemon_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(daemon_, &status, WNOHANG) == daemon_) {
                daemon_ = -1;
                return;
            }
            usleep(100000);
        }
        kill(daemon_, SIGKILL);
        waitpid(daemon_, &status, 0);
        daemon_ = -1;
    }

    void Destroy()
    {
        StopMiniupnpd();
        if (created_) {
            Run({"ip", "netns", "del", cli});
            Run({"ip", "netns", "del", gw});
            created_ = false;
        }
        if (!dir_.empty()) {
            for (const char* f : {"/ruleset.nft", "/miniupnpd.conf", "/miniupnpd.log", "/miniupnpd.pid", "/upnp.leases"})
                unlink((dir_ + f).c_str());
            rmdir(dir_.c_str());
            dir_.clear();
        }
    }

    // The daemon's mappings as upnpc lists them (no discovery: the daemon's
    // description URL is given), one "proto extPort client intPort desc" a line.
    std::vector<std::string> ListWithUpnpc()
    {
        std::string out;
        std::string url = "http://" + std::string(kGwAddr) + ":" + std::to_string(kDaemonPort) + "/rootDesc.xml";
        Run({"ip", "netns", "exec", cli, "upnpc", "-u", url, "-l"}, &out);
        std::vector<std::string> lines;
        size_t pos = 0;
        while (pos < out.size()) {
            size_t end = out.find('\n', pos);
            if (end == std::string::npos)
                end = out.size();
            std::string line = out.substr(pos, end - pos);
            pos = end + 1;
            // " 0 TCP 12000->10.77.0.2:12000 'ZorvQRX' '' 0"
            char proto[8] = {};
            unsigned ext = 0, intPort = 0;
            char client[64] = {};
            char desc[64] = {};
            int idx = 0;
            if (sscanf(line.c_str(), " %d %7s %u->%63[0-9.]:%u '%63[^']'", &idx, proto, &ext, client, &intPort, desc) == 6)
                lines.push_back(std::string(proto) + " " + std::to_string(ext) + " " + client + " " +
                                std::to_string(intPort) + " " + desc);
        }
        std::sort(lines.begin(), lines.end());
        return lines;
    }

    static bool CanConnect(const char* addr, int port)
    {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return false;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, addr, &sa.sin_addr);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
        close(s);
        return ok;
    }

    std::string gw;
    std::string cli;

private:
    static std::string Join(const std::vector<std::string>& v)
    {
        std::string s;
        for (const std::string& a : v)
            s += (s.empty() ? "" : " ") + a;
        return s;
    }

    bool created_ = false;
    pid_t daemon_ = -1;
    std::string dir_;
};

}  // namespace upnptest

// Tunnels through real proxy programs started on loopback ports: tinyproxy
// (HTTP CONNECT, with and without Basic credentials), microsocks (SOCKS5,
// with and without user/password) and dante (SOCKS4, SOCKS5). Each test skips
// with a message when its program is not installed.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "CMoxProxy.h"
#include "CMoxSocket.h"
#include "LogTestSupport.h"
#include "SockTestUtil.h"

// posix_spawn takes the child's environment as an argument; handing over this one lets the proxy
// inherit ours unchanged.
extern char** environ;

using namespace socktest;

namespace {

// Walks a fixed list of directories instead of PATH, so daemons in the sbin directories are found
// even when the user's PATH leaves those out. The first hit wins, and an empty string means not
// found, which the tests turn into a skip.
std::string FindProgram(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/", "/bin/", "/sbin/"}) {
        std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// Echoes every byte back, on as many connections as come, until destroyed.
class EchoServer {
public:
    // The port is read from the listener, so listener_ has to stay declared before port_. The
    // thread starts in the body, when stop_ is already initialised.
    EchoServer() : listener_(Listen4()), port_(LocalPort(listener_.get())) {
        thread_ = std::thread([this] {
            std::vector<std::thread> conns;
            while (!stop_) {
                Fd c = AcceptOne(listener_.get(), 100);
                // No connection this time: go round and look at stop_ again.
                if (c.get() < 0) continue;
                // release() gives up the descriptor here and the Fd inside the connection's thread
                // takes it over, so just one owner closes it.
                conns.emplace_back([fd = c.release(), this] {
                    Fd conn(fd);
                    char buf[4096];
                    while (!stop_) {
                        pollfd p{conn.get(), POLLIN, 0};
                        // The 100 ms limit lets a silent connection notice stop_; without it the
                        // destructor could wait for ever on a client that stays open.
                        if (poll(&p, 1, 100) <= 0) continue;
                        ssize_t n = recv(conn.get(), buf, sizeof buf, 0);
                        if (n <= 0 || !WriteAll(conn.get(), buf, static_cast<size_t>(n))) break;
                    }
                });
            }
            // The connection threads read stop_ through this, so they have to end before the
            // accept thread does; joining that one thread then covers them too.
            for (auto& t : conns) t.join();
        });
    }
    ~EchoServer() {
        stop_ = true;
        thread_.join();
    }
    unsigned short port() const { return port_; }

private:
    Fd listener_;
    unsigned short port_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A proxy program run in the foreground with its output in a temp dir;
// stopped at the end of the scope.
class ProxyProgram {
public:
    // Starts the program and waits up to 5 s for its port to answer. ready_ stays false when the
    // spawn fails, the program exits early or the time runs out. In the last case pid_ is kept, so
    // the destructor still stops the program.
    ProxyProgram(const logtest::TempDir& dir, const std::vector<std::string>& argv, unsigned short port)
        : logPath_(dir.file("program.out")) {
        std::vector<char*> args;
        // The pointers lead into argv's strings, which outlive the spawn call; posix_spawn wants
        // non-const pointers but does not write through them.
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // File actions run in the order they are added: descriptor 1 must be the file before it is
        // duplicated onto 2, so that both outputs land in one log.
        posix_spawn_file_actions_addopen(&fa, 1, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        // Helpers it forks become our children when it ends, so that we reap them.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Its own process group, so that helpers it forks stop with it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        // args[0] must be a full path, since posix_spawn does not search PATH. With the group set
        // to 0 the child leads a new group numbered like itself, so pid_ also serves as the group
        // id below.
        if (posix_spawn(&pid_, args[0], &fa, &attr, args.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        // Ready once it accepts a connection.
        auto t0 = Clock::now();
        while (pid_ > 0 && MsSince(t0) < 5000) {
            if (Connect4(port).get() >= 0) {
                ready_ = true;
                break;
            }
            int st = 0;
            // The program has ended and is reaped here, so its number may be reused; -1 keeps the
            // destructor from signalling it.
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~ProxyProgram() {
        if (pid_ <= 0) return;
        // A negative pid addresses the whole process group.
        kill(-pid_, SIGTERM);
        // Reap the whole group (the program and the helpers it forked).
        auto t0 = Clock::now();
        while (MsSince(t0) < 2000) {
            // A positive result means one process was reaped and the loop looks at once for the
            // next; 0 means some still run.
            pid_t r = waitpid(-pid_, nullptr, WNOHANG);
            if (r < 0) return;  // none left
            if (r == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Whatever outlasts the 2 s is killed. The waits may block now, as SIGKILL cannot be
        // ignored, and they end when no child of the group is left.
        kill(-pid_, SIGKILL);
        while (waitpid(-pid_, nullptr, 0) > 0) {
        }
    }
    bool ready() const { return ready_; }
    std::string output() const { return logtest::ReadFile(logPath_); }

private:
    std::string logPath_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The stream is closed on return, so the text is in the file before a program is started on it.
void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

// Each test gets a new echo server and temp dir. The proxy programs are locals of the test bodies,
// so they stop before the directory with their files goes away.
class TunnelTest : public ::testing::Test {
protected:
    // The proxy setting belongs to a shared instance; a test that left it set would send later
    // tests' connections to a proxy that has stopped.
    void TearDown() override { CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_NONE, nullptr, 0, nullptr, nullptr); }

    // Connects through the set proxy to the echo server and checks the echo.
    void ExpectEcho(bool ipv6) {
        // The target is an IPv4 address for both values of ipv6; the flag only picks the kind of
        // CMoxSocket. A failed ASSERT leaves this helper, not the calling test.
        CMoxSocket s(ipv6);
        ASSERT_EQ(s.ConnectHost(L"127.0.0.1", echo_.port()), 0u) << "ipv6=" << ipv6;
        const std::string msg = "through the tunnel and back";
        ASSERT_EQ(s.SendData(reinterpret_cast<const unsigned char*>(msg.data()), static_cast<int>(msg.size()), 0), 0u);
        // Asks for exactly the 27 bytes that were sent, so a short read cannot pass the
        // comparison.
        std::string got(msg.size(), '\0');
        ASSERT_EQ(s.RecvData(reinterpret_cast<unsigned char*>(got.data()), static_cast<int>(got.size()), 0), 0u);
        EXPECT_EQ(got, msg);
        s.Close();
    }

    // Hands back the raw result instead of asserting on it, for tests that expect a refusal.
    MoxResult ConnectResult() {
        CMoxSocket s(false);
        MoxResult rc = s.ConnectHost(L"127.0.0.1", echo_.port());
        s.Close();
        return rc;
    }

    EchoServer echo_;
    logtest::TempDir dir_;
};

// auth is the user and the password with a space between, as the BasicAuth line takes them; null
// leaves the line out and the proxy asks for no credentials. The -d option keeps tinyproxy in the
// foreground: a daemon's first process would exit, which ProxyProgram takes as a failed start.
std::unique_ptr<ProxyProgram> StartTinyproxy(const logtest::TempDir& dir, unsigned short port, const char* auth) {
    std::string conf = dir.file("tinyproxy.conf");
    std::string text = "Port " + std::to_string(port) +
                       "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nMaxClients 8\n"
                       "PidFile \"" + dir.file("tinyproxy.pid") + "\"\nLogLevel Info\n";
    if (auth) text += std::string("BasicAuth ") + auth + "\n";
    WriteText(conf, text);
    return std::make_unique<ProxyProgram>(dir, std::vector<std::string>{FindProgram("tinyproxy"), "-d", "-c", conf},
                                          port);
}

}  // namespace

TEST_F(TunnelTest, TinyproxyHttpConnect) {
    if (FindProgram("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
    unsigned short port = FreePort();
    auto proxy = StartTinyproxy(dir_, port, nullptr);
    ASSERT_TRUE(proxy->ready()) << proxy->output();
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_HTTP, L"127.0.0.1", port, nullptr, nullptr);
    ExpectEcho(false);
    ExpectEcho(true);
}

TEST_F(TunnelTest, TinyproxyBasicAuth) {
    if (FindProgram("tinyproxy").empty()) GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
    unsigned short port = FreePort();
    auto proxy = StartTinyproxy(dir_, port, "tuser tpass");
    ASSERT_TRUE(proxy->ready()) << proxy->output();
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_HTTP, L"127.0.0.1", port, L"tuser", L"tpass");
    ExpectEcho(false);
    // The proxy keeps running; only the credentials used by the next connection change.
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_HTTP, L"127.0.0.1", port, L"tuser", L"wrong");
    MoxResult rc = ConnectResult();  // tinyproxy answers a wrong password with 401
    // The last three hex digits are the HTTP status: 0x191 is 401 and 0x197 is 407. Either refusal
    // passes.
    EXPECT_TRUE(rc == 0xE0015191u || rc == 0xE0015197u) << std::hex << rc;
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_HTTP, L"127.0.0.1", port, nullptr, nullptr);
    EXPECT_EQ(ConnectResult(), 0xE0015197u);  // 407
}

TEST_F(TunnelTest, MicrosocksSocks5) {
    std::string prog = FindProgram("microsocks");
    if (prog.empty()) GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
    unsigned short port = FreePort();
    ProxyProgram proxy(dir_, {prog, "-i", "127.0.0.1", "-p", std::to_string(port)}, port);
    ASSERT_TRUE(proxy.ready()) << proxy.output();
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.1", port, nullptr, nullptr);
    ExpectEcho(false);
    ExpectEcho(true);
}

TEST_F(TunnelTest, MicrosocksSocks5UserPassword) {
    std::string prog = FindProgram("microsocks");
    if (prog.empty()) GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
    unsigned short port = FreePort();
    ProxyProgram proxy(dir_, {prog, "-i", "127.0.0.1", "-p", std::to_string(port), "-u", "muser", "-P", "mpass"},
                       port);
    ASSERT_TRUE(proxy.ready()) << proxy.output();
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.1", port, L"muser", L"mpass");
    ExpectEcho(false);
    // A wrong password fails in a later step than a missing one: the user/password method is
    // agreed on first and then the login is refused, hence a different code from the one below.
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.1", port, L"muser", L"wrong");
    EXPECT_EQ(ConnectResult(), 0xE0013000u);
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.1", port, nullptr, nullptr);
    EXPECT_EQ(ConnectResult(), 0xE0012000u);  // no acceptable method
}

TEST_F(TunnelTest, DanteSocks4AndSocks5) {
    std::string prog = FindProgram("danted");
    if (prog.empty()) GTEST_SKIP() << "danted is not installed (Debian package dante-server)";
    unsigned short port = FreePort();
    std::string conf = dir_.file("danted.conf");
    // dante drops to these users for its work; running it needs root.
    if (geteuid() != 0) GTEST_SKIP() << "danted needs root for its user.privileged setting";
    // The client rules judge the connection to the proxy and the socks rules the request made over
    // it. The first matching rule decides, so each pass line has to stand before its block line.
    // The external interface is lo because the echo server listens on loopback.
    WriteText(conf, "logoutput: " + dir_.file("danted.log") + "\ninternal: 127.0.0.1 port = " + std::to_string(port) +
                        "\nexternal: lo\nclientmethod: none\nsocksmethod: none\n"
                        "user.privileged: root\nuser.unprivileged: nobody\n"
                        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                        "client block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n"
                        "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
                        "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    ProxyProgram proxy(dir_, {prog, "-f", conf, "-p", dir_.file("danted.pid")}, port);
    ASSERT_TRUE(proxy.ready()) << proxy.output() << logtest::ReadFile(dir_.file("danted.log"));
    // A SOCKS4 request carries a user id but has no field for a password.
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS4, L"127.0.0.1", port, L"someone", nullptr);
    ExpectEcho(false);
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.1", port, nullptr, nullptr);
    ExpectEcho(false);
    ExpectEcho(true);
}

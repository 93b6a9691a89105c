// microsocks on a free loopback port, set as the process-wide SOCKS5 proxy
// for the object's lifetime and ended (and reaped) with it. With run = false
// the proxy is set but nothing listens on its port.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "CMoxProxy.h"
#include "QRXCommon/SockTestUtil.h"

// Starts the proxy program on a port picked beforehand, waits until it accepts a connection, and
// then points the process-wide proxy setting at it. The destructor undoes this in reverse,
// clearing the setting before it ends the process. Because that setting is shared by the whole
// process, two of these objects must not overlap. A test should look at Installed and Ready before
// it relies on a working proxy.
extern char** environ;

class Socks5TestProxy {
public:
    static constexpr const char* kProg = "/usr/bin/microsocks";
    explicit Socks5TestProxy(bool run)
    {
        port_ = socktest::FreePort();
        if (run && Installed()) {
            const std::string p = std::to_string(port_);
            const char* argv[] = {kProg, "-i", "127.0.0.1", "-p", p.c_str(), nullptr};
            posix_spawn_file_actions_t fa;
            posix_spawn_file_actions_init(&fa);
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
            // A failed spawn may leave pid_ unspecified, so it is reset to keep the wait loop and
            // the destructor off a process that was not started.
            if (posix_spawn(&pid_, kProg, &fa, nullptr, const_cast<char* const*>(argv), environ) != 0) pid_ = -1;
            posix_spawn_file_actions_destroy(&fa);
            // Up to 250 tries with pauses of 20 ms, about 5 s of sleeping at most. If that runs
            // out, Ready stays false but the proxy is still set.
            for (int i = 0; pid_ > 0 && i < 250 && !ready_; ++i) {
                ready_ = socktest::Connect4(port_).get() >= 0;
                if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.1", port_, nullptr, nullptr);
    }
    ~Socks5TestProxy()
    {
        CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_NONE, nullptr, 0, nullptr, nullptr);
        // kill with 0 or -1 would signal a whole group of processes, the test itself included.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Socks5TestProxy(const Socks5TestProxy&) = delete;
    Socks5TestProxy& operator=(const Socks5TestProxy&) = delete;

    static bool Installed() { return access(kProg, X_OK) == 0; }
    bool Ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    unsigned short port_ = 0;
    bool ready_ = false;
};

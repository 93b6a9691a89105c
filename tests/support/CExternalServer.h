// A server program that a test starts on the loopback (python3 -m
// http.server, lighttpd, ...): spawned with its standard streams on
// /dev/null (or its output on a pipe to read), waited for until its port
// takes connections, and ended (SIGTERM, then SIGKILL) when the test is done.
// Header-only, for the tests of any folder: #include "support/CExternalServer.h".
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

// True when the program is an executable on PATH or in /usr/sbin, /sbin.
inline bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    dirs += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

inline sockaddr_in LoopbackV4(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A port of 127.0.0.1 that was free a moment ago (for programs that cannot
// bind port 0 and tell which port they got); -1 when none.
inline int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = LoopbackV4(0);
    socklen_t len = sizeof(a);
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

class CExternalServer {
public:
    using Clock = std::chrono::steady_clock;

    CExternalServer() = default;
    ~CExternalServer() { Stop(); }
    CExternalServer(const CExternalServer&) = delete;
    CExternalServer& operator=(const CExternalServer&) = delete;

    // Starts the program and waits until 127.0.0.1:port takes connections.
    bool Start(const std::vector<std::string>& args, int port, int timeoutMs = 15000) {
        return Spawn(args, false) && WaitForPort(port, timeoutMs);
    }

    // Starts the program with stdin and stderr on /dev/null and stdout on
    // /dev/null or, with captureStdout, on a pipe that ReadLine reads. PATH
    // gets /usr/sbin and /sbin added (lighttpd lives there).
    bool Spawn(const std::vector<std::string>& args, bool captureStdout) {
        Stop();
        if (args.empty()) return false;
        int out[2] = {-1, -1};
        if (captureStdout && ::pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (captureStdout)
            posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const char* oldPath = std::getenv("PATH");
        std::string path = std::string("PATH=") + (oldPath ? oldPath : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "PATH=", 5) != 0) env.push_back(*e);
        env.push_back(const_cast<char*>(path.c_str()));
        env.push_back(nullptr);
        int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&fa);
        if (captureStdout) ::close(out[1]);
        if (rc != 0) {
            pid_ = -1;
            if (captureStdout) ::close(out[0]);
            return false;
        }
        outFd_ = captureStdout ? out[0] : -1;
        return true;
    }

    // Waits until 127.0.0.1:port takes connections; false when the program
    // ended or the time ran out first.
    bool WaitForPort(int port, int timeoutMs = 15000) {
        const Clock::time_point t = Clock::now();
        while (MsSince(t) < timeoutMs) {
            if (!Alive()) return false;
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = LoopbackV4(port);
            bool up = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
            if (fd >= 0) ::close(fd);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // One line of the captured stdout (without its newline); false on the
    // end of the output or when the time ran out first.
    bool ReadLine(std::string* line, int timeoutMs = 15000) {
        const Clock::time_point t = Clock::now();
        for (;;) {
            size_t nl = outBuf_.find('\n');
            if (nl != std::string::npos) {
                *line = outBuf_.substr(0, nl);
                outBuf_.erase(0, nl + 1);
                return true;
            }
            if (outFd_ < 0) return false;
            long long left = timeoutMs - MsSince(t);
            if (left <= 0) return false;
            pollfd p{outFd_, POLLIN, 0};
            int pr = ::poll(&p, 1, static_cast<int>(left));
            if (pr < 0 && errno == EINTR) continue;
            if (pr <= 0) return false;
            char buf[512];
            ssize_t n = ::read(outFd_, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            outBuf_.append(buf, static_cast<size_t>(n));
        }
    }

    bool Alive() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Waits for the program to end by itself (SIGKILL after timeoutMs); true
    // when it exited with status 0. For one-off commands.
    bool WaitForExit(int timeoutMs = 60000) {
        if (pid_ <= 0) return false;
        const Clock::time_point t = Clock::now();
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (MsSince(t) > timeoutMs) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Starts a server that prints the port it got, reads its output until
    // portOf finds the port in a line (0: not this line), and waits until the
    // port takes connections. The port, or 0 (the program is stopped).
    int StartReportingPort(const std::vector<std::string>& args, int (*portOf)(const std::string& line),
                           int timeoutMs = 15000) {
        if (!Spawn(args, true)) return 0;
        std::string line;
        int port = 0;
        while (port == 0 && ReadLine(&line, timeoutMs)) port = portOf(line);
        if (port <= 0 || port > 65535 || !WaitForPort(port, timeoutMs)) {
            Stop();
            return 0;
        }
        return port;
    }

    // SIGTERM, and SIGKILL when it is still there after 3 s.
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            const Clock::time_point t = Clock::now();
            int status = 0;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (MsSince(t) > 3000) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            pid_ = -1;
        }
        if (outFd_ >= 0) ::close(outFd_);
        outFd_ = -1;
        outBuf_.clear();
    }

    pid_t Pid() const { return pid_; }

private:
    static long long MsSince(Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string outBuf_;
};

// What the wrappers of one server program share: the program, the port it
// reported when it started, and the address to reach it.
class CReportedPortServer {
public:
    void Stop() {
        server_.Stop();
        port_ = 0;
    }
    int Port() const { return port_; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

protected:
    int StartProgram(const std::vector<std::string>& args, int (*portOf)(const std::string& line), int timeoutMs) {
        Stop();
        port_ = server_.StartReportingPort(args, portOf, timeoutMs);
        return port_;
    }

private:
    CExternalServer server_;
    int port_ = 0;
};

}  // namespace testsupport

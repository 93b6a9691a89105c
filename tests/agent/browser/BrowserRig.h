// What the browser tests share: processes of their own (each in its own
// process group, killed whole after a bound), Chromium with the flags of a
// clean headless run, a static page server on a second loopback address, and
// curl as the non-browser client.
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

#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace browsertest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The program's path in PATH, or "" when none is there.
inline std::string FindProgram(const char* name)
{
    const char* path = getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// A free TCP port on the given loopback address (closed again at once).
inline uint16_t FreePort(const char* address)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

// Waits, bounded, until something accepts on address:port.
inline bool WaitListening(const char* address, uint16_t port, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        const bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A child process in a process group of its own, its output and error in
// files; dropping it kills the group (Chromium leaves helpers behind).
class Process {
public:
    Process(const std::vector<std::string>& args, const std::string& outFile, const std::string& errFile)
    {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Process() { Kill(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Signal(int sig)
    {
        if (pid_ > 0) kill(pid_, sig);
    }
    // The exit status (128 + signal when killed), or -1 when it did not end
    // within ms.
    int Wait(int ms)
    {
        for (int waited = 0; pid_ > 0 && waited <= ms; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                kill(-pid_, SIGKILL);  // what the program left in its group
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    void Kill()
    {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// One headless Chromium run with a fresh profile.
class Chromium {
public:
    static constexpr int kTimeoutMs = 25000;

    explicit Chromium(const std::string& dir) : path_(FindProgram("chromium")), dir_(dir) {}
    bool Present() const { return !path_.empty(); }

    // Runs Chromium with the extra flags and the address; its standard
    // output (the DOM for --dump-dom), or "" on a time-out.
    std::string Run(const std::vector<std::string>& extra, const std::string& url)
    {
        const std::string profile = dir_ + "/profile-" + std::to_string(++runs_);
        std::vector<std::string> args = {path_,
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--user-data-dir=" + profile};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(url);
        Process run(args, dir_ + "/chromium.out", dir_ + "/chromium.err");
        if (!run.Started()) return {};
        timedOut_ = run.Wait(kTimeoutMs) < 0;
        if (timedOut_) return {};
        return ReadFile(dir_ + "/chromium.out");
    }
    bool TimedOut() const { return timedOut_; }

private:
    std::string path_;
    std::string dir_;
    int runs_ = 0;
    bool timedOut_ = false;
};

// Static pages from 127.0.0.2, an origin other than the agent's.
class PageServer {
public:
    static constexpr const char* kAddress = "127.0.0.2";

    explicit PageServer(const std::string& dir) : dir_(dir), port_(FreePort(kAddress))
    {
        const std::string python = FindProgram("python3");
        if (python.empty() || port_ == 0) return;
        process_ = std::make_unique<Process>(
            std::vector<std::string>{python, "-m", "http.server", std::to_string(port_), "--bind", kAddress,
                                     "--directory", dir_},
            dir_ + "/../pages.out", dir_ + "/../pages.err");
        ready_ = process_->Started() && WaitListening(kAddress, port_, 10000);
    }
    bool Ready() const { return ready_; }
    std::string Url(const std::string& file) const
    {
        return "http://" + std::string(kAddress) + ":" + std::to_string(port_) + "/" + file;
    }
    void Put(const std::string& file, const std::string& text) const
    {
        std::ofstream(dir_ + "/" + file, std::ios::binary) << text;
    }

private:
    std::string dir_;
    uint16_t port_;
    std::unique_ptr<Process> process_;
    bool ready_ = false;
};

struct CurlAnswer {
    int status = -1;
    std::string body;
};

// curl, the non-browser client: no Origin, no Sec-Fetch-* headers.
class Curl {
public:
    explicit Curl(const std::string& dir) : path_(FindProgram("curl")), dir_(dir) {}
    bool Present() const { return !path_.empty(); }

    // A GET, or a POST of body when post is true; extra: further arguments.
    CurlAnswer Run(const std::string& url, const std::vector<std::string>& extra = {}, bool post = false,
                   const std::string& body = {})
    {
        std::vector<std::string> args = {path_, "-s", "--max-time", "10", "-o", dir_ + "/curl.body",
                                         "-w", "%{http_code}"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (post) {
            std::ofstream(dir_ + "/curl.post", std::ios::binary) << body;
            args.insert(args.end(), {"--data-binary", "@" + dir_ + "/curl.post"});
        }
        args.push_back(url);
        unlink((dir_ + "/curl.body").c_str());
        Process run(args, dir_ + "/curl.out", dir_ + "/curl.err");
        CurlAnswer answer;
        if (!run.Started() || run.Wait(15000) != 0) return answer;
        answer.status = atoi(ReadFile(dir_ + "/curl.out").c_str());
        answer.body = ReadFile(dir_ + "/curl.body");
        return answer;
    }

private:
    std::string path_;
    std::string dir_;
};

}  // namespace browsertest

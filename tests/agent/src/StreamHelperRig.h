// What the helper-control tests share: the stand-in streaming helper
// (ZQRX_STREAMHELPER_PATH), the process-wide paths the agent caches (its data
// directory, the streamer program), keys and ports of the test's own, and
// small waits on real things.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CAgentSettings.h"
#include "CProcessTable.h"

namespace helpertest {

inline const char* StandInPath()
{
    return ZQRX_STREAMHELPER_PATH;
}

// The data directory and a "ZorvRtmp" link to the stand-in, made once per
// process (the agent caches both paths) and removed at exit.
class ProcessPaths {
public:
    static ProcessPaths& Get()
    {
        static ProcessPaths paths;
        return paths;
    }
    const std::string& dataDir() const { return dataDir_; }  // the agent's "Ondriva" directory
    const std::string& streamer() const { return streamer_; }

private:
    ProcessPaths()
    {
        char tmpl[] = "/tmp/ondriva-helper-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return;
        root_ = tmpl;
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        dataDir_ = root_ + "/data/Ondriva";
        std::filesystem::create_directories(dataDir_);
        std::filesystem::create_directories(root_ + "/bin");
        streamer_ = root_ + "/bin/ZorvRtmp";
        symlink(StandInPath(), streamer_.c_str());
        CAgentSettings& s = CAgentSettings::Settings();
        s.resourceDir = root_ + "/bin";
        s.streamerSuffix = "/ZorvRtmp";
    }
    ~ProcessPaths()
    {
        std::error_code ec;
        if (!root_.empty()) std::filesystem::remove_all(root_, ec);
    }
    std::string root_, dataDir_, streamer_;
};

// A semaphore key of this test alone.
inline key_t OwnKey()
{
    static std::atomic<int> next{0};
    return static_cast<key_t>(700000000 + (getpid() % 100000) * 64 + next++ % 64);
}

inline bool SemaphoreExists(key_t key)
{
    return semget(key, 0, 0) >= 0;
}

inline void RemoveSemaphore(key_t key)
{
    const int id = semget(key, 0, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
}

// A loopback port that was free a moment ago.
inline uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// A port for a test that needs it to stay free until the code under test
// checks it: below the kernel's ephemeral range (32768 and up here), so no
// connection takes it as its source port meanwhile, and where a scan from
// this process's own place (its pid) finds one that binds now, so that test
// processes running side by side pick different ones.
inline uint16_t QuietPort()
{
    constexpr unsigned kFirst = 20000, kCount = 12000;
    const unsigned start = static_cast<unsigned>(getpid()) % kCount;
    for (unsigned i = 0; i < kCount; ++i) {
        const auto port = static_cast<uint16_t>(kFirst + (start + i) % kCount);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (bound) return port;
    }
    return 0;
}

inline bool WaitFor(const std::function<bool()>& done, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline bool ProcessGone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// State letter of /proc/<pid>/stat ('Z' zombie); 0 when unreadable.
inline char ProcessState(pid_t pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// Zombie children of this process.
inline int ZombieChildren()
{
    int count = 0;
    DIR* d = opendir("/proc");
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
        const pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        if (pid <= 0) continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        std::getline(f, line);
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() && state == 'Z')
            ++count;
    }
    closedir(d);
    return count;
}

// Live children of this process running the stand-in, whoever started them.
inline std::vector<pid_t> StandInChildren()
{
    const std::string program = CProcessTable::CanonicalProgramPath(StandInPath());
    std::vector<pid_t> found;
    for (pid_t pid : CProcessTable::Find(program)) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(f, line);
        const size_t close = line.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos && sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == getpid())
            found.push_back(pid);
    }
    return found;
}

// The argument vector the stand-in recorded (NUL-separated elements).
inline std::vector<std::string> RecordedArgs(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t at = 0;
    while (at < data.size()) {
        const size_t end = data.find('\0', at);
        if (end == std::string::npos) break;
        args.push_back(data.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

// Sets the stand-in's test controls (inherited by every child started after
// this); an empty value removes the variable.
inline void StandInEnv(const char* name, const std::string& value)
{
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
}

inline void ClearStandInEnv()
{
    for (const char* name : {"STANDIN_HELPER_RECORD", "STANDIN_HELPER_MODE", "STANDIN_HELPER_SEM_KEY",
                             "STANDIN_HELPER_WORD", "STANDIN_HELPER_DIR", "STANDIN_HELPER_AGENT_PORT",
                             "STANDIN_HELPER_PERIOD_MS", "STANDIN_HELPER_FAULT", "STANDIN_HELPER_POSTS",
                             "STANDIN_HELPER_NOTICES"})
        unsetenv(name);
}

}  // namespace helpertest

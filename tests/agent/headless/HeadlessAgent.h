// The real ondriva-headless run by the tests: a copy of the program and of
// the stand-in streaming helper in a temporary root (the agent ends only
// processes of its own program, so copies keep parallel tests and a running
// agent of the user apart), a private XDG home, a settings file pointing the
// parameter host at a loopback web server and the streamer at the stand-in.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace headlesstest {

inline std::string ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A child process with its own environment and its output in a file.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
          const std::string& outFile)
        : outFile_(outFile)
    {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string kv = *e;
            const size_t eq = kv.find('=');
            if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) all[k] = v;
        std::vector<std::string> envText;
        for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        for (auto& s : envText) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argsCopy = args;
        for (auto& a : argsCopy) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        // The test may run with signals blocked; the child starts clean.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    void Signal(int sig) { kill(pid_, sig); }
    // The wait status once ended within ms; -1 while it still runs.
    int Wait(int ms)
    {
        if (exited_) return status_;
        for (int waited = 0; pid_ > 0; waited += 10) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                exited_ = true;
                return status_;
            }
            if (waited >= ms) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    bool Running() { return Wait(0) == -1; }
    std::string Output() const { return ReadAll(outFile_); }

private:
    std::string outFile_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

// The port of the "answers on" line of an agent's output; 0 before it.
inline unsigned AnnouncedPort(const std::string& out)
{
    const std::string mark = "answers on http://127.0.0.1:";
    const size_t at = out.find(mark);
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::strtoul(out.c_str() + at + mark.size(), nullptr, 10));
}

// The first line of a pid file as a number; 0 when missing or empty.
inline int PidInFile(const std::string& path)
{
    return std::atoi(ReadAll(path).c_str());
}

// How often what occurs in text.
inline size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Settings lines that keep an agent off the network: every host it would
// reach by itself is a loopback port nobody answers on.
inline std::string OfflineSettings()
{
    std::string lines;
    for (const char* key : {"download_host", "appcast_host", "notice_host", "weblog_host", "weblog_click_host",
                            "weblog_stats_host"})
        lines += std::string(key) + "=127.0.0.1:1\n";
    return lines;
}

// A new private directory "<prefix>XXXXXX" with the agent's XDG folders
// below it; empty when it cannot be made.
inline std::string MakeRoot(const std::string& prefix)
{
    std::string path = prefix + "XXXXXX";
    if (mkdtemp(path.data()) == nullptr) return "";
    for (const char* d : {"bin", "data", "config", "state", "cache"}) std::filesystem::create_directories(path + "/" + d);
    return path;
}

// The environment that keeps an agent inside root: its settings file
// "<root>/settings" and the XDG folders of MakeRoot.
inline std::map<std::string, std::string> RootEnv(const std::string& root)
{
    return {{"ONDRIVA_SETTINGS", root + "/settings"}, {"XDG_DATA_HOME", root + "/data"},
            {"XDG_CONFIG_HOME", root + "/config"},    {"XDG_STATE_HOME", root + "/state"},
            {"XDG_CACHE_HOME", root + "/cache"}};
}

}  // namespace headlesstest

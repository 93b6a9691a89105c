// A program started as a process of its own with its standard output (and
// error) in a file, waited for with a bound and killed if still running when
// dropped; and the readers of the stand-in's "key=value" summary line.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace spawned {

class Program {
public:
    Program(const std::vector<std::string>& args, const std::string& outFile)
    {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Program()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    bool Started() const { return pid_ > 0; }
    // Sends sig to the program while it runs.
    void Signal(int sig)
    {
        if (pid_ > 0) kill(pid_, sig);
    }
    // The exit status, or -1 when it did not end within ms.
    int Wait(int ms)
    {
        for (int waited = 0; pid_ > 0 && waited < ms; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

inline std::string ReadAll(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// The value of " key=" in a summary line, or -1.
inline long long Figure(const std::string& out, const std::string& key)
{
    const size_t at = out.find(" " + key + "=");
    return at == std::string::npos ? -1 : std::strtoll(out.c_str() + at + key.size() + 2, nullptr, 10);
}

}  // namespace spawned

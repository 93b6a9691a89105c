// Runs a piece of a test in a forked child process: for state that a process
// can set only once (the engine's initialise), and for a second engine
// process. The child's text comes back through a pipe.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

// In a function run by RunInChildProcess: returns "failed: <what>" unless cond.
#define CHILD_EXPECT(cond, what)                                \
    do {                                                        \
        if (!(cond)) return std::string("failed: ") + (what);   \
    } while (0)

namespace testsupport {

// Forks; the child runs enter (false: exit 3) and then fn, whose text is
// handed back in *result. True when the child ended with status 0 within
// timeoutSec; a child still running then is killed.
inline bool RunInChildProcess(const std::function<std::string()>& fn, std::string* result,
                              const std::function<bool()>& enter = nullptr, int timeoutSec = 60)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    if (pid == 0) {
        close(out[0]);
        if (enter && !enter())
            _exit(3);
        std::string text = fn();
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(out[1], text.data() + done, text.size() - done);
            if (n <= 0)
                _exit(4);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buf[1024];
    pollfd p{out[0], POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
    while (std::chrono::steady_clock::now() < deadline && poll(&p, 1, 1000) >= 0) {
        if ((p.revents & (POLLIN | POLLHUP)) == 0)
            continue;
        ssize_t n = read(out[0], buf, sizeof(buf));
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        usleep(10000);
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    if (result != nullptr)
        *result = text;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport

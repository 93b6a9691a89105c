// An exclusive flock on a lock file in the application data directory: the
// start-up lock, held while a starting agent ends the others and writes its
// pid file, so that two agents started together take turns; and the agent
// lock, held for a running agent's life.
// The file is made 0600 and never opened through a symbolic link. The lock
// goes with the descriptor: Release, the destructor or the process's end.
#pragma once

#include <string>

class CStartupLock {
public:
    static constexpr int kRetryMs = 20;

    CStartupLock() = default;
    ~CStartupLock() { Release(); }

    // Waits up to waitMs (monotonic) for the lock. 0, ETIMEDOUT, or the
    // errno of open/flock.
    int Acquire(const std::string& path, unsigned waitMs);
    void Release();
    bool Held() const { return fd_ >= 0; }

    CStartupLock(const CStartupLock&) = delete;
    CStartupLock& operator=(const CStartupLock&) = delete;

private:
    int fd_ = -1;
};

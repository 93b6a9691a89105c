// Keys of machine-wide objects for tests: derived from the test process's id so
// that test processes running side by side never meet, far from the keys the
// system itself uses. Each guard removes its objects, also when a test fails.
#pragma once

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <string>

inline key_t SysVTestKey(int index)
{
    return static_cast<key_t>(1000000000 + static_cast<long>(getpid()) * 16 + index);
}

inline void RemoveSysVTestObjects(key_t key)
{
    int sem = semget(key, 0, 0);
    if (sem >= 0)
        semctl(sem, 0, IPC_RMID);
    int shm = shmget(key, 0, 0);
    if (shm >= 0)
        shmctl(shm, IPC_RMID, nullptr);
}

// Owns one test key: removes leftovers at the start and everything at the end.
class SysVTestKeyGuard {
public:
    explicit SysVTestKeyGuard(int index) : key_(SysVTestKey(index)), name_(std::to_string(key_))
    {
        RemoveSysVTestObjects(key_);
    }
    ~SysVTestKeyGuard() { RemoveSysVTestObjects(key_); }
    SysVTestKeyGuard(const SysVTestKeyGuard&) = delete;
    SysVTestKeyGuard& operator=(const SysVTestKeyGuard&) = delete;

    key_t key() const { return key_; }
    const char* name() const { return name_.c_str(); }
    bool SemaphoreExists() const { return semget(key_, 0, 0) >= 0; }
    bool SegmentExists() const { return shmget(key_, 0, 0) >= 0; }

private:
    key_t key_;
    std::string name_;
};

// Recursive mutex on a POSIX mutex, with a polling timed lock.
#pragma once

#include <pthread.h>

#include "CMoxMutexImp.h"

class CMoxMutexImpL : public CMoxMutexImp {
public:
    CMoxMutexImpL();
    ~CMoxMutexImpL() override;

    void ImpLock() override;
    // Tries at once and then every 10 ms until ms have been slept:
    // 0 locked, 1 time-out, 2 error.
    int ImpLock(unsigned int ms) override;
    void ImpUnlock() override;

    CMoxMutexImpL(const CMoxMutexImpL&) = delete;
    CMoxMutexImpL& operator=(const CMoxMutexImpL&) = delete;

private:
    pthread_mutex_t mutex_;
};

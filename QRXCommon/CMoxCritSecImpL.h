// Recursive critical section on a POSIX mutex.
#pragma once

#include <pthread.h>

#include "CMoxCritSecImp.h"

class CMoxCritSecImpL : public CMoxCritSecImp {
public:
    CMoxCritSecImpL();
    ~CMoxCritSecImpL() override;

    void ImpLock() override;
    // Waits without limit whatever ms is: 0 locked, 2 on a platform error.
    int ImpLock(unsigned int ms) override;
    void ImpUnlock() override;

    CMoxCritSecImpL(const CMoxCritSecImpL&) = delete;
    CMoxCritSecImpL& operator=(const CMoxCritSecImpL&) = delete;

private:
    pthread_mutex_t mutex_;
};

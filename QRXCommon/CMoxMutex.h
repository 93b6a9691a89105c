// Recursive mutex with a timed lock (0 locked, 1 time-out, 2 error).
#pragma once

#include "CMoxSync.h"
#include "CMoxMutexImp.h"

class MOX_API CMoxMutex : public CMoxSync {
public:
    CMoxMutex();
    ~CMoxMutex() override;

    void Lock() override;
    int Lock(unsigned int ms) override;
    void Unlock() override;

    CMoxMutexImp* GetCritSecImp();

    CMoxMutex(const CMoxMutex&) = delete;
    CMoxMutex& operator=(const CMoxMutex&) = delete;

private:
    CMoxMutexImp* imp_;
};

// Base of the two recursive lock kinds.
#pragma once

#include "MoxExport.h"

class MOX_API CMoxSync {
public:
    virtual ~CMoxSync() {}
    virtual void Lock() = 0;
    // Timed lock: 0 locked, 1 time-out, 2 error (see each lock kind).
    virtual int Lock(unsigned int ms) = 0;
    virtual void Unlock() = 0;
};

// Holds a lock for one scope.
class CMoxAutoLock {
public:
    explicit CMoxAutoLock(CMoxSync& sync) : sync_(sync) { sync_.Lock(); }
    ~CMoxAutoLock() { sync_.Unlock(); }
    CMoxAutoLock(const CMoxAutoLock&) = delete;
    CMoxAutoLock& operator=(const CMoxAutoLock&) = delete;

private:
    CMoxSync& sync_;
};

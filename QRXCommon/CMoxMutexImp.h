// Platform side of CMoxMutex.
#pragma once

#include "MoxExport.h"

class MOX_API CMoxMutexImp {
public:
    // Virtual because CMoxMutex deletes its implementation through a pointer to this base.
    virtual ~CMoxMutexImp() {}
    virtual void ImpLock() = 0;
    virtual int ImpLock(unsigned int ms) = 0;
    virtual void ImpUnlock() = 0;
};

// Platform side of CMoxCritSec.
#pragma once

#include "MoxExport.h"

// Abstract lock that CMoxCritSec calls through and deletes by way of the virtual destructor.
class MOX_API CMoxCritSecImp {
public:
    virtual ~CMoxCritSecImp() {}
    virtual void ImpLock() = 0;
    virtual int ImpLock(unsigned int ms) = 0;
    virtual void ImpUnlock() = 0;
};

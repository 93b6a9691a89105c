// Platform side of CMoxEvent.
#pragma once

#include "MoxExport.h"

// Abstract event that CMoxEvent calls through and deletes by way of the virtual destructor.
class MOX_API CMoxEventImp {
public:
    virtual ~CMoxEventImp() {}
    virtual void ImpSet() = 0;
    virtual int ImpWait() = 0;
    virtual int ImpWait(unsigned int ms) = 0;
    virtual void ImpReset() = 0;
};

// Machine-wide lock shared between processes through a decimal name. Not
// recursive: a second acquire, by any thread of any process, waits for the
// holder. A holder that dies releases it.
#pragma once

#include "MoxExport.h"

class MOX_API CMoxNamedMutex {
public:
    virtual ~CMoxNamedMutex() {}
    // Acquires, blocking without limit.
    virtual void Lock() = 0;
    // Timed acquire: 0 acquired, 1 time-out, 2 error (also without a lock).
    virtual int Lock(unsigned int ms) = 0;
    virtual void Unlock() = 0;

    // When true, deleting this object removes the lock from the machine for
    // every process. Only the owner that knows no other process needs it sets
    // this.
    bool removeOnDestroy = false;
    // True when the lock already existed when this object opened it.
    bool existedBefore = false;
};

// A new named mutex for the name (a decimal number); the caller deletes it.
MOX_C_API CMoxNamedMutex* getCMoxNamedMutex(const char* name);

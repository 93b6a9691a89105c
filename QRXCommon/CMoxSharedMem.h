// Machine-wide shared memory segment keyed by a decimal name.
#pragma once

#include "MoxExport.h"

class MOX_API CMoxSharedMem {
public:
    virtual ~CMoxSharedMem() {}
    // Attaches the segment of the name, creating it zero-filled with size bytes
    // when it does not exist. Returns its address, or null. With a null name or
    // a size below 1 it only returns the address already held.
    virtual void* Open(const char* name, int size) = 0;
    // Detaches; returns the number of attachments the segment still has (0
    // when not attached or when that cannot be read).
    virtual int Close() = 0;
};

// A new shared memory object; the caller deletes it.
MOX_C_API CMoxSharedMem* getCMoxSharedMem();

// Shared memory on a System V segment, mode 0666. An existing segment smaller
// than the size asked for is refused. Deleting the object removes the segment
// when no process is attached any more.
#pragma once

#include <sys/types.h>

#include "CMoxSharedMem.h"

class CMoxSharedMemL : public CMoxSharedMem {
public:
    CMoxSharedMemL() = default;
    ~CMoxSharedMemL() override;

    void* Open(const char* name, int size) override;
    int Close() override;

    // True when the segment already existed when Open found it.
    bool ExistedBefore() const { return existedBefore_; }

    CMoxSharedMemL(const CMoxSharedMemL&) = delete;
    CMoxSharedMemL& operator=(const CMoxSharedMemL&) = delete;

private:
    bool existedBefore_ = false;
    key_t key_ = 0;
    int segId_ = -1;
    void* address_ = nullptr;
};

// Named mutex on a System V semaphore set of one semaphore, keyed by the
// decimal name, mode 0666. Every acquire and release carries SEM_UNDO, so the
// system releases the lock of a process that exits while holding it.
//
// Creation is atomic (IPC_CREAT | IPC_EXCL, then the value is set to 1). A
// process that opens the set between those two steps sees the value 0, so its
// first acquire simply waits until the creator has set the value.
#pragma once

#include <sys/sem.h>
#include <sys/types.h>

#include "CMoxNamedMutex.h"

class CMoxNamedMutexL : public CMoxNamedMutex {
public:
    explicit CMoxNamedMutexL(const char* name);
    ~CMoxNamedMutexL() override;

    void Lock() override;
    int Lock(unsigned int ms) override;
    void Unlock() override;

    CMoxNamedMutexL(const CMoxNamedMutexL&) = delete;
    CMoxNamedMutexL& operator=(const CMoxNamedMutexL&) = delete;

private:
    int semId_ = -1;
    sembuf release_{};
    key_t key_ = 0;
    sembuf acquire_{};
};

#include "CHelperSemaphore.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

int CHelperSemaphore::Open(key_t key, int* id)
{
    // No IPC_CREAT: a missing set stays missing.
    const int found = semget(key, 0, 0);
    if (found < 0) return errno;
    *id = found;
    return 0;
}

int CHelperSemaphore::Remove(int id)
{
    return semctl(id, 0, IPC_RMID) == 0 ? 0 : errno;
}

/*
 * Builds a lock between processes from a one-semaphore System V set whose value is 1 when free and
 * 0 when held. The constructor creates the set or opens the existing one; if neither works, semId_
 * stays -1, the timed Lock returns 2 and the other calls do nothing.
 */
#include "CMoxNamedMutexL.h"

#include <sys/ipc.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "MoxMonotonic.h"
#include "MoxSysVKey.h"

namespace {

constexpr int kSemMode = 0666;

// semctl needs this union from its caller on Linux.
union SemArg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

}  // namespace

CMoxNamedMutexL::CMoxNamedMutexL(const char* name)
{
    release_.sem_num = 0;
    release_.sem_op = 1;
    release_.sem_flg = SEM_UNDO;
    acquire_.sem_num = 0;
    acquire_.sem_op = -1;
    // Both operations need SEM_UNDO so that their undo amounts cancel; otherwise a process exiting
    // after a release would still change the semaphore.
    acquire_.sem_flg = SEM_UNDO;

    if (!MoxSysVKeyFromName(name, &key_))
        return;

    int id = semget(key_, 1, IPC_CREAT | IPC_EXCL | kSemMode);
    if (id >= 0) {
        SemArg arg;
        arg.val = 1;
        if (semctl(id, 0, SETVAL, arg) != 0) {
            // Nobody can use a set that never became free: take it away again.
            semctl(id, 0, IPC_RMID);
            return;
        }
        semId_ = id;
        return;
    }
    if (errno != EEXIST)
        return;
    // Without IPC_CREAT: if the set was removed since the first call, this fails and no lock is
    // held.
    id = semget(key_, 1, kSemMode);
    if (id < 0)
        return;
    semId_ = id;
    existedBefore = true;
}

CMoxNamedMutexL::~CMoxNamedMutexL()
{
    if (semId_ >= 0 && removeOnDestroy)
        semctl(semId_, 0, IPC_RMID);
    semId_ = -1;
}

void CMoxNamedMutexL::Lock()
{
    if (semId_ < 0)
        return;
    while (semop(semId_, &acquire_, 1) != 0 && errno == EINTR) {
    }
}

int CMoxNamedMutexL::Lock(unsigned int ms)
{
    if (semId_ < 0)
        return 2;
    const uint64_t start = mox::MonotonicMs();
    for (;;) {
        // Recomputed on each pass, so a signal does not restart the full wait; 1500 ms left
        // becomes 1 s and 500000000 ns.
        int64_t left = static_cast<int64_t>(ms) - mox::MsSince(start);
        if (left < 0)
            left = 0;
        timespec timeout{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        // A zero time-out still makes one attempt.
        if (semtimedop(semId_, &acquire_, 1, &timeout) == 0)
            return 0;
        if (errno == EAGAIN)
            return 1;
        if (errno != EINTR)
            return 2;
    }
}

void CMoxNamedMutexL::Unlock()
{
    if (semId_ < 0)
        return;
    while (semop(semId_, &release_, 1) != 0 && errno == EINTR) {
    }
}

MOX_C_API CMoxNamedMutex* getCMoxNamedMutex(const char* name)
{
    return new (std::nothrow) CMoxNamedMutexL(name);
}

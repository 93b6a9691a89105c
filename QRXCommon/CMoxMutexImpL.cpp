/*
 * Implements the recursive lock on a pthread mutex; the timed form polls with trylock and counts
 * its own sleeps instead of reading a clock.
 */
#include "CMoxMutexImpL.h"

#include "MoxMonotonic.h"
#include "MoxRecursiveMutex.h"

#include <cassert>
#include <cerrno>

namespace {

constexpr unsigned int kPollStepMs = 10;

}  // namespace

CMoxMutexImpL::CMoxMutexImpL()
{
    MoxInitRecursiveMutex(&mutex_);
}

CMoxMutexImpL::~CMoxMutexImpL()
{
    pthread_mutex_destroy(&mutex_);
}

void CMoxMutexImpL::ImpLock()
{
    pthread_mutex_lock(&mutex_);
}

int CMoxMutexImpL::ImpLock(unsigned int ms)
{
    unsigned int slept = 0;
    for (;;) {
        int rc = pthread_mutex_trylock(&mutex_);
        if (rc == 0)
            return 0;
        if (rc != EBUSY)
            return 2;
        // Tested after the attempt: ms 25 tries at 0, 10, 20 and 30 ms slept, ms 0 exactly once.
        if (slept >= ms)
            return 1;
        mox::SleepMs(kPollStepMs);
        slept += kPollStepMs;
    }
}

void CMoxMutexImpL::ImpUnlock()
{
    pthread_mutex_unlock(&mutex_);
}

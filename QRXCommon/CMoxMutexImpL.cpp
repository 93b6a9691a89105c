#include "CMoxMutexImpL.h"

#include "MoxRecursiveMutex.h"

#include <cassert>
#include <cerrno>
#include <ctime>

namespace {

constexpr unsigned int kPollStepMs = 10;

// Sleeps one polling step on the monotonic clock, resuming after signals.
void SleepStep()
{
    timespec step{0, static_cast<long>(kPollStepMs) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &step, &step) == EINTR) {
    }
}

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
        if (slept >= ms)
            return 1;
        SleepStep();
        slept += kPollStepMs;
    }
}

void CMoxMutexImpL::ImpUnlock()
{
    pthread_mutex_unlock(&mutex_);
}

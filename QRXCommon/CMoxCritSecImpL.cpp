#include "CMoxCritSecImpL.h"

#include "MoxRecursiveMutex.h"

#include <cassert>

CMoxCritSecImpL::CMoxCritSecImpL()
{
    MoxInitRecursiveMutex(&mutex_);
}

CMoxCritSecImpL::~CMoxCritSecImpL()
{
    pthread_mutex_destroy(&mutex_);
}

void CMoxCritSecImpL::ImpLock()
{
    pthread_mutex_lock(&mutex_);
}

int CMoxCritSecImpL::ImpLock(unsigned int /*ms*/)
{
    // Callers of the critical section's timed form never see a time-out.
    return pthread_mutex_lock(&mutex_) == 0 ? 0 : 2;
}

void CMoxCritSecImpL::ImpUnlock()
{
    pthread_mutex_unlock(&mutex_);
}

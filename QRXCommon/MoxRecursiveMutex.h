// Initialises the recursive POSIX mutex under both lock kinds.
#pragma once

#include <pthread.h>

#include <cassert>

inline void MoxInitRecursiveMutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    assert(rc == 0);
    (void)rc;
}

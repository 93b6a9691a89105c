#include "CMoxEventImpL.h"

#include <cassert>
#include <cerrno>
#include <ctime>

#include "MoxMonotonic.h"

CMoxEventImpL::CMoxEventImpL(bool manualReset)
    : manualReset_(manualReset),
      signalled_(false),
      setGeneration_(0),
      waiters_(0),
      pendingPulses_(0)
{
    pthread_condattr_t cattr;
    pthread_condattr_init(&cattr);
    pthread_condattr_setclock(&cattr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&cond_, &cattr);
    pthread_condattr_destroy(&cattr);
    assert(rc == 0);
    // A plain mutex: it is only held inside this class, never recursively,
    // and a condition wait must release it completely.
    rc = pthread_mutex_init(&mutex_, nullptr);
    assert(rc == 0);
    (void)rc;
}

CMoxEventImpL::~CMoxEventImpL()
{
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
}

void CMoxEventImpL::ImpSet()
{
    pthread_mutex_lock(&mutex_);
    if (manualReset_) {
        signalled_ = true;
        ++setGeneration_;
        pthread_cond_broadcast(&cond_);
    } else if (waiters_ > pendingPulses_) {
        ++pendingPulses_;
        ++setGeneration_;
        // Waiters that came after this pulse go back to sleep.
        pthread_cond_broadcast(&cond_);
    }
    pthread_mutex_unlock(&mutex_);
}

void CMoxEventImpL::ImpReset()
{
    pthread_mutex_lock(&mutex_);
    if (manualReset_)
        signalled_ = false;
    pthread_mutex_unlock(&mutex_);
}

unsigned int CMoxEventImpL::Waiters()
{
    pthread_mutex_lock(&mutex_);
    unsigned int count = waiters_;
    pthread_mutex_unlock(&mutex_);
    return count;
}

int CMoxEventImpL::ImpWait()
{
    pthread_mutex_lock(&mutex_);
    int rc = WaitLocked(nullptr);
    pthread_mutex_unlock(&mutex_);
    return rc;
}

int CMoxEventImpL::ImpWait(unsigned int ms)
{
    if (ms == 0) {
        // A look, not a wait: a timed wait on a deadline already passed still
        // sleeps in the kernel for a timer tick. No pulse can come in no time.
        pthread_mutex_lock(&mutex_);
        const int rc = manualReset_ && signalled_ ? 0 : 1;
        pthread_mutex_unlock(&mutex_);
        return rc;
    }
    const timespec deadline = mox::MonotonicDeadline(ms);
    pthread_mutex_lock(&mutex_);
    int rc = WaitLocked(&deadline);
    pthread_mutex_unlock(&mutex_);
    return rc;
}

int CMoxEventImpL::WaitLocked(const timespec* deadline)
{
    ++waiters_;
    int rc = manualReset_ ? WaitManualLocked(deadline) : WaitPulseLocked(deadline);
    --waiters_;
    return rc;
}

int CMoxEventImpL::WaitManualLocked(const timespec* deadline)
{
    const uint64_t startGeneration = setGeneration_;
    for (;;) {
        if (signalled_ || setGeneration_ != startGeneration)
            return 0;
        int rc = deadline != nullptr ? pthread_cond_timedwait(&cond_, &mutex_, deadline)
                                     : pthread_cond_wait(&cond_, &mutex_);
        if (rc == ETIMEDOUT)
            return (signalled_ || setGeneration_ != startGeneration) ? 0 : 1;
        if (rc != 0)
            return 2;
    }
}

int CMoxEventImpL::WaitPulseLocked(const timespec* deadline)
{
    const uint64_t startGeneration = setGeneration_;
    for (;;) {
        // Only a pulse given while this thread was waiting may release it.
        if (pendingPulses_ > 0 && setGeneration_ != startGeneration) {
            --pendingPulses_;
            return 0;
        }
        int rc = deadline != nullptr ? pthread_cond_timedwait(&cond_, &mutex_, deadline)
                                     : pthread_cond_wait(&cond_, &mutex_);
        if (rc == ETIMEDOUT) {
            if (pendingPulses_ > 0 && setGeneration_ != startGeneration) {
                --pendingPulses_;
                return 0;
            }
            return 1;
        }
        if (rc != 0)
            return 2;
    }
}

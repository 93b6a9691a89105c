// Event on a POSIX condition variable that measures its deadlines on the
// monotonic clock.
//
// Manual reset: Set signals until Reset and releases every thread waiting at
// the time of the Set, even when a Reset follows before they run.
// Pulse: Set releases exactly one thread that is waiting at the time of the
// Set; with nobody waiting (or every waiter already released) it is lost.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "CMoxEventImp.h"

class CMoxEventImpL : public CMoxEventImp {
public:
    explicit CMoxEventImpL(bool manualReset);
    ~CMoxEventImpL() override;

    void ImpSet() override;
    // 0 signalled, 2 error.
    int ImpWait() override;
    // 0 signalled, 1 time-out, 2 error. One deadline for the whole wait.
    int ImpWait(unsigned int ms) override;
    void ImpReset() override;

    // Threads inside a wait right now (tests wait for their waiters with it).
    unsigned int Waiters();

    CMoxEventImpL(const CMoxEventImpL&) = delete;
    CMoxEventImpL& operator=(const CMoxEventImpL&) = delete;

private:
    // Waits until released; deadline null waits without limit. Called with
    // mutex_ held.
    int WaitLocked(const timespec* deadline);
    int WaitManualLocked(const timespec* deadline);
    int WaitPulseLocked(const timespec* deadline);

    pthread_cond_t cond_;
    pthread_mutex_t mutex_;
    bool manualReset_;
    bool signalled_;
    // Counts Sets, so that a waiter notices a Set that a Reset already undid
    // (manual reset), and tells waiters that were present at a pulse from
    // later ones.
    uint64_t setGeneration_;
    // Threads inside a wait, and (pulse mode) pulses not yet taken by them.
    unsigned int waiters_;
    unsigned int pendingPulses_;
};

// POSIX thread object.
//
// The completion event lives in a block shared with the running thread, so the
// thread can signal its end on every exit path even after a detached worker
// has deleted its own object.
#pragma once

#include "CMoxThread.h"

class MOX_API CMoxThreadL : public CMoxThread {
public:
    CMoxThreadL();
    // Waits for a joinable thread that still runs: the worker may still use
    // this object until it ends.
    ~CMoxThreadL() override;

    int Create(void* reserved, unsigned int stackSize, void* (*proc)(void*), void* arg,
               unsigned int reserved2, int flags) override;
    int Join() override;
    int Join(unsigned int ms) override;
    void Terminate() override;
    void SetPriority(int priority) override;
    void SelfTrigger(bool on) override;
    bool IsDone() override;

private:
    struct Shared;
    struct StartInfo;
    class EndSignal;

    static void* ThreadStart(void* param);

    Shared* shared_;
    bool created_;  // owner side only
    bool joined_;   // owner side only
};

// Event: manual-reset (stays signalled until Reset), or a pulse that wakes one
// waiter and is lost when nobody waits. Waits return 0 signalled, 1 time-out,
// 2 error.
#pragma once

#include "CMoxEventImp.h"

class MOX_API CMoxEvent {
public:
    explicit CMoxEvent(bool manualReset = true);
    virtual ~CMoxEvent();

    virtual void Set();
    virtual int Wait();
    virtual int Wait(unsigned int ms);
    virtual void Reset();

    CMoxEvent(const CMoxEvent&) = delete;
    CMoxEvent& operator=(const CMoxEvent&) = delete;

private:
    CMoxEventImp* imp_;
    // The mode is kept for the object's layout; the implementation acts on it.
    [[maybe_unused]] bool manualReset_;
};

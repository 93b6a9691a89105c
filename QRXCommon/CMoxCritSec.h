// Recursive critical section. Its layout (virtual table pointer, then the
// implementation pointer), its inline constructor and GetCritSecImp are part of
// the shared interface: the agent builds critical sections in its own code.
#pragma once

#include "CMoxSync.h"
#include "CMoxCritSecImp.h"

class MOX_API CMoxCritSec : public CMoxSync {
public:
    CMoxCritSec() : imp_(nullptr) { imp_ = GetCritSecImp(); }
    ~CMoxCritSec() override;

    void Lock() override;
    // Waits without limit whatever ms is: 0, or -1 without an implementation.
    int Lock(unsigned int ms) override;
    void Unlock() override;

    // The held implementation, created on first use.
    CMoxCritSecImp* GetCritSecImp();

    CMoxCritSec(const CMoxCritSec&) = delete;
    CMoxCritSec& operator=(const CMoxCritSec&) = delete;

private:
    CMoxCritSecImp* imp_;
};

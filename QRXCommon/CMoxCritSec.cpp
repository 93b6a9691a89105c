/*
 * Passes locking on to a heap-allocated platform object that it owns. If that allocation failed,
 * Lock and Unlock do nothing and the timed Lock returns -1.
 */
#include "CMoxCritSec.h"

#include <new>

#include "CMoxCritSecImpL.h"

CMoxCritSec::~CMoxCritSec()
{
    delete imp_;
    imp_ = nullptr;
}

CMoxCritSecImp* CMoxCritSec::GetCritSecImp()
{
    if (imp_ == nullptr)
        imp_ = new (std::nothrow) CMoxCritSecImpL();
    return imp_;
}

void CMoxCritSec::Lock()
{
    if (imp_ != nullptr)
        imp_->ImpLock();
}

int CMoxCritSec::Lock(unsigned int ms)
{
    if (imp_ == nullptr)
        return -1;
    return imp_->ImpLock(ms);
}

void CMoxCritSec::Unlock()
{
    if (imp_ != nullptr)
        imp_->ImpUnlock();
}

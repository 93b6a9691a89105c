/*
 * Forwards locking to a CMoxMutexImpL that the constructor creates and the destructor deletes;
 * when that allocation fails, imp_ stays null and the timed Lock returns 2.
 */
#include "CMoxMutex.h"

#include <new>

#include "CMoxMutexImpL.h"

CMoxMutex::CMoxMutex() : imp_(nullptr)
{
    imp_ = GetCritSecImp();
}

CMoxMutex::~CMoxMutex()
{
    delete imp_;
    imp_ = nullptr;
}

CMoxMutexImp* CMoxMutex::GetCritSecImp()
{
    if (imp_ == nullptr)
        imp_ = new (std::nothrow) CMoxMutexImpL();
    return imp_;
}

void CMoxMutex::Lock()
{
    if (imp_ != nullptr)
        imp_->ImpLock();
}

int CMoxMutex::Lock(unsigned int ms)
{
    if (imp_ == nullptr)
        return 2;
    return imp_->ImpLock(ms);
}

void CMoxMutex::Unlock()
{
    if (imp_ != nullptr)
        imp_->ImpUnlock();
}

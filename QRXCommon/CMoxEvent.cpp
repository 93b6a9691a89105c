/*
 * Passes each call on to a platform event that it owns. If allocating it failed, both waits return
 * 2 at once, and Set and Reset do nothing.
 */
#include "CMoxEvent.h"

#include <new>

#include "CMoxEventImpL.h"

CMoxEvent::CMoxEvent(bool manualReset)
    : imp_(new (std::nothrow) CMoxEventImpL(manualReset)), manualReset_(manualReset)
{
}

CMoxEvent::~CMoxEvent()
{
    delete imp_;
    imp_ = nullptr;
}

void CMoxEvent::Set()
{
    if (imp_ != nullptr)
        imp_->ImpSet();
}

int CMoxEvent::Wait()
{
    if (imp_ == nullptr)
        return 2;
    return imp_->ImpWait();
}

int CMoxEvent::Wait(unsigned int ms)
{
    if (imp_ == nullptr)
        return 2;
    return imp_->ImpWait(ms);
}

void CMoxEvent::Reset()
{
    if (imp_ != nullptr)
        imp_->ImpReset();
}

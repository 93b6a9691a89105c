// What the parents collection reads of its channel beside the parent link's
// view (TParentLinkChannel): the initial request sequence number, a restore's
// fallback start, and the resurrected flag that its monitor acts on and
// clears. The channel's adapter implements it; tests fake it.
#pragma once

#include "core/wire/MsgGeneration.h"

template <class G>
class TParentsHost {
public:
    virtual ~TParentsHost() = default;

    virtual typename G::Seq GetInitialRequestSeq() = 0;
    // Set when the broadcast came back after a hold-on.
    virtual bool IsResurrected() = 0;
    virtual void SetResurrected(bool on) = 0;
};

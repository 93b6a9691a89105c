// What the children collection uses of its channel: everything a child link
// uses (TChildLinkChannel, handed on to every link it makes), plus the copy
// of the media queue's backlog into a new child's send list and the newest
// sequence number in that queue. The channel's adapter implements it
// (TChannelChildsHost); tests fake it.
#pragma once

#include <cstdint>

#include "MoxResult.h"
#include "core/overlay/TChildLinkChannel.h"
#include "core/overlay/TOverlayUnit.h"
#include "core/queue/IQueueCopyTarget.h"

template <class G>
class TChildsHost : public TChildLinkChannel<G> {
public:
    using Unit = TOverlayUnit<G>;
    using Seq = typename G::Seq;

    // Copies the media queue's units of `mask` from `seq` on (from the key
    // frame at or before it when keyFrame is set) into the link's send list,
    // under the link's lock and then the queue's. False when nothing was copied.
    virtual bool FillNewChild(IQueueCopyTarget<Unit>& link, Seq seq, uint32_t mask, bool keyFrame) = 0;
    // The newest sequence number in the media queue, or the queue's code.
    virtual MoxResult GetNewestSeq(Seq& seq) = 0;
};

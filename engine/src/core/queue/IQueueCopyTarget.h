// What a copy for a child peer needs of the child link (the peer overlay's
// CQRXPeerChild / CZVPPeerChild implement it): the link's lock over its
// sub-stream state, and the send list of units waiting to be sent with that
// list's capacity. H is the generation's unit holder.
#pragma once

#include <cstdint>
#include <deque>

template <class H>
class IQueueCopyTarget {
public:
    virtual ~IQueueCopyTarget() = default;

    virtual void LockSendList() = 0;
    virtual void UnlockSendList() = 0;
    // The send list; read and changed only while the link's lock is held.
    virtual std::deque<H*>* GetSendList() = 0;
    // Units the send list may hold.
    virtual uint32_t GetSendLimit() = 0;
};

// Copies from a viewer media queue into a child peer's send list, with the
// lock order every such copy keeps: the child link's lock first, then the
// queue's (taken inside the queue operation). Queue is CQRXMediaQueue or
// CZVPMediaCQueue; the copies belong to the child's send list.
#pragma once

#include <cstdint>

#include "core/queue/IQueueCopyTarget.h"

template <class Queue, class H>
class TChildQueueCopy {
public:
    // A newly attached child: from its requested sequence number, or from the
    // key frame at or before it when keyFrame is set.
    template <class SeqT>
    static bool FillNewChild(Queue& queue, IQueueCopyTarget<H>& child, SeqT seq, uint32_t mask, int count,
                             bool keyFrame)
    {
        Locked lock(child);
        return queue.SupplementQueueEx(seq, mask, child.GetSendList(), child.GetSendLimit(), count, keyFrame);
    }

    // A child that added the sub-streams of `mask`: their units go in front
    // of what the send list already holds. keyFrame is honoured where the
    // generation offers it (QRX); the ZVP copy always starts at seq.
    template <class SeqT>
    static bool AddSubStreams(Queue& queue, IQueueCopyTarget<H>& child, SeqT seq, uint32_t mask, int count,
                              bool keyFrame)
    {
        Locked lock(child);
        if constexpr (requires { queue.AddHeadQueueList(seq, mask, child.GetSendList(), 0u, count, keyFrame); })
            return queue.AddHeadQueueList(seq, mask, child.GetSendList(), child.GetSendLimit(), count, keyFrame);
        else
            return queue.AddHeadQueueList(seq, mask, child.GetSendList(), child.GetSendLimit(), count);
    }

    TChildQueueCopy() = delete;

private:
    class Locked {
    public:
        explicit Locked(IQueueCopyTarget<H>& t) : t_(t) { t_.LockSendList(); }
        ~Locked() { t_.UnlockSendList(); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        IQueueCopyTarget<H>& t_;
    };
};

// The broadcaster uplink of a single-source broadcast channel (CQRXCaster /
// CZVPCaster) as the channel sees it, on top of what the messages need
// (TMsgCaster). The channel owns it; its presence makes the channel a
// broadcaster.
#pragma once

#include "MoxResult.h"
#include "core/wire/MediaData.h"
#include "core/wire/TMsgCaster.h"

template <class G>
class TChannelCaster : public TMsgCaster<G> {
public:
    ~TChannelCaster() override = default;
    // Ends the uplink and its workers; idempotent. Returns at once: the
    // workers send the stop message and end on their own.
    virtual void Stop() = 0;
    // Stops, unblocks the workers and waits until they have ended; the owner
    // calls it before it frees the caster or touches what the workers use.
    virtual void Shutdown() = 0;
    // Numbers, serialises and queues one media unit for the uplink.
    [[nodiscard]] virtual MoxResult AddData(TMediaDataEx<G>* unit) = 0;
    // The code the stop message will carry (0: none).
    virtual void SetStopError(uint32_t code) = 0;
    // Drops the connection after the next unit sent, so that it reconnects.
    virtual void CutDown() = 0;
    // The broadcast's current viewer count (n >= 0), which the PEER_NOTIFY
    // writers send as NCURRENT.
    virtual void SetCurrentUserNum(int n) = 0;
    // The count last set (0 before any).
    virtual int GetCurrentUserNum() const = 0;
    // The send queue's size setting (size > 0 stores it) and its reading.
    virtual void SetQueueSize(int) {}
    virtual int GetQueueSize() const { return -1; }
    // Milliseconds of media time of the data type in the send queue.
    virtual uint32_t GetQueueTime(uint32_t) { return 0; }
    // Sends the channel's description as broadcast information.
    virtual void UpdateBroadcastInfo() {}
    // The last unit number handed out, and where the numbering goes on.
    virtual typename G::Seq GetLastSeq() { return 0; }
    virtual void SetLastSeq(typename G::Seq) {}
    // True while a worker of the uplink has not ended yet.
    virtual bool HasWorkers() const { return false; }
    // True on a worker thread of this uplink.
    virtual bool IsOwnWorkerThread() const { return false; }
};

// One receive sub-stream of a channel (CQRXInStream / CZVPInStream) as the
// channel sees it. The channel owns its in-streams; their monitor threads
// call back into the channel's RestoreChannel when a parent is lost.
// NotifyFromPeer is called from parent links and from the channel registry's
// walks (under the registry's map lock): it only queues an event.
#pragma once

#include <cstdint>
#include <memory>

#include "MoxResult.h"
#include "core/overlay/TOverlayUnit.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgPeerRecord.h"

template <class G>
class TInStream {
public:
    virtual ~TInStream() = default;

    virtual void Start() = 0;
    // Ends the sub-stream's workers; idempotent.
    virtual void Stop() = 0;
    // Stops, then waits for the in-stream's own thread to leave: the channel's
    // teardown joins it before the links that feed the in-stream go.
    virtual void StopAndJoin() { Stop(); }
    // Its sub-stream index.
    virtual int GetIdx() = 0;
    // The next sequence number it expects: that of the last unit it
    // accepted plus the sub-stream count.
    virtual typename G::Seq GetLastSeq() = 0;
    // News from a parent link or from the registry's refresh: codes 0..6
    // queue stream event code + 1 (0: the parent is lost, the sub-stream
    // restores itself); other codes are ignored. parent is not used.
    virtual void NotifyFromPeer(void* parent, int code) = 0;

    // ---- what the admission test and the status texts read ----
    // Bit rates in kbit/s over its sampling window (nominal from media time
    // stamps, received from arrival times): 0, 0xE0000702 while the sampling
    // is not ready, 0xE000030A with too few samples; the outputs are written
    // only on success.
    [[nodiscard]] virtual MoxResult GetCurQuality(double& nominal, double& received) = 0;
    // Header depth byte of the last unit it accepted (hops from the server).
    virtual int GetDepth() = 0;
    // Units waiting in its receive queue.
    virtual int GetQueueLength() = 0;
    // A copy of the record of the parent that serves it (chid: its channel
    // id, peerId: its second id, -1 while unset).
    virtual MsgPeerRecord GetParent() = 0;
    // The sequence number of the unit at the head of its receive queue,
    // left in place; false (seq untouched) when the queue is empty.
    virtual bool PeekHeadSeq(typename G::Seq& seq) = 0;

    // ---- what the data-gathering thread uses ----
    using Unit = TOverlayUnit<G>;
    // The head unit's sequence number, host-order attribute and data type,
    // left in place; false (outputs untouched) when the queue is empty.
    virtual bool PeekHeadUnit(typename G::Seq& seq, uint32_t& attr, uint32_t& type) = 0;
    // Takes the head unit out of its receive queue: the caller owns it. Null
    // when the queue is empty.
    virtual std::unique_ptr<Unit> PopHead() = 0;
    // The last received sequence number, under the in-stream's own guard
    // (its receive thread writes the same number): when it is below `below`
    // it becomes `to` and the call answers true. `before` gets the number it
    // had either way.
    virtual bool RaiseLastSeq(int64_t below, typename G::Seq to, typename G::Seq& before) = 0;
};

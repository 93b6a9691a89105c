// The channel as the channel, broadcast, probe, admission, redirection and
// peer-list messages act on it: the operations of the channel subsystem that
// those writers and readers call, on top of what the codec frame reads
// (TMsgChannel). The viewer and broadcast channels implement it; the readers
// find it from their context object (ctx->GetMsgChannel()).
//
// Ids are widened to 64 bits and the viewer attribute to i64 in both
// generations; the ZVP messages carry their narrower widths.
#pragma once

#include <cstdint>
#include <string>

#include "MoxResult.h"
#include "core/wire/MsgChannelDescription.h"
#include "core/wire/MsgChannelRecord.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgCaster.h"
#include "core/wire/TMsgChannel.h"
#include "core/wire/TMsgChildren.h"
#include "core/wire/TMsgUserInfo.h"
#include "core/wire/TPeerCandidatesOps.h"

template <class G>
class TMsgChannelOps : public TMsgChannel<G> {
public:
    // ---- alerts and the server's stop orders ----
    // ALERT passes force=false; what follows (restore or stop) is the channel's.
    virtual void Alert(uint32_t code, bool force) = 0;
    virtual void BRStop() = 0;       // stop reason 1
    virtual void BlockBR() = 0;      // stop reason 6
    virtual void TerminateBR() = 0;  // stop reason 18
    virtual void BRStopEx(uint32_t code) = 0;

    // ---- ids ----
    virtual int64_t GetParentChannelID() = 0;
    virtual int64_t GetRootChannelID() = 0;
    virtual void SetRootChannelID(int64_t id) = 0;
    // The own peer id that the server gave ("sid").
    virtual int64_t GetSid() = 0;

    // ---- description ----
    // Under the information lock: clears the record, stores the given one
    // (its media-type list replaces the old list as a whole), sets the ids and
    // sid, and the address texts and extended data the description marks.
    virtual void ApplyChannelDescription(MsgChannelDescription&& desc) = 0;
    // Under the information lock: a copy of the record (with its media types)
    // and the extended data.
    virtual void GetChannelDescription(MsgChannelRecord* record, std::string* extdata) = 0;
    // The channel's password text (narrow UTF-8). A secret: never logged.
    virtual std::string GetPassword() = 0;
    // The user information, or null when the channel has none.
    virtual TMsgUserInfo<G>* GetMsgUserInfo() = 0;

    // ---- broadcast information ----
    // Atomically: when seq is greater than the last applied broadcast-info
    // sequence number, stores it and answers true; otherwise false. A seq
    // far ahead of the last one is answered true but not stored.
    virtual bool TakeBroadcastInfoSeq(uint32_t seq) = 0;
    // Applies a settings text of key=value pairs (it carries the password).
    virtual void UpdateChannelInfo(const std::string& settings) = 0;

    // ---- collections, each of which may be absent (null) ----
    virtual TMsgChildren<G>* GetMsgChildren() = 0;
    virtual TMsgCaster<G>* GetMsgCaster() = 0;
    virtual TPeerCandidatesOps<G>* GetMsgCandidates() = 0;

    // ---- admission ----
    // The peer's uplink bandwidth in kbit/s.
    virtual uint32_t GetPeerUpBW() = 0;
    // The viewer attribute (ZVP: its low 16 bits are sent).
    virtual int64_t GetViewerAttribute() = 0;
    // Makes sure the channel's listener for child peers is bound (dual stack
    // when ipv6, else IPv4 only) and answers the port it actually bound; 0
    // when none could be bound. The viewer start announces this port, so the
    // port sent is the one the listener holds.
    virtual uint16_t BindListener(bool ipv6) = 0;
    // The listening port the channel holds (0 while it does not listen).
    virtual uint16_t GetListenPort() = 0;
    // The reason VIEWER_STOP(_EX) carries when no parent link is given.
    virtual uint32_t GetViewerStopReason() = 0;

    // ---- redirection ----
    // The start-message counter's current value, without counting.
    virtual uint8_t GetMessageCounter() = 0;
    // Opens the channel again (open type 1, with its own attribute, password
    // and callback) at the target's host (or IPv6 text) and port for channel
    // `chid`; 0 once open, else the failure code.
    virtual MoxResult OpenRedirected(const MsgPeerRecord& target, int64_t chid) = 0;
    // True when the channel holds a failed-peer record equal to the peer
    // (MsgPeerRecord::IsEqual: address, channel id and peer id).
    virtual bool FindFailedPeer(const MsgPeerRecord& peer) = 0;
    virtual bool IsSwitching() = 0;
    // Queues a migration to the target server (target.id: its channel id).
    virtual void Migrate(const MsgPeerRecord& target) = 0;

    // ---- peer list ----
    virtual void SetServerSeqWindow(int64_t first, int64_t final) = 0;
    // Appends a neighbour server to the channel's list (the channel keeps it).
    virtual void AddNeighborServer(const MsgPeerRecord& server) = 0;
    virtual void SetPeerListFlag(bool on) = 0;
};

// A channel's parent links (CQRXPeerParents / CZVPPeerParents) as the channel
// and the rest of the overlay see them: start and stop, the opening of the
// sub-streams, the repair of one sub-stream, lookups, counters, the gossip to
// some parents and the wishes the parents are told about. The channel owns
// the collection. The later operations have the answers of an empty
// collection here, so that unit tables keep small fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MoxBin.h"
#include "MoxResult.h"
#include "core/overlay/TInStream.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TPeerChildOps.h"

template <class G>
class TPeerParent;

template <class G>
class TPeerParents {
public:
    virtual ~TPeerParents() = default;

    virtual void Start() = 0;
    // Ends every parent link with the channel's stop reason; idempotent.
    virtual void Stop(int reason) = 0;
    // Ends every parent link and empties the list, but leaves the collection
    // open for another attempt (a redirection's next address).
    virtual void DropAllParents(int) {}
    // Moves the in-stream's sub-stream to one of the candidates: 0 or a code.
    [[nodiscard]] virtual MoxResult RestoreParent(TInStream<G>& stream, const std::vector<MsgPeerRecord>& candidates) = 0;
    // Tells every parent the channel's audio-only and video-only wishes.
    virtual void UpdateAllParents() = 0;
    // Number of parent links.
    virtual int GetCount() = 0;
    // True when the peer at the other end of the child link is also a parent.
    virtual bool IsPeer(TPeerChildOps<G>& link) = 0;

    using Seq = typename G::Seq;
    // Opens in-stream i on candidate i (pairs up to the shorter vector; the
    // rest counts as failed): 0 when every link started, else the last failure.
    [[nodiscard]] virtual MoxResult OpenAllStreams(const std::vector<TInStream<G>*>&, const std::vector<MsgPeerRecord>&,
                                                   Seq)
    {
        return 0xE0000701;
    }
    // Retries sub-streams on new candidates, same pairing.
    [[nodiscard]] virtual MoxResult OpenStream(const std::vector<TInStream<G>*>&, const std::vector<MsgPeerRecord>&, Seq)
    {
        return 0xE0000701;
    }
    // The link to that peer (same address and ids), null when none.
    virtual std::shared_ptr<TPeerParent<G>> FindParent(const MsgPeerRecord&) { return nullptr; }
    // True when a link to that peer is serving.
    virtual bool IsConnectedPeer(const MsgPeerRecord&) { return false; }
    // The peers of the serving links, copied.
    virtual std::vector<MsgPeerRecord> GetConnectedPeers() { return {}; }
    // True when every link goes to the channel's own server (or none exists).
    virtual bool IsAllServerConnected() { return true; }
    // Sub-streams that serving server links carry.
    virtual uint32_t GetServerStreamCount() { return 0; }
    // "servers/sub-streams", for example "3/4".
    virtual void ListupParents(std::wstring& out) { out.clear(); }
    // Runs every peer link's bandwidth check now.
    virtual void DoSelfCheck() {}
    // Asks every link to drop its connection.
    virtual void CutDown() {}
    // Sends a member gossip message (QRX the second pair, ZVP the first) to
    // at most n parents, never to a neighbour server; 0 or 0xE0000101.
    [[nodiscard]] virtual MoxResult RandomBroadcastMsgEx(const TMsgHeader<G>*, const _BIN*, const TMsgHeader<G>*,
                                                         const _BIN*, const std::vector<MsgPeerRecord>*, int)
    {
        return 0;
    }
    // A restore link's question before it acknowledges sub-stream idx: false
    // only to the first link that asks after the restore armed the index.
    virtual bool IsAlreadyEstablished(int) { return true; }
};

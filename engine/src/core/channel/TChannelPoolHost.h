// The channel as its candidate pool reads it (TCandidatePoolHost).
#pragma once

#include <type_traits>

#include "core/channel/TChannel.h"
#include "core/overlay/TCandidatePoolHost.h"
#include "zorvqrx/zorvqrx_network.h"

// Adapts a channel to the host interface by forwarding each question to the channel at the moment
// it is asked. It caches nothing, so two calls in a row may describe different moments of a
// running channel. The questions about parents and children go through collections that may be
// null, and each of them has a fixed answer for that case. The ISP index and the network mode come
// from outside the channel.
template <class G>
class TChannelPoolHost : public TCandidatePoolHost<G> {
public:
    using Seq = typename G::Seq;
    explicit TChannelPoolHost(TChannel<G>& channel) : ch_(channel) {}

    int64_t GetChannelID() override { return ch_.GetChannelID(); }
    int GetSubStreamCount() override { return ch_.GetSubStreamCount(); }
    MsgPeerRecord GetServerPeer() override { return ch_.GetServerPeer(); }
    // Built anew on each call, so a changed address or listen port shows in the next record; the
    // channel's sid serves as the peer id.
    MsgPeerRecord GetOwnPeer() override
    {
        MsgPeerRecord r;
        r.ipv4 = ch_.GetOwnIPv4();
        r.ipv6 = ch_.GetOwnIPv6();
        r.port = ch_.GetListenPort();
        r.chid = ch_.GetChannelID();
        r.peerId = ch_.GetSid();
        return r;
    }
    bool IsNoP2P() override { return ch_.IsNoP2P(); }
    float GetMinBW() override { return ch_.GetMinBW(); }
    bool IsOpenCompleted() override { return ch_.IsOpenCompleted(); }
    int GetTotalAveSeqPerSec() override { return ch_.GetTotalAveSeqPerSec(); }
    MoxResult GetFinalSeq(Seq& s) override { return ch_.GetFinalSeq(s); }
    // The const reference makes overload resolution consider only a const IsHoldOn.
    bool IsHoldOn() override { return static_cast<const TChannel<G>&>(ch_).IsHoldOn(); }
    Seq GetInitialRequestSeq() override { return ch_.GetInitialRequestSeq(); }
    MoxResult GetFirstSeq(Seq& s) override { return ch_.GetFirstSeq(s); }
    bool IsAllServerConnected() override
    {
        TPeerParents<G>* parents = ch_.GetParents();
        // Without a parent collection the answer is true, so a null collection reads as nothing
        // left to connect.
        return parents == nullptr || parents->IsAllServerConnected();
    }
    TMsgChannel<G>* GetMsgChannel() override { return static_cast<TMsgChannelOps<G>*>(&ch_); }
    bool IsAudioOnly() override { return ch_.IsAudioOnly(); }
    bool IsItTooLate() override { return ch_.IsItTooLate(); }
    int GetAvailQTime() override { return static_cast<int>(ch_.GetAvailQTime()); }
    int GetMaxDepth() override { return ch_.GetMaxDepth(); }
    bool IsChild(const MsgPeerRecord& peer) override
    {
        TPeerChilds<G>* childs = ch_.GetChilds();
        return childs != nullptr && childs->HasChild(peer);
    }
    std::vector<MsgPeerRecord> GetConnectedParents() override
    {
        TPeerParents<G>* parents = ch_.GetParents();
        return parents != nullptr ? parents->GetConnectedPeers() : std::vector<MsgPeerRecord>{};
    }
    int GetOwnISPIndex() override { return TOverlayTraits<G>::NetCapacity().GetISPIndex(); }
    int GetNetworkMode() override
    {
        // Decided at compile time: a G other than QRXGeneration takes the ZVP call.
        if constexpr (std::is_same_v<G, QRXGeneration>)
            return QRX_GetNetworkMode();
        else
            return ZVP_GetNetworkMode();
    }

private:
    // Not owned: the channel must outlive this host.
    TChannel<G>& ch_;
};

// Compiled once, in ChannelHostInstances.cpp.
extern template class TChannelPoolHost<QRXGeneration>;
extern template class TChannelPoolHost<ZVPGeneration>;

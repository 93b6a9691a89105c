// What the overlay's shared templates (peer records, receive sub-streams,
// quality samplers) need to know of their generation beside the wire traits:
// the log file names of the per-generation classes, the network capacity,
// the log-server line and the attribute width of a peer record.
#pragma once

#include <cstdint>

#include "CQRXNetCapacity.h"
#include "mox/CZVPNetCapacity.h"
#include "zorvqrx/zorvqrx_network.h"
#include "core/wire/MsgGeneration.h"

class CQRXChannel;
class CZVPChannel;

template <class G>
struct TOverlayTraits;

template <>
struct TOverlayTraits<QRXGeneration> {
    using Channel = CQRXChannel;
    static constexpr const char* kPeerLogFile = "CQRXPeer";
    static constexpr const char* kMemberLogFile = "CQRXMemberInfo";
    static constexpr const char* kSamplingLogFile = "CQRXStreamSampling";
    static constexpr const char* kInStreamLogFile = "CQRXInStream";
    // The full 64-bit attribute word.
    static constexpr uint64_t kAttrMask = ~uint64_t{0};

    static CQRXNetCapacity& NetCapacity() { return CQRXNetCapacity::Instance(); }
    static uint32_t PeerUpBW() { return QRX_GetPeerUpBW(); }
    static uint32_t PeerDnBW() { return QRX_GetPeerDnBW(); }
    static void SendHttpLog(const wchar_t* query) { QRX_SendHttpLogW(query); }
};

template <>
struct TOverlayTraits<ZVPGeneration> {
    using Channel = CZVPChannel;
    static constexpr const char* kPeerLogFile = "CZVPPeer";
    static constexpr const char* kMemberLogFile = "CZVPMemberInfo";
    static constexpr const char* kSamplingLogFile = "CZVPStreamSampling";
    static constexpr const char* kInStreamLogFile = "CZVPInStream";
    // ZVP lists carry a 16-bit attribute.
    static constexpr uint64_t kAttrMask = 0xFFFF;

    static CZVPNetCapacity& NetCapacity() { return CZVPNetCapacity::Instance(); }
    static uint32_t PeerUpBW() { return ZVP_GetPeerUpBW(); }
    static uint32_t PeerDnBW() { return ZVP_GetPeerDnBW(); }
    static void SendHttpLog(const wchar_t* query) { ZVP_SendHttpLogW(query); }
};

// Plain records that the peer-to-peer and directory messages read and fill:
// member records, the probe state of a candidate, conversion and
// notice records, a channel-list entry and the state a peer notice reports.
// The peer overlay and the channel keep their own objects and copy to and
// from these at the codec's boundary.
#pragma once

#include <cstdint>
#include <string>

#include "core/wire/CMsgArg.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgTraits.h"

// A member record: a peer plus the fields that gossip carries.
template <class G>
struct TMemberRecord : MsgPeerRecord, CMsgArg {
    uint32_t serial = 0;
    uint32_t bandwidth = 0;  // kbit/s
    uint32_t members = 0;
    uint32_t ttl = 0;        // hops left
    typename G::Seq firstSeq = 0;
    typename G::Seq lastSeq = 0;
    uint32_t depth = 0;
    uint32_t isp = 0;
};

// What INFO_RES tells the prober about a candidate (the probe property text).
template <class G>
struct TProbeProps {
    typename G::Seq firstSeq = 0;  // "FSEQ"
    typename G::Seq lastSeq = 0;   // "LSEQ"
    int depth = 0;                 // "DEPTH"
    int serving = 0;               // "NSERVING"
    int cpu = 0;                   // "UCPU"
    int mem = 0;                   // "UMEM"
    typename TMsgTraits<G>::Attr attr = 0;  // "ATTR"
    uint32_t isp = 0;              // "ISPINDEX"
};

// The probing side of one candidate: INFO_REQ is written from it and
// INFO_RES read into it. The overlay's candidate derives from it.
template <class G>
struct TProbeCandidate : CMsgArg {
    uint32_t probeFlags = 0;   // 0x01 filler wanted, 0x02 the length is sent
    uint32_t payloadLen = 0;   // asked for before, received after the answer
    TProbeProps<G> props;
};

// A sequence conversion asked of the server (kind 1: video sequence number,
// 2: video time, to unit sequence number).
struct MsgConvData : CMsgArg {
    uint32_t kind = 0;
    int64_t value = 0;
    int64_t result = 0;
};

// A system notice as its writer takes it.
struct MsgSysNotice : CMsgArg {
    int64_t timeStamp = 0;  // ms of the sender's tick count
    uint32_t code = 0;      // 4 hold on, 5 resurrected
    int32_t textLen = 0;
    const char* text = nullptr;
};

// One channel of a channel list, from which a light channel is built.
struct MsgChannelEntry {
    std::string ipv4;
    std::string ipv6;
    uint16_t port = 0;
    int64_t chid = -1;
    int64_t parentChid = -1;
    int64_t rootChid = -1;
    uint16_t resH = 0, resV = 0, qV = 0, fps = 0;
    uint8_t sound = 0, freq = 0;
    uint16_t qA = 0;
};

// What a viewer reports in PEER_NOTIFY(_EX), gathered by the channel.
template <class G>
struct TPeerNotifyState {
    uint32_t bwUp = 0;
    uint32_t bwDn = 0;
    bool hasChildren = false;
    int totalStreams = 0;   // sub-streams served to all children
    int subStreams = 0;     // the channel's sub-stream count
    typename TMsgTraits<G>::Attr attr = 0;
    uint16_t port = 0;
    bool hasParents = false;
    int serverStreams = 0;
    int minDepth = 128;
    bool hasCaster = false;
    int currentUsers = 0;
    int qualityQuotient = 0;
    uint32_t isp = 0;
    bool ipv4Enabled = true;
    bool ipv6Enabled = true;
    std::string userId;    // ZVP only, left out while empty
    std::string nickname;  // ZVP only, left out while empty
};

// The service and probe fields of a serving peer's child link that the
// messages read and write. The mask is changed under the link's stream lock.
template <class G>
struct TChildLinkState {
    int64_t requesterId = -1;
    typename G::Seq reqStart = 0;
    uint32_t subStreams = 0;
    uint32_t resCode = 0;
    uint32_t ackCode = 0;
    typename G::Seq redirSeq = 0;
    uint32_t redirQTime = 0;
    uint32_t probeFlags = 0;
    uint32_t probePayloadLen = 0;
    std::string probeText;
    uint32_t monitorOption = 0;
};

// The service fields of a receiving peer's parent link.
struct MsgParentLinkState {
    uint32_t resCode = 0;
    uint32_t ackCode = 0;
    uint32_t streamIdx = 0;  // the sub-stream an add or delete concerns
};

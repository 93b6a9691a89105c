// What a node's own member record reads of its channel when it refreshes
// itself (the channel implements it; tests fake it).
#pragma once

#include <cstdint>
#include <string>

#include "MoxResult.h"
#include "core/wire/MsgGeneration.h"

template <class G>
class TMemberSelfSource {
public:
    virtual ~TMemberSelfSource() = default;

    virtual bool IsAlreadyStopped() = 0;
    // The node's own address texts, its peer id (sid), listening port and
    // attribute word.
    virtual std::string GetOwnIPv4() = 0;
    virtual std::string GetOwnIPv6() = 0;
    virtual int64_t GetSid() = 0;
    virtual uint16_t GetListenPort() = 0;
    virtual int64_t GetViewerAttribute() = 0;
    // Oldest and newest sequence number of the media queue: 0 with the value
    // written, a code (value untouched) when the queue has no unit.
    virtual MoxResult GetFirstSeq(typename G::Seq& seq) = 0;
    virtual MoxResult GetFinalSeq(typename G::Seq& seq) = 0;
    // Smallest depth over its receive sub-streams.
    virtual int GetMinDepth() = 0;
    // Members the candidate pool knows.
    virtual uint32_t GetMemberListCount() = 0;
};

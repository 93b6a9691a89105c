// What the codec frame hands a message writer or reader. A writer fills
// `body` (a bounded cursor over the codec's scratch buffer, as large as the
// body limit) and may set the header's depth byte; a reader parses `body`
// (a bounded cursor over the received body only, never over the scratch
// buffer). The frame has already checked pointers, traced "start", taken
// the codec lock (writers) and refused a stopped owner.
#pragma once

#include <cstdint>
#include <optional>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "core/wire/CMsgArg.h"
#include "MoxResult.h"
#include "core/wire/TMsgOwner.h"

template <class G>
struct TMsgWriteCall {
    TMsgOwner<G>* ctx;   // the owner (channel, link, collection), or null
    CMsgArg* arg;        // per-message argument, or null
    CMoxByteWriter& body;
    uint8_t depth;       // header depth byte, 0 unless the message sets it
    const char* name;    // "create_QRX_..." for log lines
    // The header's channel id when the message names another channel than
    // its owner's (a neighbour server's service request); unset: the owner's.
    std::optional<int64_t> chid = std::nullopt;
};

template <class G>
struct TMsgReadCall {
    TMsgOwner<G>* ctx;
    CMsgArg* arg;        // per-message argument, or null
    CMoxByteReader& body;
    const char* name;    // "process_QRX_..." for log lines
};

template <class G>
using TMsgWriter = MoxResult (*)(TMsgWriteCall<G>& call);
template <class G>
using TMsgReader = MoxResult (*)(TMsgReadCall<G>& call);

// Pointers a message needs besides those the frame needs anyway.
enum : uint8_t {
    MSG_NEEDS_CTX = 0x01,
    MSG_NEEDS_ARG = 0x02,
};

// A message's writer and reader with the pointers each needs.
template <class G>
struct TMsgHandler {
    TMsgWriter<G> write;
    uint8_t writeNeeds;
    TMsgReader<G> read;
    uint8_t readNeeds;
};

// The one code space of both generations: every message type code, its name
// and what each generation does with it (writer, reader, built by the probe
// itself, framed by its senders), plus the frame rules that single messages
// out (stop-check exemptions, trace levels).
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint8_t {
    MSG_ROLE_W = 0x01,      // Create has a writer
    MSG_ROLE_R = 0x02,      // Process has a reader
    MSG_ROLE_PROBE = 0x04,  // the bandwidth probe builds or reads it itself
    MSG_ROLE_FRAME = 0x08,  // media data: senders frame it, Process accepts it
};

enum : uint8_t {
    MSG_FLAG_NO_PREFIX = 0x01,     // named without QRX_/ZVP_ (ALERT, NEG_*)
    MSG_FLAG_W_EXEMPT = 0x02,      // the writer builds it even for a stopped owner
    MSG_FLAG_R_NO_STOP = 0x04,     // the reader does not ask the owner's stop state
    MSG_FLAG_TRACE_DEBUG = 0x08,   // "start"/"end" at level 4
    MSG_FLAG_TRACE_NONE = 0x10,    // no "start"/"end" lines
};

struct MsgTypeInfo {
    uint16_t code;
    const char* name;  // without the generation prefix
    uint8_t roles[2];  // by generation index: QRX, ZVP
    uint8_t flags;
};

class CMsgTypeTable {
public:
    // Codes 1 to 0x109 pass the header check; the table's codes lie among them.
    static constexpr uint16_t kCodeLimit = 0x10A;

    // The entry of a code, or null for a code without writer and reader.
    static const MsgTypeInfo* Find(uint16_t code);
    static const MsgTypeInfo* Begin();
    static const MsgTypeInfo* End();

    CMsgTypeTable() = delete;
};

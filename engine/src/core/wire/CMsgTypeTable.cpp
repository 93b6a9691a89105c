/*
 * Holds one constant table of message codes and a second one, built from it at compile time, that
 * maps a code straight to its entry. Find goes through the index, while Begin and End expose the
 * entries in listed order for callers that walk them all. Nothing is built or changed at run time,
 * so the returned pointers stay valid for the whole program and need no lock.
 */
#include "core/wire/CMsgTypeTable.h"

#include <array>

namespace {

// Short names keep each table row on one line. WR combines both roles, and NONE means the
// generation has no part in the message.
constexpr uint8_t W = MSG_ROLE_W, R = MSG_ROLE_R, WR = MSG_ROLE_W | MSG_ROLE_R, P = MSG_ROLE_PROBE,
                  F = MSG_ROLE_FRAME, NONE = 0;
constexpr uint8_t NP = MSG_FLAG_NO_PREFIX, WX = MSG_FLAG_W_EXEMPT, RN = MSG_FLAG_R_NO_STOP,
                  TD = MSG_FLAG_TRACE_DEBUG, TN = MSG_FLAG_TRACE_NONE;

// The role pair is ordered QRX, then ZVP: {NONE, W} on 0x11 gives only ZVP a writer, and 0x26 is
// its mirror image. Names are not unique, since 0x0A and 0x39 share one, so a lookup by name could
// find either code.
constexpr MsgTypeInfo kTypes[] = {
    {0x06, "ALERT", {WR, WR}, NP | WX},
    {0x0A, "BROADCAST_STOP", {R, R}, 0},  // older code, read as BROADCAST_STOP
    {0x11, "NEG_START", {NONE, W}, NP | WX},
    {0x12, "NEG_ON", {P, P}, NP},
    {0x13, "NEG_PAYLOAD", {P, P}, NP},
    {0x14, "NEG_ACK", {R, R}, NP | RN},
    {0x15, "BROADCAST_BLOCK", {R, R}, 0},  // older code, read as BROADCAST_BLOCK
    {0x26, "NEG_START_EX", {W, NONE}, NP | WX},
    {0x32, "CHANNEL_ON", {R, R}, 0},
    {0x34, "CHANNEL_INFO", {R, R}, 0},
    {0x35, "REDIRECT_INFO", {WR, WR}, 0},
    {0x36, "VIDEO_DATA", {F, F}, RN},
    {0x37, "AUDIO_DATA", {F, F}, RN},
    {0x38, "BROADCAST_INFO", {WR, WR}, 0},
    {0x39, "BROADCAST_STOP", {R, R}, WX},
    {0x3A, "BROADCAST_BLOCK", {WR, WR}, WX},
    {0x3B, "VIEWER_STOP", {R, WR}, WX},
    {0x3C, "BROADCAST_TERMINATE", {R, R}, 0},
    {0x3D, "CHANNEL_ID_REQ", {NONE, W}, WX},
    {0x3E, "CHANNEL_ID_RES", {R, R}, 0},
    {0x3F, "IP_INFO_REQ", {W, W}, WX},
    {0x40, "IP_INFO_RES", {R, R}, RN},
    {0x42, "BROADCAST_STOP_EX", {WR, WR}, WX},
    {0x44, "BROADCAST_START", {NONE, W}, 0},
    {0x45, "VIEWER_START", {NONE, W}, 0},
    {0x46, "CHANNEL_ID_REQ_EX", {W, NONE}, WX},
    {0x47, "CHANNEL_ID_RES_EX", {R, R}, 0},
    {0x48, "BROADCAST_START_EX", {W, NONE}, 0},
    {0x49, "VIEWER_START_EX", {W, NONE}, 0},
    {0x4A, "CHANNEL_INFO_EX", {R, NONE}, 0},
    {0x4B, "REDIRECT_INFO_EX", {WR, WR}, 0},
    {0x4D, "VIEWER_STOP_EX", {WR, R}, WX},
    {0x51, "LIST_REQ", {NONE, W}, 0},
    {0x52, "LIST_RES", {R, R}, 0},
    {0x53, "SVC_REQ", {R, WR}, 0},
    {0x54, "SVC_RES", {WR, WR}, 0},
    {0x55, "SVC_ACK", {WR, WR}, 0},
    {0x56, "SVC_ADD", {R, WR}, 0},
    {0x57, "SVC_DEL", {R, WR}, 0},
    {0x58, "INFO_REQ", {WR, WR}, TN},
    {0x59, "INFO_RES", {WR, WR}, TN},
    {0x5A, "MEMBER_INFO", {WR, WR}, TD},
    {0x5B, "SVC_STOP", {WR, WR}, WX},
    {0x5C, "PEER_NOTIFY", {R, WR}, RN},
    {0x5D, "MONITOR_REQ", {R, R}, 0},
    {0x5E, "MONITOR_RES", {WR, WR}, 0},
    {0x5F, "MEMBER_LIST_REQ", {R, WR}, 0},
    {0x60, "MEMBER_LIST_RES", {WR, WR}, 0},
    {0x61, "CHANNEL_LIST_REQ", {NONE, W}, 0},
    {0x62, "CHANNEL_LIST_RES", {R, R}, 0},
    {0x63, "PEER_NOTIFY_EX", {WR, R}, RN},
    {0x64, "SVC_REQ_EX", {WR, R}, 0},
    {0x65, "SVC_ADD_EX", {WR, R}, 0},
    {0x66, "SVC_DEL_EX", {WR, R}, 0},
    {0x67, "LIST_REQ_EX", {W, NONE}, 0},
    {0x68, "LIST_RES_EX", {R, R}, 0},
    {0x69, "MEMBER_INFO_EX", {WR, WR}, TD},
    {0x6A, "MEMBER_LIST_REQ_EX", {WR, R}, 0},
    {0x6B, "MEMBER_LIST_RES_EX", {WR, WR}, 0},
    {0x6C, "CHANNEL_LIST_REQ_EX", {W, NONE}, 0},
    {0x6D, "CHANNEL_LIST_RES_EX", {R, R}, 0},
    {0x6E, "PEER_INFO", {R, R}, 0},
    {0x71, "SYS_NOTIFY", {WR, R}, 0},
    {0x81, "CONV_REQ", {W, W}, 0},
    {0x82, "CONV_RES", {R, R}, 0},
};

constexpr size_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

// Position + 1 of each code's entry, 0 for none.
constexpr std::array<uint8_t, CMsgTypeTable::kCodeLimit> kIndex = [] {
    std::array<uint8_t, CMsgTypeTable::kCodeLimit> t{};
    // Storing the position plus one keeps 0 free for "no entry": 0x06 is the first row and gets 1,
    // while 0x07 stays 0. A uint8_t holds this for up to 255 rows. A code at or above kCodeLimit
    // would not compile here, but a repeated code would silently replace the earlier row.
    for (size_t i = 0; i < kTypeCount; ++i) t[kTypes[i].code] = static_cast<uint8_t>(i + 1);
    return t;
}();

// Adding or removing a row means changing this number too, which catches an accidental edit.
static_assert(kTypeCount == 65, "one entry per code of the code table");

}  // namespace

const MsgTypeInfo* CMsgTypeTable::Find(uint16_t code)
{
    // The limit is tested first because the code is used as an array index.
    if (code >= kCodeLimit || kIndex[code] == 0) return nullptr;
    return &kTypes[kIndex[code] - 1];
}

const MsgTypeInfo* CMsgTypeTable::Begin() { return kTypes; }
const MsgTypeInfo* CMsgTypeTable::End() { return kTypes + kTypeCount; }

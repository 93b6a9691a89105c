// How the two generations differ in the peer-to-peer messages (service,
// probe, monitor, member and directory messages) and in the peer entries they
// carry. Each difference is one member here, so the message code is written
// once and a difference is never hidden in a copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MsgGeneration.h"

template <class G>
struct TPeerMsgTraits;

template <>
struct TPeerMsgTraits<QRXGeneration> {
    // Viewer attribute: 64 bits, logged as 16 hex digits.
    using Attr = uint64_t;
    static constexpr int kAttrHexDigits = 16;
    // Long peer entry: texts, port, flags u16, attribute i64, id i64.
    static constexpr size_t kLongEntrySize = 100;
    static constexpr bool kLongEntryHasAttr64 = true;
    // MEMBER_INFO_EX: 140 bytes; the attribute is a u64 behind a reserved u16.
    static constexpr size_t kMemberInfoExSize = 140;
    // The audio-only and video-only wishes exist only here: admission by
    // SVC_REQ_EX and the SVC_ADD_EX / SVC_DEL_EX readers test them.
    static constexpr bool kHasMediaWishes = true;
    // SVC_ADD_EX copies from a key frame when the header asks for one.
    static constexpr bool kAddCanStartAtKeyFrame = true;
    // INFO_REQ may carry the wanted payload length behind the flags.
    static constexpr bool kInfoReqHasLength = true;
    // SYS_NOTIFY time stamp: i64, compared signed.
    using NoticeTime = int64_t;
    // PEER_NOTIFY_EX sends the full sid and no user texts.
    static constexpr bool kNotifyHasUserTexts = false;
};

template <>
struct TPeerMsgTraits<ZVPGeneration> {
    using Attr = uint16_t;
    static constexpr int kAttrHexDigits = 8;
    // Long peer entry: texts, port, one u16 (flags or attribute), id i64.
    static constexpr size_t kLongEntrySize = 92;
    static constexpr bool kLongEntryHasAttr64 = false;
    // MEMBER_INFO_EX: 120 bytes, 124 with the ISP index; the attribute is the u16 at 90.
    static constexpr size_t kMemberInfoExSize = 120;
    static constexpr bool kHasMediaWishes = false;
    static constexpr bool kAddCanStartAtKeyFrame = false;
    static constexpr bool kInfoReqHasLength = false;
    // SYS_NOTIFY time stamp: u32, compared unsigned.
    using NoticeTime = uint32_t;
    // PEER_NOTIFY carries the user id and nickname while they are set.
    static constexpr bool kNotifyHasUserTexts = true;
};

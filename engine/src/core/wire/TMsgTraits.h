// What the message bodies do differently in the two generations, beyond the
// framing differences of MsgGeneration.h: channel, broadcast, probe,
// admission, redirection and peer-list messages, the peer service, probe,
// monitor, member and directory messages, and the peer entries they carry.
// The bodies are written once; every difference is one member here, named
// for what it changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/wire/MsgGeneration.h"

template <class G>
struct TMsgTraits;

template <>
struct TMsgTraits<QRXGeneration> {
    // ---- peer entries and attributes ----
    // Viewer attribute: 64 bits, logged as 16 hex digits.
    using Attr = uint64_t;
    static constexpr int kAttrHexDigits = 16;
    // Long peer entry: texts, port, flags u16, attribute i64, id i64 (100 bytes).
    static constexpr size_t kLongEntrySize = 100;
    static constexpr bool kLongEntryHasAttr64 = true;

    // ---- channel, probe, admission and peer-list messages ----
    // NEG_START_EX carries a reserved i64 behind the port and its u16.
    static constexpr bool kNegStartHasReserved64 = true;
    // LIST_RES_EX carries i64 sequence numbers.
    static constexpr bool kListResExSeq64 = true;
    // Before the open completes, a parent link's REDIRECT_INFO_EX skips migration entries.
    static constexpr bool kExRedirectSkipsMigrationBeforeOpen = true;
    // The plain CHANNEL_INFO line prints the option word as 32 bits.
    static constexpr bool kPlainInfoLogsBropt64 = false;
    // VIEWER_START(_EX): operation-mode bit 0 sends port 0 and binds nothing;
    // a failed bind sends 0 (ZVP: the listening port it had).
    static constexpr bool kViewerStartOpModeNoPort = true;
    static constexpr bool kViewerStartKeepsOldPort = false;
    // The broadcast-start line (ZVP prints device and description, QRX uniqid and svctype).
    static constexpr bool kStartLogHasUniqid = true;

    // ---- peer service, probe, member and directory messages ----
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
struct TMsgTraits<ZVPGeneration> {
    using Attr = uint16_t;
    static constexpr int kAttrHexDigits = 8;
    // Long peer entry: texts, port, one u16 (flags or attribute), id i64 (92 bytes).
    static constexpr size_t kLongEntrySize = 92;
    static constexpr bool kLongEntryHasAttr64 = false;

    static constexpr bool kNegStartHasReserved64 = false;
    static constexpr bool kListResExSeq64 = false;
    static constexpr bool kExRedirectSkipsMigrationBeforeOpen = false;
    static constexpr bool kPlainInfoLogsBropt64 = true;
    static constexpr bool kViewerStartOpModeNoPort = false;
    static constexpr bool kViewerStartKeepsOldPort = true;
    static constexpr bool kStartLogHasUniqid = false;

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

// Field sizes shared by both generations.
struct MsgFieldSizes {
    static constexpr size_t kShortEntrySize = 12;
    static constexpr size_t kIpv4Text = 16;
    static constexpr size_t kIpv6Text = 64;
    static constexpr size_t kPassword = 12;
    static constexpr size_t kUniqid = 128;
    static constexpr size_t kSvctype = 64;
    static constexpr size_t kTitle = 192;
    static constexpr size_t kDesc = 504;
    static constexpr size_t kMediaTypeFixed = 68;
    // Option bit: an extended-data text follows the media types.
    static constexpr uint64_t kBroptExtdata = 0x20000000ull;
};

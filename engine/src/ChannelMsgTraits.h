// What the channel, broadcast, probe, admission, redirection and peer-list
// messages do differently in the two generations. The bodies are written once
// (TMsgChannelInfo, TMsgRedirect, ...); every difference between QRX and ZVP
// that they have is a member here, named for what it changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MsgGeneration.h"

template <class G>
struct TChannelMsgTraits;

template <>
struct TChannelMsgTraits<QRXGeneration> {
    // NEG_START_EX carries a reserved i64 behind the port and its u16.
    static constexpr bool kNegStartHasReserved64 = true;
    // Long peer entry: 100 bytes with a separate i64 attribute.
    static constexpr size_t kLongEntrySize = 100;
    static constexpr bool kLongEntryHasAttr64 = true;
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
};

template <>
struct TChannelMsgTraits<ZVPGeneration> {
    static constexpr bool kNegStartHasReserved64 = false;
    // Long peer entry: 92 bytes, the u16 behind the port is flags or attribute.
    static constexpr size_t kLongEntrySize = 92;
    static constexpr bool kLongEntryHasAttr64 = false;
    static constexpr bool kListResExSeq64 = false;
    static constexpr bool kExRedirectSkipsMigrationBeforeOpen = false;
    static constexpr bool kPlainInfoLogsBropt64 = true;
    static constexpr bool kViewerStartOpModeNoPort = false;
    static constexpr bool kViewerStartKeepsOldPort = true;
    static constexpr bool kStartLogHasUniqid = false;
};

// Sizes shared by both generations.
struct ChannelMsgSizes {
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

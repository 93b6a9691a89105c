// Bodies of the messages the service sends, each built at the explicit offsets
// of its layout table. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestSvcTypes.h"

namespace testsvc::answers {

using Body = std::vector<uint8_t>;

Body U32(uint32_t v);  // ALERT, SVC_RES, BROADCAST_STOP_EX, CHANNEL_ID_RES
Body I64(int64_t v);   // CHANNEL_ID_RES_EX, CONV_RES

// REDIRECT_INFO (12-byte entries) or REDIRECT_INFO_EX (QRX 100, ZVP 92 bytes).
// Targets must be resolved (port and id filled in).
Body Redirect(Generation g, bool ex, const std::vector<PeerTarget>& targets);

// QRX CHANNEL_INFO_EX, 1020 fixed bytes, then media types and extdata.
Body ChannelInfoEx(const ChannelDesc& d, int64_t sid);
// CHANNEL_INFO (both generations), 736 fixed bytes, then media types and extdata.
Body ChannelInfo(const ChannelDesc& d, int64_t sid);

// LIST_RES (u32 window, 12-byte entries) or LIST_RES_EX (QRX: i64 window and
// 100-byte entries; ZVP: u32 window and 92-byte entries).
Body ListRes(Generation g, bool ex, int64_t first, int64_t last, const std::vector<PeerTarget>& peers,
             bool withAttribute, uint32_t listAttribute);

// MEMBER_LIST_RES (12-byte entries) or MEMBER_LIST_RES_EX (QRX 100 bytes with
// the attribute as an i64 behind a 0 u16, ZVP 92 bytes), behind a u32 count
// field that holds `count`.
Body MemberListRes(Generation g, bool ex, const std::vector<PeerTarget>& members, uint32_t count);

// CHANNEL_LIST_RES (30-byte entries) or CHANNEL_LIST_RES_EX (118-byte entries).
Body ChannelListRes(bool ex, const std::vector<ChannelListEntry>& entries);

Body PeerInfo(uint32_t option, const std::string& ipv4, const std::string& ipv6);
Body IpInfoRes(uint32_t flags, uint16_t ispCode, const std::string& ispName, const std::string& ipv4,
               const std::string& ipv6);
// INFO_RES: text, payload length, and the 0xFF filler blob when it is not 0.
Body InfoRes(const std::string& text, uint32_t payloadLen);
// SYS_NOTIFY: QRX i64 time, ZVP u32 time; code, text.
Body SysNotify(Generation g, int64_t time, uint32_t code, const std::string& text);
Body BroadcastInfo(uint32_t seq, const std::string& text);

}  // namespace testsvc::answers

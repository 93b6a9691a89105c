// What differs between the QRX and ZVP peer workers (TChannelPeerWorkers):
// the peer-list request, the self-notify message and whether the server
// answers it, the member message's name in the logs, and the type-L status
// line with its sender.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/wire/MsgGeneration.h"
#include "zorvqrx/zorvqrx_network.h"

template <class G>
struct TPeerWorkerTraits;

template <>
struct TPeerWorkerTraits<QRXGeneration> {
    static constexpr uint16_t kListReq = 0x67;
    static constexpr const char* kListReqName = "QRX_LIST_REQ";
    static constexpr uint16_t kPeerNotify = 0x63;
    static constexpr const char* kPeerNotifyName = "QRX_PEER_NOTIFY";
    static constexpr bool kNotifyAnswered = true;
    static constexpr const char* kMemberInfoName = "QRX_MEMBER_INFO";

    // Channel id, the server's newest and the own newest sequence number,
    // own address, sid, lag (s), units per second, the peer-to-peer mode.
    static std::string LagLine(int64_t chid, int64_t svrLast, int64_t mine, const std::string& ip, int64_t sid,
                               uint32_t lag, uint32_t rate, int p2pMode)
    {
        char buf[512];
        std::snprintf(buf, sizeof(buf),
                      "Type=L&ChID=%lld&NetDelay=%lld&AVDelay=%lld&ConnectIP=%s&UserID=%lld&Gap=%u&Index=%u&DnBw=%d",
                      static_cast<long long>(chid), static_cast<long long>(svrLast), static_cast<long long>(mine),
                      ip.c_str(), static_cast<long long>(sid), lag, rate, p2pMode);
        return buf;
    }
    // Sent only while the service's send-status value is on.
    static void SendStatusLine(const wchar_t* q) { QRX_SendHttpLogW(q); }
};

template <>
struct TPeerWorkerTraits<ZVPGeneration> {
    static constexpr uint16_t kListReq = 0x51;
    static constexpr const char* kListReqName = "ZVP_LIST_REQ";
    static constexpr uint16_t kPeerNotify = 0x5C;
    static constexpr const char* kPeerNotifyName = "ZVP_PEER_NOTIFY";
    static constexpr bool kNotifyAnswered = false;
    static constexpr const char* kMemberInfoName = "ZVP_MEMBER_INFO";

    static std::string LagLine(int64_t chid, uint32_t svrLast, uint32_t mine, const std::string& ip, int64_t sid,
                               uint32_t lag, uint32_t rate, int p2pMode)
    {
        char buf[512];
        std::snprintf(buf, sizeof(buf),
                      "Type=L&ChID=%lld&NetDelay=%u&AVDelay=%u&ConnectIP=%s&UserID=%lld&Gap=%u&Index=%u&DnBw=%d",
                      static_cast<long long>(chid), svrLast, mine, ip.c_str(), static_cast<long long>(sid), lag, rate,
                      p2pMode);
        return buf;
    }
    static void SendStatusLine(const wchar_t* q) { ZVP_SendHttpLogW(q); }
};

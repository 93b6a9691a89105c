// Result codes of the socket layer: a family value naming the operation plus
// the Linux errno of the failing call. A wait that timed out adds 60 to the
// family (callers compare against these exact values), and an abort callback
// that ended the operation gives the bare family value.
#pragma once

#include <cerrno>
#include <cstdint>

#include "MoxResult.h"

namespace mox {

constexpr MoxResult kErrNoAddress = 0xE0000000;       // no usable address for a host

constexpr MoxResult kSockNoFamily = 0xE1000000;       // destination neither IPv4 nor IPv6
constexpr MoxResult kSockCreate = 0xE1010000;         // socket()
constexpr MoxResult kSockConnect = 0xE1020000;        // connect() and its wait
constexpr MoxResult kSockRecv = 0xE1030000;           // recv() and its wait
constexpr MoxResult kSockSend = 0xE1040000;           // send()/sendmsg() and its wait
constexpr MoxResult kSockAccept = 0xE1050000;         // accept() and its wait
constexpr MoxResult kSockClosed = 0xE1060000;         // the peer closed the connection
constexpr MoxResult kSockBind = 0xE1080000;           // bind(); bare: every port in use
constexpr MoxResult kSockListen = 0xE1090000;         // listen()
constexpr MoxResult kSockResolve = 0xE10B0000;        // name and address queries
constexpr MoxResult kSockResolveSocks5 = 0xE10D0000;  // SOCKS5 destination lookup

constexpr MoxResult kSockAcceptTimeout = kSockCreate + kTimeoutErrno;    // 0xE101003C
constexpr MoxResult kSockConnectTimeout = kSockConnect + kTimeoutErrno;  // 0xE102003C
constexpr MoxResult kSockRecvTimeout = kSockRecv + kTimeoutErrno;        // 0xE103003C
constexpr MoxResult kSockSendTimeout = kSockSend + kTimeoutErrno;        // 0xE104003C

static_assert(kSockAcceptTimeout == 0xE101003C && kSockConnectTimeout == 0xE102003C &&
              kSockRecvTimeout == 0xE103003C && kSockSendTimeout == 0xE104003C);

// family + errno
inline constexpr MoxResult SockCode(MoxResult family, int err) {
    return family + static_cast<uint32_t>(err & 0xFFFF);
}

// The errno carried by a socket-family code: ETIMEDOUT for the time-out
// codes, 0 for codes of other families.
inline constexpr int SockCodeErrno(MoxResult code) {
    if ((code & 0xFF000000u) != 0xE1000000u) return 0;
    uint32_t low = code & 0xFFFFu;
    return low == kTimeoutErrno ? ETIMEDOUT : static_cast<int>(low);
}

}  // namespace mox

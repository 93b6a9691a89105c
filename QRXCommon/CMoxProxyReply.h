// Requests and replies of the proxy tunnel handshakes (HTTP CONNECT, SOCKS4,
// SOCKS5) as pure functions on bytes: no descriptor, no state. The handshakes
// in CMoxProxy do the I/O and use these to build what they send and to judge
// what the proxy answered.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "MoxResult.h"

namespace mox {
constexpr MoxResult kErrSocks4Refused = 0xE0011000;  // + the SOCKS4 result byte
constexpr MoxResult kErrSocks5Reply = 0xE0011000;    // + the SOCKS5 reply code
constexpr MoxResult kErrSocks5Method = 0xE0012000;
constexpr MoxResult kErrSocks5Auth = 0xE0013000;
constexpr MoxResult kErrHttpVersion = 0xE0014000;
constexpr MoxResult kErrHttpStatus = 0xE0015000;  // + the status
}  // namespace mox

class CMoxProxyReply {
public:
    // The HTTP request and the reply header both live in one buffer of this size.
    static constexpr size_t kHttpBufSize = 4096;
    static constexpr size_t kSocks4ReplySize = 8;
    static constexpr size_t kSocks5MethodReplySize = 2;
    static constexpr size_t kSocks5AuthReplySize = 2;
    // The first bytes of a SOCKS5 CONNECT reply that fix its whole length.
    static constexpr size_t kSocks5ReplyHeadSize = 5;
    static constexpr size_t kSocks5MaxReplySize = 4 + 1 + 255 + 2;
    static constexpr size_t kSocks5MaxField = 255;

    static constexpr uint8_t kSocks5NoAuth = 0x00;
    static constexpr uint8_t kSocks5UserPass = 0x02;

    // "CONNECT d:p HTTP/1.1" with Host and, when creds is set, Proxy-Authorization
    // (Basic, user:password). 0, or kErrInvalidArgument when it does not fit cap.
    static MoxResult BuildHTTPConnect(const char* dest, unsigned short port, const char* user, const char* password,
                                      char* out, size_t cap, size_t* len);
    // Offset just past the first "\r\n\r\n" in data, or 0 when it is not there.
    static size_t FindHeaderEnd(const uint8_t* data, size_t len);
    // Judges a reply header (the text before its blank line): 0 for a 2xx
    // status, kErrHttpVersion for a version other than HTTP/1.0 or HTTP/1.1,
    // kErrHttpStatus + status otherwise. *status (may be null) gets the status.
    static MoxResult JudgeHTTPHeader(const char* header, size_t len, int* status);

    // 04 01 port addr user 00. addr is in network order. kErrInvalidArgument
    // when it does not fit cap.
    static MoxResult BuildSOCKS4Request(uint32_t addr, unsigned short port, const char* user, uint8_t* out,
                                        size_t cap, size_t* len);
    // 0 when byte 1 is 0x5A (granted), else kErrSocks4Refused + byte 1.
    static MoxResult JudgeSOCKS4Reply(const uint8_t* reply, size_t len);

    // 05 01 method (3 bytes).
    static size_t BuildSOCKS5Greeting(uint8_t method, uint8_t out[3]);
    // 0 when the proxy chose the offered method, else kErrSocks5Method.
    static MoxResult JudgeSOCKS5Method(const uint8_t* reply, size_t len, uint8_t offered);
    // 01 ulen user plen password. kErrInvalidArgument when a field is over 255
    // bytes or it does not fit cap.
    static MoxResult BuildSOCKS5Auth(const char* user, const char* password, uint8_t* out, size_t cap,
                                     size_t* len);
    // 0 when the status (byte 1) is 0, else kErrSocks5Auth.
    static MoxResult JudgeSOCKS5Auth(const uint8_t* reply, size_t len);
    // 05 01 00 atyp addr port for an AF_INET or AF_INET6 address;
    // kSockNoFamily for any other family, kErrInvalidArgument when it does not fit.
    static MoxResult BuildSOCKS5Connect(const sockaddr* addr, unsigned short port, uint8_t* out, size_t cap,
                                        size_t* len);
    // Whole length of a CONNECT reply from its first five bytes (version, code,
    // reserved, address type, first address byte); 0 for an unknown address type.
    static size_t SOCKS5ReplyLength(const uint8_t* head, size_t len);
    // 0 for reply code 0, else kErrSocks5Reply + code; kErrBadLength when the
    // reply is shorter than its address type says or the type is unknown.
    static MoxResult JudgeSOCKS5Connect(const uint8_t* reply, size_t len);
};

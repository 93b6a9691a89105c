/*
 * Builds what a client sends to a proxy and turns the proxy's answers into result codes. Apart
 * from the fixed three-byte SOCKS5 greeting, the builders write through a bounded writer, test it
 * once at the end and set the length only on success, so the output buffer may hold a partial
 * request after a failure. The SOCKS judges read through a bounded reader and test it before they
 * trust a byte. A SOCKS5 exchange runs in order: greeting, method, credentials if that method was
 * offered and chosen, then connect, whose reply must be measured from its first bytes before the
 * rest can be read.
 */
#include "CMoxProxyReply.h"

#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "CBase64Codec.h"
#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "MoxSockResult.h"

namespace {

bool PutText(CMoxByteWriter& w, const char* s) { return w.PutBytes(s, std::strlen(s)); }

// The longest port text is "65535", five digits and a terminator, so eight bytes are enough.
bool PutDestLine(CMoxByteWriter& w, const char* prefix, const char* dest, unsigned short port, const char* suffix) {
    char portText[8];
    std::snprintf(portText, sizeof portText, "%d", static_cast<int>(port));
    return PutText(w, prefix) && PutText(w, dest) && PutText(w, ":") && PutText(w, portText) && PutText(w, suffix);
}

}  // namespace

MoxResult CMoxProxyReply::BuildHTTPConnect(const char* dest, unsigned short port, const char* user,
                                           const char* password, char* out, size_t cap, size_t* len) {
    if (!dest || !out || !len) return mox::kErrInvalidArgument;
    CMoxByteWriter w(out, cap);
    PutDestLine(w, "CONNECT ", dest, port, " HTTP/1.1\r\n");
    PutDestLine(w, "Host: ", dest, port, "\r\n");
    // Both parts must be non-empty; a user without a password sends no credentials at all.
    if (user && *user && password && *password) {
        // Proxy-Authorization only: the proxy consumes it, the destination never sees it.
        size_t ul = std::strlen(user), pl = std::strlen(password);
        size_t plain = ul + 1 + pl;
        PutText(w, "Proxy-Authorization: Basic ");
        // Example: user "ab" and password "cd" make 5 plain bytes, which Base64 turns into 8
        // characters, so 9 bytes must be free, counting the terminator.
        size_t textLen = CBase64Codec::EncodedLength(plain);
        if (w.ok() && w.room() >= textLen + 1) {
            uint8_t* dst = w.reserve(textLen);
            // "user:password" in a scratch block (no larger than the request
            // buffer, since its text fits there), wiped afterwards.
            std::vector<uint8_t> src(plain);
            std::memcpy(src.data(), user, ul);
            src[ul] = ':';
            std::memcpy(src.data() + ul + 1, password, pl);
            char* text = reinterpret_cast<char*>(dst);
            // EncodeText writes a terminator after the text, into the byte
            // that the room check above kept free; the next write replaces it.
            CBase64Codec::EncodeText(src.data(), plain, text);
            // A plain memset just before the block is freed could be optimised away;
            // explicit_bzero is not.
            explicit_bzero(src.data(), plain);
        } else {
            w.reserve(textLen + 1);  // fails the writer
        }
        PutText(w, "\r\n");
    }
    // This line end forms the blank line that closes the header, so it has to come last, with or
    // without credentials.
    PutText(w, "\r\n");
    if (!w.ok()) return mox::kErrInvalidArgument;
    *len = w.size();
    return mox::kOk;
}

size_t CMoxProxyReply::FindHeaderEnd(const uint8_t* data, size_t len) {
    if (!data) return 0;
    // Written as i + 4 <= len because len - 4 would wrap around for inputs shorter than four
    // bytes.
    for (size_t i = 0; i + 4 <= len; ++i) {
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') return i + 4;
    }
    return 0;
}

// Example: "HTTP/1.1 407 Denied" has its first space at 8, so the version passes, the status reads
// 407 and the result is kErrHttpStatus + 407, 0xE0015197.
MoxResult CMoxProxyReply::JudgeHTTPHeader(const char* header, size_t len, int* status) {
    if (status) *status = 0;
    // With a length of zero a null header fails the version check before any byte of it is read.
    if (!header) len = 0;
    // The version is the text before the first space; the status the text
    // between the first and the second space, read as a decimal number.
    size_t sp1 = 0;
    while (sp1 < len && header[sp1] != ' ') ++sp1;
    size_t verLen = sp1;
    // The length test comes first, so memcmp never reads past the header's end.
    bool versionOk = (verLen == 8) && (std::memcmp(header, "HTTP/1.0", 8) == 0 || std::memcmp(header, "HTTP/1.1", 8) == 0);
    if (!versionOk) return mox::kErrHttpVersion;

    // Stays 0 when no digit follows the space, which yields kErrHttpStatus with nothing added.
    int code = 0;
    size_t i = sp1 + 1, digits = 0;
    while (i < len && header[i] >= '0' && header[i] <= '9') {
        code = code * 10 + (header[i] - '0');
        ++i;
        // A status has three digits; anything longer is no status at all, and
        // must not carry the code out of its family.
        if (++digits > 3) {
            code = 0;
            break;
        }
    }
    if (status) *status = code;
    if (code >= 200 && code <= 299) return mox::kOk;
    return mox::kErrHttpStatus + static_cast<uint32_t>(code);
}

MoxResult CMoxProxyReply::BuildSOCKS4Request(uint32_t addr, unsigned short port, const char* user, uint8_t* out,
                                             size_t cap, size_t* len) {
    if (!out || !len) return mox::kErrInvalidArgument;
    CMoxByteWriter w(out, cap);
    w.PutU8(0x04);
    w.PutU8(0x01);
    w.PutU16(port);
    w.PutBytes(&addr, 4);  // already in network order
    // A null user gives an empty field; the zero byte after it is still needed to end the field.
    if (user) PutText(w, user);
    w.PutU8(0x00);
    if (!w.ok()) return mox::kErrInvalidArgument;
    *len = w.size();
    return mox::kOk;
}

// Byte 1 alone decides: 0x5B, for instance, gives 0xE001105B. A reply too short to hold it is a
// length error, not a refusal.
MoxResult CMoxProxyReply::JudgeSOCKS4Reply(const uint8_t* reply, size_t len) {
    CMoxByteReader r(reply, len);
    r.GetU8();
    uint8_t result = r.GetU8();
    if (!r.ok()) return mox::kErrBadLength;
    if (result == 0x5A) return mox::kOk;
    return mox::kErrSocks4Refused + result;
}

// Offering a single method lets the answer be checked against that one value.
size_t CMoxProxyReply::BuildSOCKS5Greeting(uint8_t method, uint8_t out[3]) {
    out[0] = 0x05;
    out[1] = 0x01;
    out[2] = method;
    return 3;
}

// The standard's "no acceptable method" answer, 0xFF, needs no case of its own, since it differs
// from either method offered.
MoxResult CMoxProxyReply::JudgeSOCKS5Method(const uint8_t* reply, size_t len, uint8_t offered) {
    CMoxByteReader r(reply, len);
    r.GetU8();
    uint8_t chosen = r.GetU8();
    if (!r.ok()) return mox::kErrBadLength;
    return chosen == offered ? mox::kOk : mox::kErrSocks5Method;
}

MoxResult CMoxProxyReply::BuildSOCKS5Auth(const char* user, const char* password, uint8_t* out, size_t cap,
                                          size_t* len) {
    if (!user || !password || !out || !len) return mox::kErrInvalidArgument;
    // The lengths are tested before the casts below, where 256 would become 0 and the fields would
    // no longer match their length bytes.
    size_t ul = std::strlen(user), pl = std::strlen(password);
    // Each length travels in one byte.
    if (ul > kSocks5MaxField || pl > kSocks5MaxField) return mox::kErrInvalidArgument;
    CMoxByteWriter w(out, cap);
    // This is the version of the user/password exchange, which is numbered apart from SOCKS
    // version 5. User "bob" with password "xy" gives 8 bytes: 01 03 b o b 02 x y.
    w.PutU8(0x01);
    w.PutU8(static_cast<uint8_t>(ul));
    w.PutBytes(user, ul);
    w.PutU8(static_cast<uint8_t>(pl));
    w.PutBytes(password, pl);
    if (!w.ok()) return mox::kErrInvalidArgument;
    *len = w.size();
    return mox::kOk;
}

MoxResult CMoxProxyReply::JudgeSOCKS5Auth(const uint8_t* reply, size_t len) {
    CMoxByteReader r(reply, len);
    r.GetU8();
    uint8_t st = r.GetU8();
    if (!r.ok()) return mox::kErrBadLength;
    return st == 0 ? mox::kOk : mox::kErrSocks5Auth;
}

// The destination port comes from the argument; the one inside addr is ignored. The request takes
// 10 bytes for IPv4 and 22 for IPv6.
MoxResult CMoxProxyReply::BuildSOCKS5Connect(const sockaddr* addr, unsigned short port, uint8_t* out, size_t cap,
                                             size_t* len) {
    if (!addr || !out || !len) return mox::kErrInvalidArgument;
    CMoxByteWriter w(out, cap);
    w.PutU8(0x05);
    w.PutU8(0x01);
    w.PutU8(0x00);
    if (addr->sa_family == AF_INET6) {
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(addr);
        w.PutU8(0x04);
        // The address is already in network order in the structure, so its bytes are copied
        // unchanged.
        w.PutBytes(&a6->sin6_addr, 16);
    } else if (addr->sa_family == AF_INET) {
        const auto* a4 = reinterpret_cast<const sockaddr_in*>(addr);
        w.PutU8(0x01);
        w.PutBytes(&a4->sin_addr, 4);
    } else {
        return mox::kSockNoFamily;
    }
    w.PutU16(port);
    if (!w.ok()) return mox::kErrInvalidArgument;
    *len = w.size();
    return mox::kOk;
}

// Zero also means that fewer than five bytes were given, even for the fixed-size types that do not
// use the fifth.
size_t CMoxProxyReply::SOCKS5ReplyLength(const uint8_t* head, size_t len) {
    CMoxByteReader r(head, len);
    r.Skip(3);
    uint8_t atyp = r.GetU8();
    uint8_t first = r.GetU8();
    if (!r.ok()) return 0;
    switch (atyp) {
        case 0x01: return 4 + 4 + 2;
        case 0x04: return 4 + 16 + 2;
        // Here the first address byte is the length of a name: 11 gives 4 + 1 + 11 + 2 = 18 bytes,
        // and 255 gives kSocks5MaxReplySize.
        case 0x03: return 4 + 1 + static_cast<size_t>(first) + 2;
        default: return 0;
    }
}

MoxResult CMoxProxyReply::JudgeSOCKS5Connect(const uint8_t* reply, size_t len) {
    CMoxByteReader r(reply, len);
    r.GetU8();
    uint8_t code = r.GetU8();
    if (!r.ok()) return mox::kErrBadLength;
    // Tested before the length, so a refusal cut short after two bytes still reports its reason:
    // 05 05 gives 0xE0011005.
    if (code != 0) return mox::kErrSocks5Reply + code;
    size_t whole = SOCKS5ReplyLength(reply, len);
    if (whole == 0 || len < whole) return mox::kErrBadLength;
    return mox::kOk;
}

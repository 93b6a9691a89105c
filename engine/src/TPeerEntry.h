// Peer entries of the message bodies, shared by the redirection and peer-list
// messages and the member lists:
//   short entry, 12 bytes, both generations: IPv4 address (network order),
//     port u16, flags u16, id u32 (read back widened as an unsigned number);
//   long entry: IPv4 text [16], IPv6 text [64] (zero-filled; a full field has
//     no terminating zero), port u16, then QRX (100 bytes): flags u16,
//     attribute i64, id i64; ZVP (92 bytes): one u16 (flags or the 16-bit
//     attribute, as the message says), id i64.
// Also the text-field and address helpers the peer messages use. Everything
// goes through the bounded cursors. (Written for the member lists; the
// redirection and peer-list messages can use it as it stands.)
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "CMoxSocket.h"
#include "MsgGeneration.h"
#include "TPeerMsgTraits.h"

struct PeerEntryFields {
    std::string ipv4;
    std::string ipv6;
    uint16_t port = 0;
    uint16_t flags = 0;  // ZVP long entry: the u16 behind the port (flags or attribute)
    uint64_t attr = 0;   // QRX long entry only
    int64_t id = -1;
};

template <class G>
class TPeerEntry {
public:
    static constexpr size_t kIPv4TextSize = 16;
    static constexpr size_t kIPv6TextSize = 64;
    static constexpr size_t kShortSize = 12;
    static constexpr size_t kLongSize = TPeerMsgTraits<G>::kLongEntrySize;
    static_assert(kLongSize == kIPv4TextSize + kIPv6TextSize + 2 + 2 + (TPeerMsgTraits<G>::kLongEntryHasAttr64 ? 8 : 0) + 8,
                  "long entry layout");

    static bool WriteShort(CMoxByteWriter& w, const PeerEntryFields& f)
    {
        uint8_t a[4];
        AddrBytes(f.ipv4, a);
        return w.PutBytes(a, 4) && w.PutU16(f.port) && w.PutU16(f.flags) &&
               w.PutU32(static_cast<uint32_t>(static_cast<uint64_t>(f.id)));
    }
    static bool ReadShort(CMoxByteReader& r, PeerEntryFields& f)
    {
        uint8_t a[4];
        r.GetBytes(a, 4);
        f.port = r.GetU16();
        f.flags = r.GetU16();
        f.id = static_cast<int64_t>(r.GetU32());
        f.attr = f.flags;
        f.ipv4 = r.ok() ? AddrText(a) : std::string();
        f.ipv6.clear();
        return r.ok();
    }
    static bool WriteLong(CMoxByteWriter& w, const PeerEntryFields& f)
    {
        bool ok = PutText(w, f.ipv4, kIPv4TextSize) && PutText(w, f.ipv6, kIPv6TextSize) && w.PutU16(f.port) &&
                  w.PutU16(f.flags);
        if constexpr (TPeerMsgTraits<G>::kLongEntryHasAttr64) ok = ok && w.PutU64(f.attr);
        return ok && w.PutI64(f.id);
    }
    static bool ReadLong(CMoxByteReader& r, PeerEntryFields& f)
    {
        f.ipv4 = GetText(r, kIPv4TextSize);
        f.ipv6 = GetText(r, kIPv6TextSize);
        f.port = r.GetU16();
        f.flags = r.GetU16();
        if constexpr (TPeerMsgTraits<G>::kLongEntryHasAttr64)
            f.attr = r.GetU64();
        else
            f.attr = f.flags;
        f.id = r.GetI64();
        return r.ok();
    }

    // A text field of `width` bytes: the text cut to the width, zero-filled
    // behind it (a text as long as the field has no terminating zero).
    static bool PutText(CMoxByteWriter& w, const std::string& s, size_t width)
    {
        uint8_t* dst = w.reserve(width);
        if (dst == nullptr) return false;
        std::memset(dst, 0, width);
        std::memcpy(dst, s.data(), s.size() < width ? s.size() : width);
        return true;
    }
    // The bytes of a text field up to the first zero or the field's end.
    static std::string GetText(CMoxByteReader& r, size_t width)
    {
        const uint8_t* p = r.GetSpan(width);
        if (p == nullptr) return std::string();
        size_t n = 0;
        while (n < width && p[n] != 0) ++n;
        return std::string(reinterpret_cast<const char*>(p), n);
    }
    // inet_addr of an IPv4 text: 255.255.255.255 for a text that is not one.
    static void AddrBytes(const std::string& ipv4, uint8_t out[4])
    {
        in_addr a;
        if (inet_pton(AF_INET, ipv4.c_str(), &a) != 1) a.s_addr = INADDR_NONE;
        std::memcpy(out, &a.s_addr, 4);
    }
    static std::string AddrText(const uint8_t a[4])
    {
        char buf[INET_ADDRSTRLEN] = {};
        if (CMoxSocket::Inet_Ntop(AF_INET, a, buf, sizeof buf) == nullptr) return std::string();
        return buf;
    }
};

// An IPv4-mapped IPv6 text (::ffff:a.b.c.d) as its IPv4 text; false for any other text.
inline bool PeerMappedIPv4(const std::string& text, std::string& ipv4)
{
    in6_addr a6;
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &a6) != 1) return false;
    if (!IN6_IS_ADDR_V4MAPPED(&a6)) return false;
    char buf[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf) == nullptr) return false;
    ipv4 = buf;
    return true;
}

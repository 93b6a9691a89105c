// IPv4 addresses of the message bodies. A short peer entry, a plain member
// record and a plain channel description carry an IPv4 address in network
// order; the records hold it as dotted text. The conversions go through
// inet_pton and inet_ntop, so a text that is no IPv4 address is reported as
// such instead of becoming 255.255.255.255.
#pragma once

#include <cstdint>
#include <string>

class CMsgAddress {
public:
    // The four bytes (network order) of a dotted IPv4 text; false, with out
    // untouched, for an empty text or one that is no IPv4 address.
    static bool Ipv4Bytes(const std::string& text, uint8_t out[4]);
    // The dotted text of four address bytes (network order).
    static std::string Ipv4Text(const uint8_t addr[4]);
    // An IPv4-mapped IPv6 text (::ffff:a.b.c.d) as its IPv4 text; false for
    // any other text.
    static bool MappedIpv4(const std::string& text, std::string* ipv4);

    CMsgAddress() = delete;
};

/*
 * Converts between address text and network-order bytes through the socket library and keeps no
 * state between calls. Failure shows in the result, false or an empty string, and the caller's
 * output is written only after a conversion succeeds.
 */
#include "core/wire/CMsgAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "CMoxSocket.h"

bool CMsgAddress::Ipv4Bytes(const std::string& text, uint8_t out[4])
{
    in_addr a{};
    if (text.empty() || inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    std::memcpy(out, &a.s_addr, 4);  // already in network order
    return true;
}

std::string CMsgAddress::Ipv4Text(const uint8_t addr[4])
{
    char buf[INET_ADDRSTRLEN] = {};
    if (CMoxSocket::Inet_Ntop(AF_INET, addr, buf, sizeof(buf)) == nullptr) return std::string();
    return buf;
}

bool CMsgAddress::MappedIpv4(const std::string& text, std::string* ipv4)
{
    in6_addr a6;
    if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), &a6) != 1) return false;
    // This tests the parsed bytes, so a mapped address spelled in hex groups passes too; bytes 12
    // to 15 hold the IPv4 part.
    if (!IN6_IS_ADDR_V4MAPPED(&a6)) return false;
    char buf[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof(buf)) == nullptr) return false;
    *ipv4 = buf;
    return true;
}

/*
 * Reads the interface addresses as numeric text and judges them by prefix or leading bytes. The
 * scan returns plain entries, the filter sorts those into usable IPv4 and IPv6 lists, and the
 * private-address test then works on an IPv4 list. No state is kept between calls, so the rules
 * can run on a made-up list without touching the machine.
 */
#include "core/services/CLocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "CMoxLog.h"

namespace localaddr {

namespace {

const char* FamilyName(int family)
{
    switch (family) {
    case AF_INET: return "AF_INET";
    case AF_INET6: return "AF_INET6";
    case AF_PACKET: return "AF_PACKET";
    default: return "???";
    }
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

bool IsUsableIPv4(const char* text)
{
    if (text == nullptr || StartsWith(text, "169.254") || std::strcmp(text, "127.0.0.1") == 0) return false;
    unsigned char b[4];
    if (inet_pton(AF_INET, text, b) == 1 && b[0] == 192 && b[1] == 0 && b[2] == 0 && b[3] <= 7) return false;
    return true;
}

bool IsUsableIPv6(const char* text)
{
    if (text == nullptr) return false;
    // getnameinfo appends the scope of a link-local address ("fe80::1%eth0").
    std::string bare(text);
    const size_t pct = bare.find('%');
    // inet_pton does not accept a scope suffix, so only the part before it is parsed.
    if (pct != std::string::npos) bare.resize(pct);
    unsigned char b[16];
    if (inet_pton(AF_INET6, bare.c_str(), b) != 1) return false;
    // 2001:db8::1 begins with byte 0x20 and passes; ::1 (0x00), fd00::1 (0xFD), fe80::1 (0xFE) and
    // ff02::1 (0xFF) do not.
    return b[0] >= 0x10 && b[0] <= 0xEF;
}

bool IsPrivateIPv4(const char* text)
{
    if (text == nullptr) return false;
    if (StartsWith(text, "10.") || StartsWith(text, "192.168.")) return true;
    for (int n = 16; n <= 31; ++n) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "172.%2d.", n);
        if (StartsWith(text, prefix)) return true;
    }
    return false;
}

LocalAddressLists Filter(std::span<const LocalAddressEntry> entries)
{
    LocalAddressLists out;
    for (const LocalAddressEntry& e : entries) {
        if (e.family == AF_INET) {
            MOX_LOGA(MOX_LOG_INFO, "ipv4=%s", e.address.c_str());
            if (IsUsableIPv4(e.address.c_str())) out.ipv4.push_back(e.address);
        } else if (e.family == AF_INET6) {
            MOX_LOGA(MOX_LOG_INFO, "ipv6=%s", e.address.c_str());
            if (IsUsableIPv6(e.address.c_str())) out.ipv6.push_back(e.address);
        }
    }
    return out;
}

bool AnyPrivateIPv4(const std::vector<CStdStrA>& ipv4)
{
    bool any = false;
    for (const CStdStrA& a : ipv4) {
        if (IsPrivateIPv4(a.c_str())) {
            MOX_LOGA(MOX_LOG_INFO, "private=%s", a.c_str());
            any = true;
        }
    }
    return any;
}

std::vector<LocalAddressEntry> ScanLocalInterfaces()
{
    std::vector<LocalAddressEntry> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        // Saved first, because the logging call may itself change errno.
        const int err = errno;
        MOX_LOGA(MOX_LOG_EOPR, "error:getifaddrs(%d)", err);
        return out;
    }
    for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
        // getifaddrs may list an interface that has no address.
        if (it->ifa_addr == nullptr) continue;
        const int family = it->ifa_addr->sa_family;
        MOX_LOGA(MOX_LOG_INFO, "%-8s %s (%d)", it->ifa_name ? it->ifa_name : "", FamilyName(family), family);
        if (family != AF_INET && family != AF_INET6) continue;
        // getnameinfo needs the exact structure size for the family, and the list entry does not
        // carry it.
        const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        char host[NI_MAXHOST];
        // NI_NUMERICHOST keeps this a pure conversion to text, with no name lookup.
        const int rc = getnameinfo(it->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (rc != 0) {
            MOX_LOGA(MOX_LOG_EOPR, "getnameinfo() failed: %s", gai_strerror(rc));
            // Leaves only the loop, so the list is still freed and the entries gathered so far are
            // returned.
            break;
        }
        out.push_back(LocalAddressEntry{family, CStdStrA(host)});
    }
    freeifaddrs(list);
    return out;
}

}  // namespace localaddr

// The local interface addresses that tell whether IPv4 and IPv6 are usable
// here, and whether this machine sits behind a private IPv4 address.
//
// The rules are pure functions over a list of (family, numeric address text),
// so that any interface list can be judged; ScanLocalInterfaces reads the
// machine's own list through getifaddrs. Families are Linux's numbers
// (AF_INET 2, AF_INET6 10); other families are not kept.
#pragma once

#include <span>
#include <vector>

#include "CStdStr.h"

struct LocalAddressEntry {
    int family = 0;        // AF_INET or AF_INET6
    CStdStrA address;      // numeric text; an IPv6 scope ("%eth0") is allowed
};

struct LocalAddressLists {
    std::vector<CStdStrA> ipv4;  // usable IPv4 addresses, in list order
    std::vector<CStdStrA> ipv6;  // usable IPv6 addresses, in list order
};

namespace localaddr {

// IPv4: drops 169.254.x.x (link-local), 127.0.0.1 and 192.0.0.0 to 192.0.0.7.
bool IsUsableIPv4(const char* text);
// IPv6: keeps first bytes 0x10 to 0xEF (drops unspecified, loopback,
// unique-local, link-local and multicast addresses).
bool IsUsableIPv6(const char* text);
// 10.x, 192.168.x and 172.16.x to 172.31.x.
bool IsPrivateIPv4(const char* text);

// Sorts the entries into the usable IPv4 and IPv6 lists.
LocalAddressLists Filter(std::span<const LocalAddressEntry> entries);
// Whether any address of the list is private (each match logged).
bool AnyPrivateIPv4(const std::vector<CStdStrA>& ipv4);

// The IPv4 and IPv6 entries of the machine's interfaces. A failed getifaddrs
// gives an empty list; a failed conversion ends the list there.
std::vector<LocalAddressEntry> ScanLocalInterfaces();

}  // namespace localaddr

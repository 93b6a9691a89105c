// The local-address rules as tables, the sorting of an interface list by
// family, and the scan of this machine's own interfaces.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "core/services/CLocalAddress.h"

namespace {

// Checks the address predicates against tables of literal addresses, streaming the address into
// each failure so the row can be found. Filter then gets a hand-made list of mixed families, and
// the IPv4 list it returns goes on to AnyPrivateIPv4. The last test passes a real interface scan
// through the same Filter, so its result depends on the machine it runs on.
struct Rule {
    const char* address;
    bool expected;
};

TEST(CLocalAddressTest, UsableIPv4)
{
    const Rule rules[] = {
        {"169.254.1.1", false}, {"169.254.255.255", false}, {"169.253.1.1", true},
        {"127.0.0.1", false},   {"127.0.0.2", true},        {"192.0.0.0", false},
        {"192.0.0.7", false},   {"192.0.0.8", true},        {"192.0.1.1", true},
        {"10.0.0.5", true},     {"203.0.113.9", true},
    };
    for (const Rule& r : rules) EXPECT_EQ(localaddr::IsUsableIPv4(r.address), r.expected) << r.address;
}

TEST(CLocalAddressTest, UsableIPv6)
{
    const Rule rules[] = {
        {"::", false},
        {"::1", false},
        {"0fff::1", false},
        {"1000::1", true},
        {"2001:db8::1", true},
        {"efff::1", true},
        {"fc00::1", false},          // unique-local
        {"fd12:3456::1", false},
        {"fe80::1%eth0", false},     // link-local with its scope
        {"ff02::1", false},          // multicast
        {"2001:db8::1%eth0", true},  // a scope does not hide the address
        {"not-an-address", false},
    };
    for (const Rule& r : rules) EXPECT_EQ(localaddr::IsUsableIPv6(r.address), r.expected) << r.address;
}

TEST(CLocalAddressTest, PrivateIPv4)
{
    const Rule rules[] = {
        {"10.1.2.3", true},      {"192.168.0.1", true},  {"172.16.0.1", true},  {"172.20.5.5", true},
        {"172.31.255.1", true},  {"172.15.0.1", false},  {"172.32.0.1", false}, {"172.1.0.1", false},
        {"192.169.0.1", false},  {"110.0.0.1", false},   {"8.8.8.8", false},
    };
    for (const Rule& r : rules) EXPECT_EQ(localaddr::IsPrivateIPv4(r.address), r.expected) << r.address;
}

TEST(CLocalAddressTest, FilterSortsByFamilyAndDropsOthers)
{
    const std::vector<LocalAddressEntry> entries = {
        {AF_INET, "127.0.0.1"},  {AF_INET6, "::1"},          {AF_INET, "10.0.0.2"},
        {AF_PACKET, "00:11:22"}, {AF_INET6, "fe80::1%eth0"}, {AF_INET6, "2001:db8::5"},
        {AF_INET, "192.0.0.4"},  {30, "2001:db8::6"},  // another system's AF_INET6 number
    };
    // One address per family survives. 2001:db8::6 would be usable by its text, so its family
    // number alone drops it.
    const LocalAddressLists lists = localaddr::Filter(entries);
    EXPECT_EQ(lists.ipv4, (std::vector<CStdStrA>{"10.0.0.2"}));
    EXPECT_EQ(lists.ipv6, (std::vector<CStdStrA>{"2001:db8::5"}));
    EXPECT_TRUE(localaddr::AnyPrivateIPv4(lists.ipv4));
    EXPECT_FALSE(localaddr::AnyPrivateIPv4({"172.32.0.1", "8.8.4.4"}));
}

TEST(CLocalAddressTest, ScanOfThisMachineSeesLoopback)
{
    const std::vector<LocalAddressEntry> entries = localaddr::ScanLocalInterfaces();
    bool loopback = false;
    for (const LocalAddressEntry& e : entries) {
        EXPECT_TRUE(e.family == AF_INET || e.family == AF_INET6) << e.family;
        EXPECT_FALSE(e.address.empty());
        if (e.family == AF_INET && e.address == "127.0.0.1") loopback = true;
    }
    // The skip leaves the test here; without a loopback entry the loop below would pass without
    // proving anything.
    if (!loopback) GTEST_SKIP() << "no IPv4 loopback address on this machine";
    // Loopback is listed by the scan but never usable.
    for (const CStdStrA& a : localaddr::Filter(entries).ipv4) EXPECT_NE(a, "127.0.0.1");
}

}  // namespace

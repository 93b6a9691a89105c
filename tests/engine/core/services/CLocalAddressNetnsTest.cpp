// The interface scan inside network namespaces that the test makes: one with
// only loopback up, one with a veth pair carrying a private IPv4 address, a
// global IPv6 address and the link-local one the kernel adds. Needs root and
// the ip program; skipped with a message otherwise.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CQRXNetCapacity.h"
#include "mox/CZVPNetCapacity.h"
#include "QRXCommon/UPnPTestNet.h"
#include "core/services/CLocalAddress.h"

namespace {

int Ip(const std::vector<std::string>& argv)
{
    return upnptest::Run(argv);
}

bool Has(const std::vector<LocalAddressEntry>& list, int family, const char* prefix)
{
    return std::any_of(list.begin(), list.end(), [&](const LocalAddressEntry& e) {
        return e.family == family && e.address.compare(0, std::strlen(prefix), prefix) == 0;
    });
}

class CLocalAddressNetnsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0) GTEST_SKIP() << "network namespace test skipped: needs root";
        if (Ip({"ip", "-V"}) != 0) GTEST_SKIP() << "network namespace test skipped: no ip program";
        m_ns = "zqrx-netcap-" + std::to_string(getpid());
        if (Ip({"ip", "netns", "add", m_ns}) != 0) GTEST_SKIP() << "network namespace test skipped: ip netns add failed";
        m_made = true;
        ASSERT_EQ(Ip({"ip", "-n", m_ns, "link", "set", "lo", "up"}), 0);
    }
    void TearDown() override
    {
        if (m_made) Ip({"ip", "netns", "del", m_ns});
    }

    std::vector<LocalAddressEntry> Scan()
    {
        std::vector<LocalAddressEntry> entries;
        EXPECT_TRUE(upnptest::RunIn(m_ns, [&] { entries = localaddr::ScanLocalInterfaces(); }));
        return entries;
    }

    // The IPv6 flag of each generation's capacity after its own scan (the
    // check without a list) inside the namespace, "QRX,ZVP".
    std::string ScannedIPv6()
    {
        CQRXNetCapacity q;
        CZVPNetCapacity z;
        q.SetIPV6Enabled(!m_lastScan);
        z.SetIPV6Enabled(!m_lastScan);
        EXPECT_TRUE(upnptest::RunIn(m_ns, [&] {
            q.CheckLocalIP();
            z.CheckLocalIP();
        }));
        m_lastScan = q.GetIPV6Enabled();
        return std::string(q.GetIPV6Enabled() ? "on" : "off") + "," + (z.GetIPV6Enabled() ? "on" : "off");
    }

    std::string m_ns;
    bool m_made = false;
    bool m_lastScan = false;  // each scan starts from the flag it must change
};

// The capacity's own scan reads the interfaces of the namespace it runs in:
// loopback alone leaves IPv6 off, a global address switches it on, and its
// removal off again.
TEST_F(CLocalAddressNetnsTest, OwnScanFollowsTheInterfaces)
{
    const std::string& ns = m_ns;
    EXPECT_EQ("off,off", ScannedIPv6());
    ASSERT_EQ(Ip({"ip", "-n", ns, "link", "add", "zq-a", "type", "veth", "peer", "name", "zq-b"}), 0);
    ASSERT_EQ(Ip({"ip", "-n", ns, "addr", "add", "2001:db8:78::1/64", "dev", "zq-a", "nodad"}), 0);
    ASSERT_EQ(Ip({"ip", "-n", ns, "link", "set", "zq-a", "up"}), 0);
    ASSERT_EQ(Ip({"ip", "-n", ns, "link", "set", "zq-b", "up"}), 0);
    EXPECT_EQ("on,on", ScannedIPv6());
    ASSERT_EQ(Ip({"ip", "-n", ns, "addr", "del", "2001:db8:78::1/64", "dev", "zq-a"}), 0);
    EXPECT_EQ("off,off", ScannedIPv6());
}

TEST_F(CLocalAddressNetnsTest, LoopbackOnlyDisablesBothFamilies)
{
    const std::vector<LocalAddressEntry> entries = Scan();
    EXPECT_TRUE(Has(entries, AF_INET, "127.0.0.1"));
    EXPECT_TRUE(Has(entries, AF_INET6, "::1"));
    CQRXNetCapacity cap;
    cap.SetIPV6Enabled(true);
    cap.CheckLocalIP(entries);
    EXPECT_FALSE(cap.GetIPV6Enabled());
    EXPECT_TRUE(cap.GetIPV4Enabled());
    EXPECT_FALSE(cap.IsPrivateIP(entries));
    const LocalAddressLists lists = localaddr::Filter(entries);
    EXPECT_TRUE(lists.ipv4.empty());
    EXPECT_TRUE(lists.ipv6.empty());
}

TEST_F(CLocalAddressNetnsTest, VethPairAddresses)
{
    const std::string& ns = m_ns;
    ASSERT_EQ(Ip({"ip", "-n", ns, "link", "add", "zq-a", "type", "veth", "peer", "name", "zq-b"}), 0);
    ASSERT_EQ(Ip({"ip", "-n", ns, "addr", "add", "172.20.0.1/24", "dev", "zq-a"}), 0);
    ASSERT_EQ(Ip({"ip", "-n", ns, "addr", "add", "169.254.9.9/16", "dev", "zq-b"}), 0);
    ASSERT_EQ(Ip({"ip", "-n", ns, "addr", "add", "2001:db8:77::1/64", "dev", "zq-a", "nodad"}), 0);
    ASSERT_EQ(Ip({"ip", "-n", ns, "link", "set", "zq-a", "up"}), 0);
    ASSERT_EQ(Ip({"ip", "-n", ns, "link", "set", "zq-b", "up"}), 0);

    const std::vector<LocalAddressEntry> entries = Scan();
    EXPECT_TRUE(Has(entries, AF_INET, "172.20.0.1"));
    EXPECT_TRUE(Has(entries, AF_INET, "169.254.9.9"));
    EXPECT_TRUE(Has(entries, AF_INET6, "2001:db8:77::1"));

    const LocalAddressLists lists = localaddr::Filter(entries);
    EXPECT_EQ(lists.ipv4, (std::vector<CStdStrA>{"172.20.0.1"}));
    EXPECT_EQ(lists.ipv6, (std::vector<CStdStrA>{"2001:db8:77::1"}));

    CQRXNetCapacity cap;
    cap.CheckLocalIP(entries);
    EXPECT_TRUE(cap.GetIPV6Enabled());
    EXPECT_TRUE(cap.IsPrivateIP(entries));
}

}  // namespace

// Both generations' network capacity: the capped and smoothed rates, the
// ISP table, the external addresses, PickIP, the address-family flags from a
// given interface list, and the record as the IP_INFO_RES reader's argument.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "CQRXNetCapacity.h"
#include "CQRXSysParam.h"
#include "mox/CZVPNetCapacity.h"
#include "mox/CZVPSysParam.h"

namespace {

// The fixture is empty on purpose: each case builds its own capacity object, so filter samples,
// rates and flags from one case cannot reach the next. The process-wide instances are touched only
// in the last test of the file.
template <class T>
class TNetCapacityTest : public ::testing::Test {};

using Generations = ::testing::Types<CQRXNetCapacity, CZVPNetCapacity>;
TYPED_TEST_SUITE(TNetCapacityTest, Generations);

TYPED_TEST(TNetCapacityTest, RatesAreCappedAndClampedAtZero)
{
    TypeParam cap;
    EXPECT_EQ(cap.GetPeerUpBW(), 0u);
    // A single sample goes straight through an empty filter, so the stored value shows the cap
    // alone: 200000 comes back as 102400.
    cap.SetPeerUpBW(200000);
    EXPECT_EQ(cap.GetPeerUpBW(), 102400u);
    cap.SetPeerDnBW(4000000000u);  // beyond the filter's int range
    EXPECT_EQ(cap.GetPeerDnBW(), 102400u);

    // The reset empties the filter too. Without it the next sample of 5000 would be smoothed with
    // the 200000 from above and would not read back exactly.
    cap.Reset();
    cap.SetPeerUpBW(5000);
    EXPECT_EQ(cap.GetPeerUpBW(), 5000u);
    // Rates are unsigned, so a plain 5000 - 8000 would wrap to a huge value. The result has to
    // stop at zero instead.
    cap.DecPeerUpBW(8000);
    EXPECT_EQ(cap.GetPeerUpBW(), 0u);
    cap.IncPeerUpBW(200000);
    EXPECT_EQ(cap.GetPeerUpBW(), 102400u);
    // The rate already stands at 102400, and adding the largest 32-bit value would wrap to 102399
    // in 32-bit arithmetic. The expected 102400 therefore shows that the sum is capped without
    // wrapping.
    cap.IncPeerUpBW(4294967295u);
    EXPECT_EQ(cap.RefreshUpBW(), 102400u);
    cap.DecPeerUpBW(4294967295u);
    EXPECT_EQ(cap.LimitUpBW(), 0u);
}

TYPED_TEST(TNetCapacityTest, RatesFollowTheFilter)
{
    TypeParam cap;
    // Five rising samples give 32, not the last value 50, so the rate is a smoothed figure once
    // the filter holds several samples. The down rate has a filter of its own: its first sample of
    // 60 reads back unchanged.
    for (unsigned s : {10u, 20u, 30u, 40u, 50u}) cap.SetPeerUpBW(s);
    EXPECT_EQ(cap.GetPeerUpBW(), 32u);
    cap.SetPeerDnBW(60);
    EXPECT_EQ(cap.GetPeerDnBW(), 60u);
    // Adjustments move the rate, not the filter: the next sample smooths
    // over the earlier samples again.
    cap.IncPeerUpBW(1000);
    EXPECT_EQ(cap.GetPeerUpBW(), 1032u);
    // The rate stood at 1032 before this sample. The result of 35 can only come from the samples
    // 10 to 60, so the added 1000 has left no trace in the filter.
    cap.SetPeerUpBW(60);
    EXPECT_EQ(cap.GetPeerUpBW(), 35u);
    cap.Reset();
    EXPECT_EQ(cap.GetPeerUpBW(), 0u);
    EXPECT_EQ(cap.GetPeerDnBW(), 0u);
    cap.SetPeerUpBW(7);
    EXPECT_EQ(cap.GetPeerUpBW(), 7u);  // the filter was emptied too
}

TYPED_TEST(TNetCapacityTest, IspLookup)
{
    struct Case {
        const char* name;
        int index;
        int expected;
    };
    // A name is compared as a whole and without regard to case: "kornet" gives 3, while "KORNE"
    // and "KORNET2" give 0. An index other than zero wins over the table, so "KORNET" with 7 stays
    // 7 and does not become 3.
    const Case cases[] = {
        {"kornet", 0, 3},         {"KORNET", 0, 3},       {"sk-telecom-net", 0, 1}, {"BROADNNET", 0, 4},
        {"INTRANET", 0, 9},       {"KORNET2", 0, 0},      {"KORNE", 0, 0},          {"unknown isp", 0, 0},
        {"KORNET", 7, 7},         {"", 0, 0},
    };
    for (const Case& c : cases) {
        TypeParam cap;
        cap.SetISPInfo(c.name, c.index);
        EXPECT_EQ(cap.GetISPIndex(), c.expected) << c.name << "/" << c.index;
    }
    // A null name keeps the stored one and looks it up again.
    TypeParam cap;
    cap.SetISPInfo("Xpeed", 0);
    cap.SetISPInfo(nullptr, 0);
    EXPECT_EQ(cap.GetISPIndex(), 5);
    CStdStrA name;
    EXPECT_EQ(cap.GetISPInfo(name), 0u);
    EXPECT_EQ(name, "Xpeed");
}

TYPED_TEST(TNetCapacityTest, ResetKeepsIspNameAndAddresses)
{
    TypeParam cap;
    cap.SetISPInfo("KORNET", 0);
    cap.SetExtIPv4("203.0.113.7");
    cap.SetExtIPv6("2001:db8::7");
    cap.Reset();
    // Only the index goes back to zero, which is the value for an unknown ISP. Name and addresses
    // outlive the reset, so a filled name does not mean that the ISP is known.
    EXPECT_EQ(cap.GetISPIndex(), 0);
    CStdStrA name, v4, v6;
    EXPECT_EQ(cap.GetISPInfo(name), 0u);
    EXPECT_EQ(name, "KORNET");
    EXPECT_EQ(cap.GetExtIPv4(v4), 0u);
    EXPECT_EQ(v4, "203.0.113.7");
    EXPECT_EQ(cap.GetExtIPv6(v6), 0u);
    EXPECT_EQ(v6, "2001:db8::7");
}

TYPED_TEST(TNetCapacityTest, NullExternalAddresses)
{
    TypeParam cap;
    cap.SetExtIPv4("198.51.100.1");
    cap.SetExtIPv6("2001:db8::1");
    // The two setters treat null differently: the IPv4 one keeps the stored text, the IPv6 one
    // clears it. A change that unifies them breaks one of the two expectations below.
    cap.SetExtIPv4(nullptr);
    cap.SetExtIPv6(nullptr);
    CStdStrA v4, v6;
    (void)cap.GetExtIPv4(v4);
    (void)cap.GetExtIPv6(v6);
    EXPECT_EQ(v4, "198.51.100.1");
    EXPECT_EQ(v6, "");
}

TYPED_TEST(TNetCapacityTest, PickIP)
{
    struct Case {
        int option;
        const wchar_t* v4;
        const wchar_t* v6;
        bool v6On;
        const wchar_t* expected;
    };
    // Option 0 prefers IPv6, but takes it only if the flag is on and the text is neither empty nor
    // "::"; otherwise the IPv4 text is the answer, even when empty. Option 1 prefers IPv4 and
    // turns to IPv6 only with the flag on. Other options, here 2 and -1, give an empty string even
    // with a usable address at hand.
    const Case cases[] = {
        {0, nullptr, nullptr, true, L""},
        {1, nullptr, nullptr, true, L""},
        {0, L"1.2.3.4", L"2001:db8::1", true, L"2001:db8::1"},
        {0, L"1.2.3.4", L"2001:db8::1", false, L"1.2.3.4"},
        {0, L"1.2.3.4", L"::", true, L"1.2.3.4"},
        {0, nullptr, L"::", true, L""},
        {0, L"", L"2001:db8::1", false, L""},
        {0, L"1.2.3.4", L"", true, L"1.2.3.4"},
        {1, L"1.2.3.4", L"2001:db8::1", true, L"1.2.3.4"},
        {1, nullptr, L"2001:db8::1", true, L"2001:db8::1"},
        {1, L"", L"2001:db8::1", false, L""},
        {1, nullptr, L"2001:db8::1", false, L""},
        {2, L"1.2.3.4", L"2001:db8::1", true, L""},
        {-1, L"1.2.3.4", nullptr, true, L""},
    };
    for (const Case& c : cases) {
        TypeParam cap;
        cap.SetIPV6Enabled(c.v6On);
        EXPECT_EQ(cap.PickIP(c.v4, c.v6, c.option), CStdStrW(c.expected))
            << "option " << c.option << " v6On " << c.v6On;
    }
}

// Maps a capacity type to the parameter object of its generation. The primary template has no
// definition, so a further capacity type without its own specialisation fails to compile.
template <class Cap>
struct ParamsOf;
template <>
struct ParamsOf<CQRXNetCapacity> {
    static auto& Params() { return CQRXSysParam::Instance(); }
};
template <>
struct ParamsOf<CZVPNetCapacity> {
    static auto& Params() { return CZVPSysParam::Instance(); }
};

TYPED_TEST(TNetCapacityTest, PickIPByTheGenerationsParameter)
{
    auto& params = ParamsOf<TypeParam>::Params();
    // The parameter object is shared by the whole process, so the old value is kept and written
    // back at the end. The checks between are EXPECT and not ASSERT, because a failing ASSERT
    // would return before the value is restored.
    const int32_t saved = params.Get(ESysParam::QRX_IPV4_V6_PREFER_OPTION);
    TypeParam cap;
    cap.SetIPV6Enabled(true);
    params.Set(ESysParam::QRX_IPV4_V6_PREFER_OPTION, 1);
    EXPECT_EQ(cap.PickIP(L"1.2.3.4", L"2001:db8::1"), L"1.2.3.4");
    params.Set(ESysParam::QRX_IPV4_V6_PREFER_OPTION, 0);
    EXPECT_EQ(cap.PickIP(L"1.2.3.4", L"2001:db8::1"), L"2001:db8::1");
    params.Set(ESysParam::QRX_IPV4_V6_PREFER_OPTION, saved);
}

TYPED_TEST(TNetCapacityTest, AddressFamilyFlagsFromAList)
{
    TypeParam cap;
    EXPECT_TRUE(cap.GetIPV4Enabled());
    EXPECT_FALSE(cap.GetIPV6Enabled());

    const std::vector<LocalAddressEntry> usable = {{AF_INET, "10.0.0.2"}, {AF_INET6, "2001:db8::2"}};
    cap.CheckLocalIP(usable);
    EXPECT_TRUE(cap.GetIPV6Enabled());

    // Neither the IPv6 loopback nor link-local entries count as usable IPv6, with or without a
    // differing zone suffix, so this scan turns the flag off again.
    const std::vector<LocalAddressEntry> loopbackOnly = {
        {AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}, {AF_INET6, "fe80::1%eth0"}, {AF_INET6, "fe80::2%eth1"}};
    cap.CheckLocalIP(loopbackOnly);
    EXPECT_FALSE(cap.GetIPV6Enabled());
    EXPECT_TRUE(cap.GetIPV4Enabled());  // answers true whatever the list says

    // With the IPv6 check off the flag stays as set.
    cap.SetIPV6Enabled(true);
    cap.EnableIPv6Check(false);
    cap.CheckLocalIP(loopbackOnly);
    EXPECT_TRUE(cap.GetIPV6Enabled());
    cap.EnableIPv6Check(true);
    // With the check on again, an empty list counts as no IPv6 and clears the flag that was set by
    // hand.
    cap.CheckLocalIP(std::vector<LocalAddressEntry>{});
    EXPECT_FALSE(cap.GetIPV6Enabled());
}

TYPED_TEST(TNetCapacityTest, IsTheIpInfoReadersArgument)
{
    TypeParam cap;
    CMsgArg* arg = &cap;
    // A reader receives only the base pointer and has to find the typed interface by a cast at run
    // time. The values set through it are then read from the capacity itself, which shows that
    // both are one object.
    auto* reader = dynamic_cast<TMsgNetCapacity<typename TypeParam::Generation>*>(arg);
    ASSERT_NE(reader, nullptr);
    reader->SetISPInfo("cnm", 0);
    reader->SetExtIPv4("192.0.2.9");
    reader->SetExtIPv6("2001:db8::9");
    EXPECT_EQ(cap.GetISPIndex(), 8);
    CStdStrA v4, v6;
    (void)cap.GetExtIPv4(v4);
    (void)cap.GetExtIPv6(v6);
    EXPECT_EQ(v4, "192.0.2.9");
    EXPECT_EQ(v6, "2001:db8::9");
}

TEST(CQRXNetCapacityTest, IsPrivateIPFromAList)
{
    struct Case {
        std::vector<LocalAddressEntry> entries;
        bool expected;
    };
    // The 172 block is private from 172.16 to 172.31, so 172.32 falls outside. One private IPv4
    // entry anywhere in the list is enough, even after a public one. Loopback, a unique local IPv6
    // address and an empty list do not count.
    const Case cases[] = {
        {{{AF_INET, "172.16.0.4"}}, true},
        {{{AF_INET, "172.31.9.9"}}, true},
        {{{AF_INET, "172.32.0.4"}}, false},
        {{{AF_INET, "127.0.0.1"}, {AF_INET, "8.8.8.8"}}, false},
        {{{AF_INET, "8.8.8.8"}, {AF_INET, "192.168.1.20"}}, true},
        {{{AF_INET6, "fd00::10"}}, false},
        {{}, false},
    };
    CQRXNetCapacity cap;
    for (const Case& c : cases) EXPECT_EQ(cap.IsPrivateIP(c.entries), c.expected);
    (void)cap.IsPrivateIP();  // the machine's own list: must not fail
}

TEST(CQRXNetCapacityTest, InstancesAreOnePerGeneration)
{
    EXPECT_EQ(&CQRXNetCapacity::Instance(), &CQRXNetCapacity::Instance());
    EXPECT_EQ(&CZVPNetCapacity::Instance(), &CZVPNetCapacity::Instance());
    // The two classes are different types whose pointers do not compare directly, hence the casts
    // to void pointers.
    EXPECT_NE(static_cast<void*>(&CQRXNetCapacity::Instance()), static_cast<void*>(&CZVPNetCapacity::Instance()));
}

}  // namespace

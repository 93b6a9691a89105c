/*
 * Holds the rates, ISP details, external addresses and address-family flags that other threads set
 * and query. A bandwidth sample passes through a filter and is then clamped into the stored rate,
 * while budget corrections change that rate directly. Interface checks turn the filtered local
 * address lists into the two family flags, which address picking consults for IPv6. Rates and
 * texts are handled under one mutex; the flags and the ISP index are relaxed atomics, so a reader
 * gets no ordering between them and the locked data.
 */
#include "core/services/CNetCapacity.h"

#include <algorithm>
#include <climits>
#include <cwchar>

#include "CMoxLog.h"

namespace netcap {

// The position is the ISP index, so reordering changes what callers see. The list must fill all
// kIspCount places: a missing entry would be a null pointer, which the lookup dereferences.
const char* const kIspNames[kIspCount] = {
    "", "SK-TELECOM-NET", "KTFWING", "KORNET", "broadNnet", "Xpeed", "BORANET", "CJ-HELLOVISION", "CNM", "INTRANET",
};

namespace {
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool EqualNoCase(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (Lower(*a) != Lower(*b)) return false;
    // True only when both texts ended together, so "CNM" does not match "CNMX".
    return *a == *b;
}
}  // namespace

int LookupISP(const char* name)
{
    if (name == nullptr) return 0;
    for (int i = 0; i < kIspCount; ++i)
        if (EqualNoCase(name, kIspNames[i])) return i;
    return 0;
}

}  // namespace netcap

namespace {
// Takes a signed 64-bit value so that a sum above the limit or a difference below zero arrives
// intact and can be clamped.
uint32_t Cap(int64_t v)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, netcap::kMaxRate));
}
// The filter holds int samples; a sample beyond INT_MAX would turn negative.
int Sample(unsigned kbps)
{
    return static_cast<int>(std::min<unsigned>(kbps, INT_MAX));
}
const char* TrueFalse(bool b)
{
    return b ? "true" : "false";
}
}  // namespace

void CNetCapacity::Reset()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_upRate = 0;
    m_dnRate = 0;
    m_upFilter.Reset();
    m_dnFilter.Reset();
    // The name is kept while the index is cleared; a later SetISPInfo with a null name and index 0
    // finds the index again from the stored name.
    m_ispIndex.store(0, std::memory_order_relaxed);
}

void CNetCapacity::SetPeerUpBW(unsigned kbps)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_upFilter.Add(Sample(kbps));
    // The filter receives the sample before the cap; only its output is limited. This also
    // replaces whatever IncPeerUpBW and DecPeerUpBW had done to the rate, as they do not touch the
    // filter.
    m_upRate = Cap(m_upFilter.GetValue());
}

void CNetCapacity::SetPeerDnBW(unsigned kbps)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_dnFilter.Add(Sample(kbps));
    m_dnRate = Cap(m_dnFilter.GetValue());
}

void CNetCapacity::IncPeerUpBW(unsigned kbps)
{
    std::lock_guard<std::mutex> g(m_lock);
    // From 102000, adding 1000 gives 103000 and is stored as 102400.
    m_upRate = Cap(static_cast<int64_t>(m_upRate) + kbps);
}

void CNetCapacity::DecPeerUpBW(unsigned kbps)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Widened before subtracting, since unsigned arithmetic would wrap: 500 minus 800 is -300 and
    // is stored as 0.
    m_upRate = Cap(static_cast<int64_t>(m_upRate) - kbps);
}

unsigned CNetCapacity::GetPeerUpBW() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return Cap(m_upRate);
}

unsigned CNetCapacity::GetPeerDnBW() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return Cap(m_dnRate);
}

void CNetCapacity::SetISPInfo(const char* name, int index)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (name != nullptr) m_ispName = name;
    // A nonzero index is stored as given, without a check against the table. With "kornet" and
    // index 0 the lookup gives 3.
    m_ispIndex.store(index != 0 ? index : netcap::LookupISP(m_ispName.c_str()), std::memory_order_relaxed);
}

MoxResult CNetCapacity::GetISPInfo(CStdStrA& name) const
{
    std::lock_guard<std::mutex> g(m_lock);
    name = m_ispName;
    return 0;
}

void CNetCapacity::SetExtIPv4(const char* text)
{
    if (text == nullptr) return;
    std::lock_guard<std::mutex> g(m_lock);
    m_extIPv4 = text;
}

void CNetCapacity::SetExtIPv6(const char* text)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (text == nullptr)
        m_extIPv6.clear();
    else
        m_extIPv6 = text;
}

MoxResult CNetCapacity::GetExtIPv4(CStdStrA& text) const
{
    std::lock_guard<std::mutex> g(m_lock);
    text = m_extIPv4;
    return 0;
}

MoxResult CNetCapacity::GetExtIPv6(CStdStrA& text) const
{
    std::lock_guard<std::mutex> g(m_lock);
    text = m_extIPv6;
    return 0;
}

// Switching the check off leaves the enabled flag at its last value, and CheckLocalIP then no
// longer overwrites what SetIPV4Enabled stored.
void CNetCapacity::EnableIPv4Check(bool on)
{
    m_checkIPv4.store(on, std::memory_order_relaxed);
    MOX_LOGA(MOX_LOG_INFO, "checkIPv4=%s", TrueFalse(on));
}

void CNetCapacity::EnableIPv6Check(bool on)
{
    m_checkIPv6.store(on, std::memory_order_relaxed);
    MOX_LOGA(MOX_LOG_INFO, "checkIPv6=%s", TrueFalse(on));
}

void CNetCapacity::SetIPV4Enabled(bool on)
{
    m_ipv4Enabled.store(on, std::memory_order_relaxed);
    MOX_LOGA(MOX_LOG_INFO, "enabledIPv4=%s", TrueFalse(on));
}

void CNetCapacity::SetIPV6Enabled(bool on)
{
    m_ipv6Enabled.store(on, std::memory_order_relaxed);
    MOX_LOGA(MOX_LOG_INFO, "enabledIPv6=%s", TrueFalse(on));
}

bool CNetCapacity::GetIPV4Enabled() const
{
    MOX_LOGA(MOX_LOG_INFO, "enabledIPv4=%s", TrueFalse(m_ipv4Enabled.load(std::memory_order_relaxed)));
    return true;
}

CStdStrW CNetCapacity::PickIP(const wchar_t* ipv4, const wchar_t* ipv6, int option) const
{
    const bool has4 = ipv4 != nullptr && ipv4[0] != L'\0';
    const bool has6 = ipv6 != nullptr && ipv6[0] != L'\0';
    const bool v6On = GetIPV6Enabled();
    if (option == IPV4_V6_PREFER_V4) {
        if (has4) return CStdStrW(ipv4);
        if (has6 && v6On) return CStdStrW(ipv6);
    } else if (option == IPV4_V6_PREFER_V6) {
        // Under this preference "::" counts as no address, so the choice falls to IPv4 when there
        // is one.
        if (has6 && v6On && std::wcscmp(ipv6, L"::") != 0) return CStdStrW(ipv6);
        if (has4) return CStdStrW(ipv4);
    }
    return CStdStrW();
}

void CNetCapacity::CheckLocalIP()
{
    MOX_LOGA(MOX_LOG_INFO, "start");
    // An empty scan result, which a failed getifaddrs also gives, clears the flag of each family
    // whose check is on.
    const std::vector<LocalAddressEntry> entries = localaddr::ScanLocalInterfaces();
    CheckLocalIP(entries);
    MOX_LOGA(MOX_LOG_INFO, "end");
}

void CNetCapacity::CheckLocalIP(std::span<const LocalAddressEntry> entries)
{
    const LocalAddressLists lists = localaddr::Filter(entries);
    if (m_checkIPv4.load(std::memory_order_relaxed)) SetIPV4Enabled(!lists.ipv4.empty());
    if (m_checkIPv6.load(std::memory_order_relaxed)) SetIPV6Enabled(!lists.ipv6.empty());
}

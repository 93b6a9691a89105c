// This machine's place in the network, written once for both generations:
// the measured peer uplink and downlink rates (kbit/s, smoothed, capped at
// 102400), the ISP and external addresses the redirection server reported,
// and whether IPv4 and IPv6 are usable on the local interfaces.
//
// Writers: the bandwidth and network-check tasks, the ISP reply reader, the
// channels' bandwidth corrections and the C interface, each from its own
// thread. Readers: peers, candidates and message writers.
//
// Thread safety: m_lock guards the rates, both filters, the ISP name and the
// external addresses; it is never held while another lock is taken. Every
// rate adjustment is applied whole under it, clamped to 0..102400. The ISP
// index and the four address-family flags are atomics read without the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "CStdStr.h"
#include "MoxResult.h"
#include "core/services/CBandwidthFilter.h"
#include "core/services/CLocalAddress.h"

namespace netcap {
constexpr uint32_t kMaxRate = 102400;  // kbit/s
constexpr int kIspCount = 10;
// Index 0 (empty) is the unknown ISP.
extern const char* const kIspNames[kIspCount];
// The table index of an ISP name, compared without regard to ASCII case; 0
// when no entry matches.
int LookupISP(const char* name);
}  // namespace netcap

// Which address PickIP prefers: 0 IPv6, 1 IPv4; any other value picks nothing.
enum IPV4_V6_OPTION : int { IPV4_V6_PREFER_V6 = 0, IPV4_V6_PREFER_V4 = 1 };

class CNetCapacity {
public:
    CNetCapacity() = default;
    CNetCapacity(const CNetCapacity&) = delete;
    CNetCapacity& operator=(const CNetCapacity&) = delete;
    virtual ~CNetCapacity() = default;

    // Both rates 0, both filters emptied, ISP index 0; the ISP name and the
    // addresses stay.
    void Reset();

    // A measured sample: the rate becomes the filter's value (capped).
    void SetPeerUpBW(unsigned kbps);
    void SetPeerDnBW(unsigned kbps);
    // Moves the uplink budget; the result stays within 0..102400.
    void IncPeerUpBW(unsigned kbps);
    void DecPeerUpBW(unsigned kbps);

    unsigned GetPeerUpBW() const;
    unsigned GetPeerDnBW() const;
    unsigned RefreshUpBW() const { return GetPeerUpBW(); }
    unsigned RefreshDnBW() const { return GetPeerDnBW(); }
    unsigned LimitUpBW() const { return GetPeerUpBW(); }
    unsigned LimitDnBW() const { return GetPeerDnBW(); }

    // Stores the name (unless null) and the index; index 0 looks the stored
    // name up in the ISP table.
    void SetISPInfo(const char* name, int index);
    MoxResult GetISPInfo(CStdStrA& name) const;
    int GetISPIndex() const { return m_ispIndex.load(std::memory_order_relaxed); }

    // A null IPv4 text changes nothing; a null IPv6 text empties it.
    void SetExtIPv4(const char* text);
    void SetExtIPv6(const char* text);
    MoxResult GetExtIPv4(CStdStrA& text) const;
    MoxResult GetExtIPv6(CStdStrA& text) const;

    void EnableIPv4Check(bool on);
    void EnableIPv6Check(bool on);
    void SetIPV4Enabled(bool on);
    void SetIPV6Enabled(bool on);
    // Always true: IPv4 is never turned off, its flag is only logged.
    bool GetIPV4Enabled() const;
    bool GetIPV6Enabled() const { return m_ipv6Enabled.load(std::memory_order_relaxed); }

    // The address to connect to by the preference; empty when none fits.
    CStdStrW PickIP(const wchar_t* ipv4, const wchar_t* ipv6, int option) const;

    // Refreshes the address-family flags from the machine's interfaces, or
    // from the given list (family, address text).
    void CheckLocalIP();
    void CheckLocalIP(std::span<const LocalAddressEntry> entries);

private:
    mutable std::mutex m_lock;
    uint32_t m_upRate = 0;
    uint32_t m_dnRate = 0;
    CStdStrA m_ispName;
    CStdStrA m_extIPv4;
    CStdStrA m_extIPv6;
    CBandwidthFilter m_upFilter;
    CBandwidthFilter m_dnFilter;

    std::atomic<int32_t> m_ispIndex{0};
    std::atomic<bool> m_ipv4Enabled{true};
    std::atomic<bool> m_ipv6Enabled{false};
    std::atomic<bool> m_checkIPv4{true};
    std::atomic<bool> m_checkIPv6{true};
};

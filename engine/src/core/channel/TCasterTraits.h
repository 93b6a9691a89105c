// Every way in which the QRX and ZVP broadcaster uplinks differ, as members
// of one traits type per generation. TCaster and its workers read nothing of
// their generation elsewhere.
#pragma once

#include <cstdint>

#include "CQRXNetCapacity.h"
#include "CStdStr.h"
#include "core/wire/MsgGeneration.h"
#include "mox/CZVPNetCapacity.h"

template <class G>
struct TCasterTraits;

template <>
struct TCasterTraits<QRXGeneration> {
    static constexpr const char* kLogFile = "CQRXCaster";
    // BROADCAST_START_EX: the 64-bit root id and the extended record.
    static constexpr uint16_t kStartType = 0x48;
    // The broadcast start marks the source hidden (bropt bit 0x800).
    static constexpr bool kMarksSourceHidden = true;
    // The watchdog ends a broadcast whose source went quiet, or sends hold-on notices.
    static constexpr bool kHasWatchdog = true;
    // A reconnect that gives up always sets the cast stop code 0xE0000019.
    static constexpr bool kStopCodeOnlyForSpecial = false;
    // A multi-source sub-channel's uplink calls end when its master stops,
    // so that a restore under way never outlasts the master's stop.
    static constexpr bool kMasterStopAborts = true;
    // The server address by the generation's IPv4/IPv6 preference (empty: none fits).
    static CStdStrW PickIP(const wchar_t* ipv4, const wchar_t* ipv6)
    {
        return CQRXNetCapacity::Instance().PickIP(ipv4, ipv6);
    }
};

template <>
struct TCasterTraits<ZVPGeneration> {
    static constexpr const char* kLogFile = "CZVPCaster";
    // BROADCAST_START: the 32-bit root id and the plain record.
    static constexpr uint16_t kStartType = 0x44;
    static constexpr bool kMarksSourceHidden = false;
    // No watchdog: an empty queue only ends a pass.
    static constexpr bool kHasWatchdog = false;
    // The cast stop code after a failed reconnect only for a special broadcast (bropt bit 0x4).
    static constexpr bool kStopCodeOnlyForSpecial = true;
    // A restore on a stopped master is meant to connect: only the
    // sub-channel's own stop ends its uplink calls.
    static constexpr bool kMasterStopAborts = false;
    static CStdStrW PickIP(const wchar_t* ipv4, const wchar_t* ipv6)
    {
        return CZVPNetCapacity::Instance().PickIP(ipv4, ipv6);
    }
};

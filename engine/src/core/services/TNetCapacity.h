// A generation's network capacity: the shared record (CNetCapacity) as the
// IP_INFO_RES reader's argument, and the generation's own preference option.
//
// L provides:
//   using Generation = QRXGeneration or ZVPGeneration;
//   static int PreferOption();   // the system parameter QRX_IPV4_V6_PREFER_OPTION
#pragma once

#include "core/services/CNetCapacity.h"
#include "core/wire/TMsgNetCapacity.h"

template <class L>
class TNetCapacity : public CNetCapacity, public TMsgNetCapacity<typename L::Generation> {
public:
    using Generation = typename L::Generation;

    void SetISPInfo(const char* name, int code) override { CNetCapacity::SetISPInfo(name, code); }
    void SetExtIPv4(const char* text) override { CNetCapacity::SetExtIPv4(text); }
    void SetExtIPv6(const char* text) override { CNetCapacity::SetExtIPv6(text); }

    using CNetCapacity::PickIP;
    // By the generation's preference parameter.
    CStdStrW PickIP(const wchar_t* ipv4, const wchar_t* ipv6) const { return PickIP(ipv4, ipv6, L::PreferOption()); }
};

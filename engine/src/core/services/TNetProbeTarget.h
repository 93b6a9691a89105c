// Where and how the bandwidth probe and the ISP query talk to the redirection
// server: its host and port, the network mode and the IPv6 socket flag, read
// once from the generation's configuration when a run starts.
#pragma once

#include <cstdint>
#include <string>

#include "CStdStr.h"
#include "core/services/TEngineConfig.h"
#include "core/services/TNetProbeTraits.h"

struct NetProbeTarget {
    CStdStrW host;
    uint16_t port = 0;
    int32_t netMode = 0;
    bool ipv6 = false;

    // The host as UTF-8, for the log lines.
    std::string HostText() const
    {
        CStdStr<char> utf8;
        (void)ToUTF8(host.c_str(), &utf8);
        return std::string(utf8.c_str());
    }

    // host null: the redirection host of the service record.
    template <class G>
    static NetProbeTarget FromConfig(const wchar_t* host)
    {
        using Config = TEngineConfig<G>;
        auto& service = Config::ServiceInfo::Instance();
        NetProbeTarget t;
        t.host = host != nullptr ? CStdStrW(host) : service.GetRedirServerName();
        t.port = service.GetRedirServerDefaultPort();
        t.netMode = TNetProbeTraits<G>::NetMode();
        t.ipv6 = Config::Param(ESysParam::QRX_SUPPORT_IPV6) != 0;
        return t;
    }
};

// Every way in which the QRX and ZVP bandwidth probe and ISP query differ, as
// members of one traits type per generation. TBandwidthProbe and TIspQuery
// read nothing of their generation elsewhere (the header size comes with the
// generation itself).
#pragma once

#include <atomic>
#include <cstdint>

#include "CQRXMsg.h"
#include "CQRXNetCapacity.h"
#include "QRXUPnPCheck.h"
#include "core/wire/MsgGeneration.h"
#include "mox/CZVPMsg.h"
#include "mox/CZVPNetCapacity.h"
#include "mox/ZVPUPnPCheck.h"

template <class G>
struct TNetProbeTraits;

template <>
struct TNetProbeTraits<QRXGeneration> {
    using Codec = CQRXMsg;
    using NetCapacity = CQRXNetCapacity;
    // Log lines name the library file and the exported function.
    static constexpr const char* kLogFile = "ZorvQRX";
    static constexpr const char* kProbeFunc = "EstimateBandwidth";
    static constexpr const char* kIspFunc = "FetchISPInfo";

    // The probe start: NEG_START_EX with its 12-byte body.
    static constexpr uint16_t kNegStart = 0x26;
    static constexpr const char* kNegStartName = "QRX_NEG_START";
    // The upload sample's own header carries the ordinary version byte.
    static constexpr uint8_t kPayloadVersion = 0x40;
    // Bytes added to a sample's length in both rate formulas.
    static constexpr uint32_t kAddedBytes = 60;

    // ISP request options: ISP and external addresses, or addresses only.
    static constexpr uint32_t kIspOptions = 3;
    static constexpr uint32_t kIspOptionsSkipIsp = 2;
    static constexpr const char* kIpInfoReqName = "QRX_IP_INFO_REQ";

    static int32_t NetMode() { return g_netMode.load(std::memory_order_relaxed); }
};

template <>
struct TNetProbeTraits<ZVPGeneration> {
    using Codec = CZVPMsg;
    using NetCapacity = CZVPNetCapacity;
    static constexpr const char* kLogFile = "ZorvZVP";
    static constexpr const char* kProbeFunc = "ZVP_EstimateBandwidth";
    static constexpr const char* kIspFunc = "ZVP_FetchISPInfo";

    // NEG_START with its 4-byte body.
    static constexpr uint16_t kNegStart = 0x11;
    static constexpr const char* kNegStartName = "ZVP_NEG_START";
    // Not the 0x39 of every other ZVP header.
    static constexpr uint8_t kPayloadVersion = 0x25;
    static constexpr uint32_t kAddedBytes = 52;

    // The ZVP engine asks for the ISP only, never for external addresses.
    static constexpr uint32_t kIspOptions = 1;
    static constexpr uint32_t kIspOptionsSkipIsp = 0;
    static constexpr const char* kIpInfoReqName = "ZVP_IP_INFO_REQ";

    static int32_t NetMode() { return g_zvp_netMode.load(std::memory_order_relaxed); }
};

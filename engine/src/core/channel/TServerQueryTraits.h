// Every way in which the QRX and ZVP root-id and conversion queries differ,
// as members of one traits type per generation. TServerQuery reads nothing
// of its generation elsewhere.
#pragma once

#include <cstdint>

#include "CQRXConvData.h"
#include "CQRXNetCapacity.h"
#include "CStdStr.h"
#include "core/wire/MsgGeneration.h"
#include "mox/CZVPConvData.h"
#include "mox/CZVPNetCapacity.h"

template <class G>
struct TServerQueryTraits;

template <>
struct TServerQueryTraits<QRXGeneration> {
    using ConvData = CQRXConvData;
    // CHANNEL_ID_REQ_EX; the answer comes as CHANNEL_ID_RES_EX (either form is read).
    static constexpr uint16_t kRootIdReq = 0x46;
    static constexpr const char* kRootIdReqName = "QRX_CHANNEL_ID_REQ";
    static constexpr const char* kConvReqName = "QRX_CONV_REQ";
    // The server address by the generation's IPv4/IPv6 preference.
    static CStdStrW PickIP(const wchar_t* ipv4, const wchar_t* ipv6)
    {
        return CQRXNetCapacity::Instance().PickIP(ipv4, ipv6);
    }
};

template <>
struct TServerQueryTraits<ZVPGeneration> {
    using ConvData = CZVPConvData;
    // CHANNEL_ID_REQ; the answer comes as CHANNEL_ID_RES (32-bit id).
    static constexpr uint16_t kRootIdReq = 0x3D;
    static constexpr const char* kRootIdReqName = "ZVP_CHANNEL_ID_REQ";
    static constexpr const char* kConvReqName = "ZVP_CONV_REQ";
    static CStdStrW PickIP(const wchar_t* ipv4, const wchar_t* ipv6)
    {
        return CZVPNetCapacity::Instance().PickIP(ipv4, ipv6);
    }
};

// What the generation-shared code reads of its generation's configuration:
// system parameters by name and the two mode words, from the real table and
// service record of that generation. Every read is one relaxed load.
#pragma once

#include <cstdint>

#include "CQRXServiceInfo.h"
#include "CQRXSysParam.h"
#include "CZVPServiceInfo.h"
#include "CZVPSysParam.h"
#include "core/wire/MsgGeneration.h"

template <class G>
struct TEngineConfigTypes;

template <>
struct TEngineConfigTypes<QRXGeneration> {
    using SysParam = CQRXSysParam;
    using ServiceInfo = CQRXServiceInfo;
};

template <>
struct TEngineConfigTypes<ZVPGeneration> {
    using SysParam = CZVPSysParam;
    using ServiceInfo = CZVPServiceInfo;
};

template <class G>
class TEngineConfig {
public:
    using SysParam = typename TEngineConfigTypes<G>::SysParam;
    using ServiceInfo = typename TEngineConfigTypes<G>::ServiceInfo;

    static int32_t Param(ESysParam p) { return SysParam::Instance().Get(p); }
    static uint32_t OpMode() { return ServiceInfo::Instance().GetOpMode(); }
    static uint32_t P2PMode() { return ServiceInfo::Instance().GetP2PMode(); }
};

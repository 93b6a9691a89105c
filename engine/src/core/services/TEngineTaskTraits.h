// What the periodic jobs of each generation reach (TEngineTasks.h names the
// members): the generation's singletons and exports, and its real
// differences. QRX: the parameter task fetches at creation and then only
// while channels exist, the peer-inform period follows
// QRX_PERIOD_INFORM_PEER_INFO, the bandwidth task clears its run-now flag
// after the estimation, which knows the audio-only rule. ZVP: the parameter
// task fetches on every run, the peer-inform period stays 53 s, the flag is
// cleared before the estimation, which has no audio-only rule.
#pragma once

#include <cstdint>

#include "CQRXChannelList.h"
#include "CQRXNetCapacity.h"
#include "CQRXResourceInfo.h"
#include "CQRXServiceInfo.h"
#include "CQRXSysParam.h"
#include "QRXUPnPCheck.h"
#include "core/services/ServiceParamQueries.h"
#include "core/services/TBandwidthProbe.h"
#include "core/services/TIspQuery.h"
#include "core/wire/MsgGeneration.h"
#include "mox/CZVPChannelList.h"
#include "mox/CZVPNetCapacity.h"
#include "mox/CZVPResourceInfo.h"
#include "mox/CZVPServiceInfo.h"
#include "mox/CZVPSysParam.h"
#include "mox/ZVPUPnPCheck.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_network.h"
#include "zorvqrx/zorvqrx_param.h"
#include "zorvqrx/zorvqrx_service.h"

template <class G>
struct TEngineTaskTraits;

// The probe and the ISP query of generation G, stoppable by the task.
template <class G>
struct TEngineTaskProbes {
    static void EstimateBandwidth(unsigned* up, unsigned* down, MoxSockAbortCB abort, void* param)
    {
        TBandwidthProbe<G>::Estimate(up, down, abort, param);
    }
    static void FetchISPInfo(MoxSockAbortCB abort, void* param) { TIspQuery<G>::Fetch(nullptr, false, abort, param); }
};

template <>
struct TEngineTaskTraits<QRXGeneration> : TEngineTaskProbes<QRXGeneration> {
    static constexpr bool kParamRunNow = true;
    static constexpr bool kInformPeriodFromParam = true;
    static constexpr bool kRunNowClearedFirst = false;
    static constexpr bool kAudioOnlyRule = true;

    static CQRXChannelList& Registry() { return CQRXChannelList::Instance(); }
    static int ChannelCount() { return Registry().Count(); }
    static bool AnyAudioOnly() { return Registry().IsAudioOnly(); }
    static unsigned ServedUpBW() { return Registry().GetServedUpBW(); }
    static int32_t Param(ESysParam p) { return CQRXSysParam::Instance().Get(p); }
    static int32_t NetMode() { return g_netMode.load(); }
    static uint32_t P2PMode() { return CQRXServiceInfo::Instance().GetP2PMode(); }
    static CNetCapacity& Capacity() { return CQRXNetCapacity::Instance(); }
    static CResourceInfo& Resource() { return CQRXResourceInfo::Instance(); }
    static void GetServiceParam(MoxSockAbortCB abort, void* param) { QrxFetchServiceParam(abort, param); }
    static void UpdateSysParam(MoxSockAbortCB abort, void* param)
    {
        CQRXSysParam::Instance().UpdateOrDefault(abort, param);
    }
    static void InformPeerInfo() { (void)QRX_InformPeerInfo(); }
};

template <>
struct TEngineTaskTraits<ZVPGeneration> : TEngineTaskProbes<ZVPGeneration> {
    static constexpr bool kParamRunNow = false;
    static constexpr bool kInformPeriodFromParam = false;
    static constexpr bool kRunNowClearedFirst = true;
    static constexpr bool kAudioOnlyRule = false;

    static int ChannelCount() { return CZVPChannelList::Instance().Count(); }
    static unsigned ServedUpBW() { return CZVPChannelList::Instance().GetServedUpBW(); }
    static int32_t Param(ESysParam p) { return CZVPSysParam::Instance().Get(p); }
    static int32_t NetMode() { return g_zvp_netMode.load(); }
    static uint32_t P2PMode() { return CZVPServiceInfo::Instance().GetP2PMode(); }
    static CNetCapacity& Capacity() { return CZVPNetCapacity::Instance(); }
    static CResourceInfo& Resource() { return CZVPResourceInfo::Instance(); }
    static void GetServiceParam(MoxSockAbortCB abort, void* param) { ZvpFetchServiceParam(abort, param); }
    static void UpdateSysParam(MoxSockAbortCB abort, void* param)
    {
        CZVPSysParam::Instance().UpdateOrDefault(abort, param);
    }
    static void InformPeerInfo() { (void)ZVP_InformPeerInfo(); }
};

// Every way in which the QRX and ZVP overlay managers differ, as members of
// one traits type per generation; TOverlayManagerImpl reads nothing of its
// generation elsewhere.
#pragma once

#include <cstdint>

#include "CQRXChannelList.h"
#include "CQRXMsg.h"
#include "CQRXResourceInfo.h"
#include "CQRXServiceInfo.h"
#include "core/channel/SwitchChannel.h"
#include "core/channel/TChannelTraits.h"
#include "core/wire/MsgGeneration.h"
#include "mox/CZVPChannelList.h"
#include "mox/CZVPMsg.h"
#include "mox/CZVPResourceInfo.h"
#include "mox/CZVPServiceInfo.h"

template <class G>
struct TOverlayManagerTraits;

template <>
struct TOverlayManagerTraits<QRXGeneration> {
    using Channel = CQRXChannel;
    using Registry = CQRXChannelList;
    using Codec = CQRXMsg;
    static constexpr const char* kLogFile = "CQRXOverlayManager";
    // CHANNEL_LIST_REQ_EX; answered by CHANNEL_LIST_RES or its EX form.
    static constexpr uint16_t kListReq = 0x6C;
    static constexpr const char* kListReqName = "QRX_CHANNEL_LIST_REQ";
    // The adaptive option: -1 off, 1 switch, 0 tell the application.
    static constexpr bool kTellsApplication = true;
    // "not for me" splits short lists whatever the channel's options say.
    static constexpr bool kSplitNeedsOption = false;
    // The relay viewer's attribute (the QRX attribute is 64-bit).
    static constexpr int64_t kRelayAttr = 0x20;

    static Registry& Reg() { return CQRXChannelList::Instance(); }
    static float BandwidthFactor() { return CQRXServiceInfo::Instance().GetBandwidthWeightingFactor(); }
    static CResourceInfo& Resources() { return CQRXResourceInfo::Instance(); }
};

template <>
struct TOverlayManagerTraits<ZVPGeneration> {
    using Channel = CZVPChannel;
    using Registry = CZVPChannelList;
    using Codec = CZVPMsg;
    static constexpr const char* kLogFile = "CZVPOverlayManager";
    // CHANNEL_LIST_REQ (32-bit ids); either reply form is read.
    static constexpr uint16_t kListReq = 0x61;
    static constexpr const char* kListReqName = "ZVP_CHANNEL_LIST_REQ";
    // An enable flag only: a check always switches, never calls back.
    static constexpr bool kTellsApplication = false;
    // "not for me" applies only to a channel whose option word has bit 0x4.
    static constexpr bool kSplitNeedsOption = true;
    static constexpr uint64_t kSplitOption = 0x4;
    // The ZVP attribute is 16-bit.
    static constexpr int64_t kRelayAttr = static_cast<uint16_t>(0x20);

    static Registry& Reg() { return CZVPChannelList::Instance(); }
    static float BandwidthFactor() { return CZVPServiceInfo::Instance().GetBandwidthWeightingFactor(); }
    static CResourceInfo& Resources() { return CZVPResourceInfo::Instance(); }
};

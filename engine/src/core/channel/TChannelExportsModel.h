// The model TChannelExports and TChannelSwitch are written against: which
// generation, channel class, registry, user information and service
// information one generation's channel exports use. QRX_Channel.cpp,
// QRX_Switch.cpp and their mox/ZVP_ counterparts share it, so the channel
// exports and the switch exports of one generation always talk to the same
// registry and log to the same file.
#pragma once

#include "CQRXChannelList.h"
#include "CQRXServiceInfo.h"
#include "CQRXUserInfo.h"
#include "core/wire/MsgGeneration.h"
#include "mox/CZVPChannelList.h"
#include "mox/CZVPServiceInfo.h"
#include "mox/CZVPUserInfo.h"

template <class G, class ChannelT, class RegistryT, class UserInfoT, class UserNamesT, class ServiceInfoT>
struct TChannelExportsModel {
    using Generation = G;
    using Channel = ChannelT;
    using UserNames = UserNamesT;
    static constexpr const char* kLogFile = G::kIndex == 0 ? "QRX_Channel" : "ZVP_Channel";
    static RegistryT& Registry() { return RegistryT::Instance(); }
    static UserInfoT& UserInfo() { return UserInfoT::Instance(); }
    static ServiceInfoT& ServiceInfo() { return ServiceInfoT::Instance(); }
};

using QRXChannelExportsModel = TChannelExportsModel<QRXGeneration, CQRXChannel, CQRXChannelList, CQRXUserInfo,
                                                    CQRXUserInfoLayout, CQRXServiceInfo>;
using ZVPChannelExportsModel = TChannelExportsModel<ZVPGeneration, CZVPChannel, CZVPChannelList, CZVPUserInfo,
                                                    CZVPUserInfoLayout, CZVPServiceInfo>;

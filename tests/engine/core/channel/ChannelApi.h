// The C entry points of one generation under common names, for the typed
// tests and benchmarks of the channel exports and the switch.
#pragma once

#include <cstdint>

#include "CQRXChannelList.h"
#include "CQRXServiceInfo.h"
#include "mox/CZVPChannelList.h"
#include "mox/CZVPServiceInfo.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_media.h"

// Maps one set of member names onto the C entry points, channel class, list class and media unit
// of either generation, so a typed test can be written once against ChannelApi<G>. The primary
// template is only declared, so using it with a type that has no specialization stops the build.
// Both specializations must offer the same member names, because shared test code is compiled
// against each of them.
template <class G>
struct ChannelApi;
template <>
struct ChannelApi<QRXGeneration> {
    using Ch = CQRXChannel;
    using List = CQRXChannelList;
    using Unit = _QRX_MEDIA_DATAEX;
    using Attr = int64_t;
    // A compile-time constant, so a test can branch on the generation with if constexpr inside a
    // template.
    static constexpr bool kQrx = true;
    // With auto, each pointer keeps the exact signature of its export, so parameters that differ
    // between generations are checked at the call instead of being cast away.
    static constexpr auto CreateEx = &QRX_CreateChannelEx;
    static constexpr auto CreateParamA = &QRX_CreateChannelWithParamA;
    // The short name stands for the _V2 export; the switch exports below keep their variants apart
    // under three names.
    static constexpr auto Acquire = &QRX_AcquireChannel_V2;
    static constexpr auto Release = &QRX_ReleaseChannel;
    static constexpr auto CloseEx = &QRX_CloseChannelEx;
    static constexpr auto Stop = &QRX_StopChannel;
    static constexpr auto Suspend = &QRX_SuspendChannel;
    static constexpr auto Resume = &QRX_ResumeChannel;
    static constexpr auto CutDown = &QRX_CutDownChannel;
    static constexpr auto RootId = &QRX_GenerateRootChannelId;
    static constexpr auto ChannelId = &QRX_GetChannelId;
    static constexpr auto RootChannelId = &QRX_GetRootChannelId;
    static constexpr auto FirstInChain = &QRX_GetFirstChannelIdInChain;
    static constexpr auto LastError = &QRX_GetLastError;
    static constexpr auto EntryPwd = &QRX_GetEntryPwd;
    static constexpr auto Session = &QRX_GetSessionInfo;
    static constexpr auto Dummy = &QRX_IsDummyChannel;
    static constexpr auto Switch = &QRX_SwitchChannel;
    static constexpr auto SwitchEx = &QRX_SwitchChannelEx;
    static constexpr auto SwitchV2 = &QRX_SwitchChannel_V2;
    static constexpr auto SetMedia = &QRX_SetMediaDataEx;
    static constexpr auto GetMedia = &QRX_GetMediaDataEx;
    static constexpr auto FreeMedia = &QRX_FreeMediaDataEx;
    // Returns a reference, so what a test changes here stays in the list object that later calls
    // work with.
    static List& Registry() { return List::Instance(); }
    static CQRXServiceInfo& Service() { return CQRXServiceInfo::Instance(); }
};
// Attr is 16 bits wide here against 64 in the other specialization: 0x10000 stored in it becomes
// 0, so shared tests should keep attribute values within 0xFFFF.
template <>
struct ChannelApi<ZVPGeneration> {
    using Ch = CZVPChannel;
    using List = CZVPChannelList;
    using Unit = _ZVP_MEDIA_DATAEX;
    using Attr = uint16_t;
    static constexpr bool kQrx = false;
    // A member added here needs its twin in the other specialization, or typed tests using it fail
    // to compile for one generation.
    static constexpr auto CreateEx = &ZVP_CreateChannelEx;
    static constexpr auto CreateParamA = &ZVP_CreateChannelWithParamA;
    static constexpr auto Acquire = &ZVP_AcquireChannel_V2;
    static constexpr auto Release = &ZVP_ReleaseChannel;
    static constexpr auto CloseEx = &ZVP_CloseChannelEx;
    static constexpr auto Stop = &ZVP_StopChannel;
    static constexpr auto Suspend = &ZVP_SuspendChannel;
    static constexpr auto Resume = &ZVP_ResumeChannel;
    static constexpr auto CutDown = &ZVP_CutDownChannel;
    static constexpr auto RootId = &ZVP_GenerateRootChannelId;
    static constexpr auto ChannelId = &ZVP_GetChannelId;
    static constexpr auto RootChannelId = &ZVP_GetRootChannelId;
    static constexpr auto FirstInChain = &ZVP_GetFirstChannelIdInChain;
    static constexpr auto LastError = &ZVP_GetLastError;
    static constexpr auto EntryPwd = &ZVP_GetEntryPwd;
    static constexpr auto Session = &ZVP_GetSessionInfo;
    static constexpr auto Dummy = &ZVP_IsDummyChannel;
    static constexpr auto Switch = &ZVP_SwitchChannel;
    static constexpr auto SwitchEx = &ZVP_SwitchChannelEx;
    static constexpr auto SwitchV2 = &ZVP_SwitchChannel_V2;
    static constexpr auto SetMedia = &ZVP_SetMediaDataEx;
    static constexpr auto GetMedia = &ZVP_GetMediaDataEx;
    static constexpr auto FreeMedia = &ZVP_FreeMediaDataEx;
    static List& Registry() { return List::Instance(); }
    static CZVPServiceInfo& Service() { return CZVPServiceInfo::Instance(); }
};

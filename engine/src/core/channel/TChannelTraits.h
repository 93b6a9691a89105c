// Every way in which the QRX and ZVP channels differ, as members of one traits
// type per generation. TChannel reads nothing of its generation elsewhere.
#pragma once

#include <cstdint>

#include "CQRXMediaQueue.h"
#include "CQRXMsg.h"
#include "CQRXNetCapacity.h"
#include "CQRXStat.h"
#include "CQRXStreamData.h"
#include "CQRXSysParam.h"
#include "CQRXUserInfo.h"
#include "core/wire/MsgGeneration.h"
#include "mox/CZVPMediaCQueue.h"
#include "mox/CZVPMsg.h"
#include "mox/CZVPNetCapacity.h"
#include "mox/CZVPStat.h"
#include "mox/CZVPStreamData.h"
#include "mox/CZVPSysParam.h"
#include "mox/CZVPUserInfo.h"

template <class G>
struct TChannelTraits;

template <>
struct TChannelTraits<QRXGeneration> {
    static constexpr const char* kLogFile = "CQRXChannel";
    using Codec = CQRXMsg;
    using UserInfo = CQRXUserInfo;
    using MediaQueue = CQRXMediaQueue;
    using Stat = CQRXStat;
    using Unit = CQRXStreamData;
    // The viewer attribute: 64-bit, with the audio-only and video-only wishes.
    using Attr = int64_t;
    static constexpr bool kHasMediaWishes = true;
    // VIEWER_STOP_EX: 64-bit sid.
    static constexpr uint16_t kViewerStopType = 0x4D;
    static constexpr const char* kViewerStopName = "QRX_VIEWER_STOP";
    // A migration to the channel's own server is skipped.
    static constexpr bool kMigrateChecksOwnServer = true;
    // A special channel (bropt bit 0x4) restores itself like any other.
    static constexpr bool kSpecialSkipsRestore = false;
    // Sub-stream count when a document's QRX_MAX_SUB_STREAM is outside 1..32.
    static constexpr int kSubStreamFallback = 16;
    // A second media queue for units a channel switch copies.
    static constexpr bool kHasSwitchQueue = false;

    // ---- the channel registry (TChannelList) ----
    static constexpr const char* kListLogFile = "CQRXChannelList";
    // A switch lock serialises switching against release.
    static constexpr bool kHasSwitchLock = true;
    // Notify(flag) passes the caller's flag to SelfNotify.
    static constexpr bool kNotifyTakesFlag = true;
    // The RestartListener walk (the UPnP check moves the listeners).
    static constexpr bool kHasRestartListener = true;
    // The IsAudioOnly query (the bandwidth estimate task).
    static constexpr bool kHasAudioOnlyQuery = true;
    // Exist also accepts a handle whose channel is registered under any id.
    static constexpr bool kExistChecksChannels = true;
    // Add, Change, the Find family and IsBroadcasting log.
    static constexpr bool kListLogsLookups = true;
    // The network mode the C interface last set (-1 disconnected).
    static int32_t NetMode() { return CQRXSysParamLayout::NetMode(); }

    // ---- bandwidth admission and status texts ----
    static CNetCapacity& NetCapacity() { return CQRXNetCapacity::Instance(); }
    // The network-status text gives a sub-stream that measured nothing yet
    // the average nominal rate of the others, after them.
    static constexpr bool kStatusAveragesPending = true;
    // SysNotify logs the notice's mark as a 64-bit time stamp "tms".
    static constexpr bool kNoticeLogsSeq = false;
};

template <>
struct TChannelTraits<ZVPGeneration> {
    static constexpr const char* kLogFile = "CZVPChannel";
    using Codec = CZVPMsg;
    using UserInfo = CZVPUserInfo;
    using MediaQueue = CZVPMediaCQueue;
    using Stat = CZVPStat;
    using Unit = CZVPStreamData;
    // The viewer attribute: 16-bit, no media wishes (bits 0x80 and 0x2000 only).
    using Attr = uint16_t;
    static constexpr bool kHasMediaWishes = false;
    // VIEWER_STOP: 32-bit sid.
    static constexpr uint16_t kViewerStopType = 0x3B;
    static constexpr const char* kViewerStopName = "ZVP_VIEWER_STOP";
    // Every migration request goes to the registry.
    static constexpr bool kMigrateChecksOwnServer = false;
    // A special channel does not restore itself unless operation-mode bit 0 is set.
    static constexpr bool kSpecialSkipsRestore = true;
    static constexpr int kSubStreamFallback = 4;
    static constexpr bool kHasSwitchQueue = true;

    // ---- the channel registry (TChannelList) ----
    static constexpr const char* kListLogFile = "CZVPChannelList";
    // As on QRX: a switch never opens its new channel under the handle lock.
    static constexpr bool kHasSwitchLock = true;
    // Notify() takes no flag: SelfNotify(false).
    static constexpr bool kNotifyTakesFlag = false;
    static constexpr bool kHasRestartListener = false;
    static constexpr bool kHasAudioOnlyQuery = false;
    // Exist looks at the handle map only.
    static constexpr bool kExistChecksChannels = false;
    static constexpr bool kListLogsLookups = false;
    static int32_t NetMode() { return CZVPSysParamLayout::NetMode(); }

    static CNetCapacity& NetCapacity() { return CZVPNetCapacity::Instance(); }
    // Every sub-stream is listed with its own values, in index order.
    static constexpr bool kStatusAveragesPending = false;
    // SysNotify logs the notice's mark as a 32-bit "seq".
    static constexpr bool kNoticeLogsSeq = true;
};

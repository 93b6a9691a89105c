// The restore-information export (QRX_GetRestoreInfo) over a registry: the
// restore query for the channel behind a handle, one station of the reply
// written into the caller's record. Its failures travel as channel_info_error
// inside this function only; a catch-all behind it keeps every other
// exception inside too. The channel's reference is dropped on every way out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/CRestoreInfoParser.h"
#include "core/wire/MsgLog.h"
#include "zorvqrx/zorvqrx_channel.h"

struct RestoreInfoExport {
    // The reply text of the restore query, empty on failure.
    using Query = std::function<std::string(RestoreOption option, int64_t chid, int64_t parentChid, int64_t rootChid,
                                            int32_t profileId)>;

    template <class Registry>
    static uint32_t Get(Registry& registry, void* handle, int option, _MY_CHANNEL_INFO* info, const Query& query)
    {
        const RestoreOption opt = option == 3 ? RESTORE_OPTION_V3 : option == 2 ? RESTORE_OPTION_V2 : RESTORE_OPTION_V1;
        auto* ch = registry.GetChannel(handle);
        if (ch == nullptr) return mox::kErrAlreadyStopped;
        const int64_t chid = ch->GetChannelID();
        uint32_t rc = mox::kOk;
        try {
            const std::string content = query(opt, chid, ch->GetParentChannelID(), ch->GetRootChannelID(),
                                              static_cast<int32_t>(ch->Info().GetProfileID()));
            if (content.empty()) throw channel_info_error("get channel info", mox::kErrBadLength);
            std::vector<_RESTORE_CHANNEL_INFO> entries;
            const MoxResult parsed = parseChannelInfo(content.c_str(), entries);
            if (parsed != mox::kOk) throw channel_info_error("parse channel info", parsed);
            if (entries.empty()) throw channel_info_error("no channel info", mox::kErrAlreadyStopped);
            const _RESTORE_CHANNEL_INFO& e =
                entries.size() == 1 ? entries[0] : entries[static_cast<size_t>(std::rand()) % entries.size()];
            MSG_LOGA(MOX_LOG_INFO, "QRX_Channel", "QRX_GetRestoreInfo", "chInfo=%lld@[%s(%s)]:%d",
                     static_cast<long long>(e.prgmid), e.stationip.c_str(), e.stationipv6.c_str(), e.port);
            if (info != nullptr) Fill(*info, e);
        } catch (const channel_info_error& err) {
            MSG_LOGA(MOX_LOG_EOPR, "QRX_Channel", "QRX_GetRestoreInfo", "error:%s[0x%08X](chID=%lld)", err.what(),
                     err.code(), static_cast<long long>(chid));
            rc = err.code();
        } catch (...) {
            // Memory ran out building the reply or the entries.
            MSG_LOGA(MOX_LOG_EOPR, "QRX_Channel", "QRX_GetRestoreInfo", "error:unexpected[0x%08X](chID=%lld)",
                     mox::kErrMemory, static_cast<long long>(chid));
            rc = mox::kErrMemory;
        }
        registry.ReleaseChannel(ch);
        return rc;
    }

private:
    template <size_t N>
    static void Widen(wchar_t (&dst)[N], const std::string& src)
    {
        CStdStrA narrow(src.c_str());
        CStdStrW wide;
        (void)FromUTF8W(&narrow, &wide);
        const size_t n = std::min(wide.size(), N - 1);
        std::wmemcpy(dst, wide.c_str(), n);
        std::wmemset(dst + n, L'\0', N - n);
    }
    static void Fill(_MY_CHANNEL_INFO& info, const _RESTORE_CHANNEL_INFO& e)
    {
        Widen(info.ip, e.stationip);
        Widen(info.ipv6, e.stationipv6);
        info.port = e.port;
        const size_t n = std::min(e.uniqid.size(), sizeof(info.uniqid) - 1);
        std::memcpy(info.uniqid, e.uniqid.data(), n);
        std::memset(info.uniqid + n, 0, sizeof(info.uniqid) - n);
        info.chid = e.prgmid;
        info.pchid = e.pprgmid;
        info.rchid = e.rprgmid;
    }
};

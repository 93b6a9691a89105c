// The broadcast start of a channel, both generations (CQRXChannel::StartCast,
// CZVPChannel::StartCast): a new caster, the option bits the start sets in the
// caller's record, the root-id query of a multi-bit-rate broadcast, the cast
// token, the channel's copy of the description and the entry password, then
// the caster's opening dialogue.
//
// Contract:
// - Runs on the caller's thread. The caller's record is changed (option
//   bits) before it is copied; its media-type list stays the caller's.
// - A description the channel cannot copy fails the start with the copy's
//   code (0xE0000002 for memory) before anything is sent: a broadcast never
//   starts with an empty description.
// - A failed start leaves the caster in the channel (the C interface deletes
//   the channel).
// - The entry password and the cast token are never logged.
//
// Ch is the channel template (TChannel<G>).
#pragma once

#include <cstdint>
#include <string>

#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/ChannelEvents.h"
#include "core/channel/TCasterTraits.h"
#include "core/services/CServiceValues.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "zorvqrx/zorvqrx_channel.h"

template <class Ch>
class TCastStart {
public:
    using G = typename Ch::Generation;
    using Ct = TCasterTraits<G>;
    using Config = TEngineConfig<G>;

    static MoxResult Start(Ch& ch, const wchar_t* host, const wchar_t* host6, uint16_t port, _CHANNEL_INFO* info,
                           const char* entrypwd, void* cbParam, ChannelEventCallback cb, const char* castToken)
    {
        if (MoxResult rc = ch.RefuseLight()) return rc;
        MSG_LOGA(MOX_LOG_INFO, Ch::Tr::kLogFile, kFunc, "start:ch=%lld", static_cast<long long>(ch.GetChannelID()));
        if (cbParam != nullptr) ch.SetCBParam(cbParam);
        if (cb != nullptr) ch.SetCallback(cb);
        ch.SetMultiCounter(0, 1);  // one description per source
        auto* caster = ch.ReplaceCaster();
        if (caster == nullptr) return End(mox::kErrMemory, "create caster");
        if (info == nullptr) return End(mox::kErrInvalidArgument, "invalid argument");

        const uint64_t asked = info->bropt;
        uint64_t bropt = asked;
        if constexpr (Ct::kMarksSourceHidden) bropt |= ZORVQRX_BROPT_SOURCE_HIDDEN;
        info->bropt = bropt;
        if ((asked & ZORVQRX_BROPT_MULTI_BITRATE) && ch.GetRootChannelID() == -1) {
            const MoxResult rc = ch.QueryRootChannelID(host, host6, port);
            if (rc != mox::kOk) return End(rc, "get root channel id");
        }
        if (Config::P2PMode() & p2pmode::kBrOpt2000) bropt |= ZORVQRX_BROPT_CHUNKED;
        // A null token keeps the one of an earlier start.
        if (castToken != nullptr) ch.Info().SetCastToken(castToken);
        if (!ch.Info().GetCastToken().empty()) bropt |= ZORVQRX_BROPT_EXTDATA;
        info->bropt = bropt;
        if (MoxResult rc = ch.Info().CopyChannelInfo(info)) return End(rc, "copy channel info");
        ch.Info().SetEntryPassword(entrypwd);  // null clears it

        const std::string h4 = Narrow(host), h6 = Narrow(host6);
        const MoxResult rc = caster->Open(h4.empty() ? nullptr : h4.c_str(), h6.empty() ? nullptr : h6.c_str(), port);
        return End(rc, rc == mox::kOk ? nullptr : "open caster");
    }

private:
    static constexpr const char* kFunc = "StartCast";

    // Logs the failure (what: null on success) and the end.
    static MoxResult End(MoxResult rc, const char* what)
    {
        if (what != nullptr) MSG_LOGA(MOX_LOG_EOPR, Ch::Tr::kLogFile, kFunc, "error[0x%08X]:%s", rc, what);
        MSG_LOGA(MOX_LOG_INFO, Ch::Tr::kLogFile, kFunc, "end[0x%08X]", rc);
        return rc;
    }
    static std::string Narrow(const wchar_t* text)
    {
        CStdStr<char> utf8;
        if (text != nullptr) (void)ToUTF8(text, &utf8);
        return std::string(utf8.c_str());
    }
};

// The channel information exports of one generation, written once: the
// status texts of parents and children, the broadcast description get and
// set calls, the viewer attribute, the sibling-quality channel list, the
// handle lookup by ids, the self check and the periodic announcement of
// every channel. QRX_ChannelInfo.cpp and mox/ZVP_ChannelInfo.cpp are thin C
// wrappers around it; func is the export's name for the log lines.
//
// M is the model of TChannelExports (TChannelExportsModel.h).
//
// Rules kept here:
// - every call that names a handle holds one registry reference while it
//   works (TChannelExports::Held), also while the channel list asks the
//   overlay manager, which talks to the server;
// - an unknown handle writes nothing: the text calls answer 0, the
//   description calls 0xE0000001, the attribute setters 0xE0000101;
// - a text out-parameter of n characters gets at most n - 1 characters of
//   text, zero-filled up to and including its n-th character; n = 0 (or a
//   null buffer) writes nothing;
// - the overlay manager is reached through TEngineServices<G>; without one
//   the channel list is empty and the walks add nothing for overlay channels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CStdStr.h"
#include "MoxResult.h"
#include "core/channel/CChannelInfoHolder.h"
#include "core/channel/CChannelListOrder.h"
#include "core/channel/CParamToInfo.h"
#include "core/channel/TChannelExports.h"
#include "core/channel/TChannelTraits.h"
#include "core/services/TEngineServices.h"
#include "core/wire/MsgLog.h"
#include "zorvqrx/zorvqrx_channel.h"
#include "zorvqrx/zorvqrx_command.h"

#define CHINFO_LOG(level, func, fmt, ...) MSG_LOGA(level, M::kLogFile, func, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class M>
class TChannelInfoExports {
public:
    // A registry reference for the length of one call, as the lifecycle exports hold it.
    using Held = typename TChannelExports<M>::Held;
    using G = typename M::Generation;
    // QRX keeps a 64-bit viewer attribute, ZVP a 16-bit one; the setters
    // take the low bits of their argument and log in the attribute's width.
    using Attr = typename TChannelTraits<G>::Attr;
    static constexpr bool kWideAttr = sizeof(Attr) == sizeof(uint64_t);
    static constexpr uint32_t kErrNoValidChannel = 0xE0000101;
    // The overlay manager's list options: the other qualities of a programme.
    static constexpr uint32_t kListQualities = 2;

    // ---- status texts (0 in every case) ----

    // "servers/sub-streams" of the parents' collection; nothing written
    // without one.
    static uint32_t GetParentHost(void* h, wchar_t* buf, uint32_t n)
    {
        Held ch(h);
        if (!ch) return mox::kOk;
        auto* parents = ch->GetParents();
        if (parents == nullptr) return mox::kOk;
        std::wstring text;
        parents->ListupParents(text);
        CopyOut(std::wstring_view(text), buf, n);
        return mox::kOk;
    }
    static uint32_t GetHoldingParent(void* h, wchar_t* buf, uint32_t n)
    {
        Held ch(h);
        if (ch) CopyOut(std::wstring_view(ch->GetHoldingParent()), buf, n);
        return mox::kOk;
    }
    static uint32_t GetNetworkStatus(void* h, wchar_t* buf, uint32_t n)
    {
        Held ch(h);
        if (!ch) return mox::kOk;
        CStdStrW text;
        ch->GetNetworkStatus(&text);
        CopyOut(std::wstring_view(text), buf, n);
        return mox::kOk;
    }
    // The children's status of every registered channel, then of every
    // overlay channel, as UTF-8; nothing written when it is all empty.
    static uint32_t GetChildsStatusA(char* buf, uint32_t n)
    {
        CStdStrW text;
        (void)M::Registry().GetChildsStatus(&text);
        if (auto* overlay = TEngineServices<G>::OverlayManager()) (void)overlay->GetChildsStatus(&text);
        if (text.empty()) return mox::kOk;
        CStdStrA narrow;
        (void)ToUTF8(text.c_str(), text.size(), &narrow);
        CopyOut(std::string_view(narrow), buf, n);
        return mox::kOk;
    }

    // ---- the broadcast description ----

    // The caller frees out with FreeChannelInfo.
    static uint32_t GetChannelInfo(void* h, _CHANNEL_INFO* out)
    {
        Held ch(h);
        if (!ch) return mox::kErrInvalidArgument;
        return ch->Info().GetChannelInfo(out);
    }
    // A new description while the channel runs; a broadcaster's uplink sends it.
    static uint32_t SetChannelInfo(void* h, _CHANNEL_INFO* info)
    {
        if (info == nullptr) return mox::kErrInvalidArgument;
        Held ch(h);
        if (!ch) return mox::kErrInvalidArgument;
        ch->SetChannelInfo(info);
        return mox::kOk;
    }
    static uint32_t SetChannelInfoWithParam(void* h, const _QRX_CHANNEL_PARAM* param)
    {
        if (param == nullptr) return mox::kErrInvalidArgument;
        _CHANNEL_INFO info;
        std::memset(&info, 0, sizeof(info));
        CParamToInfo::Fill(*param, &info);
        return SetChannelInfo(h, &info);
    }
    // The description of the sub-channels of one index of a multi-source broadcast.
    static uint32_t SetMultiChannelInfo(void* h, _CHANNEL_INFO* info, int index)
    {
        if (info == nullptr) return mox::kErrInvalidArgument;
        Held ch(h);
        if (!ch) return mox::kErrInvalidArgument;
        ch->SetMultiChannelInfo(info, index);
        return mox::kOk;
    }
    // Frees the caller's authentication data and zeroes the record; null ignored.
    static void FreeChannelInfo(_CHANNEL_INFO* info) { CChannelInfoHolder::FreeCallerRecord(info); }

    // ---- the viewer attribute ----

    static uint32_t SetViewerAttr(void* h, uint64_t bits, const char* func) { return ChangeAttr(h, bits, true, func); }
    static uint32_t ResetViewerAttr(void* h, uint64_t bits, const char* func)
    {
        return ChangeAttr(h, bits, false, func);
    }

    // ---- the channel list and the whole-engine calls ----

    // This channel and its siblings of other qualities (CChannelListOrder):
    // the number of entries, of which the first max (none for max < 1) are
    // written to out. When the server's list cannot be had, 0 and nothing
    // written (the failure is logged), as for a channel without a list: a
    // count is never negative, and a failure never reads as a list of this
    // channel alone.
    static int GetChannelList(void* h, _MY_CHANNEL_INFO* out, int max, const char* func)
    {
        Held ch(h);
        if (!ch) return 0;
        CHINFO_LOG(MOX_LOG_INFO, func, "start");
        const int count = BuildList(*ch.get(), out, max);
        CHINFO_LOG(MOX_LOG_INFO, func, "end[0x%08X]", static_cast<unsigned>(count));
        return count;
    }

    // The handle registered for the channel (null when none): by channel id,
    // checked against the root id when one is given, or the first channel of
    // a root id when the channel id is -1.
    static void* GetChannelHandle(int64_t chid, int64_t root)
    {
        auto& reg = M::Registry();
        if (chid == -1) return root == -1 ? nullptr : reg.FindContainerByRoot(root);
        void* cell = reg.GetChannelContainer(chid);
        if (cell == nullptr || root == -1) return cell;
        auto* ch = reg.GetChannel(cell);
        const bool same = ch != nullptr && ch->GetRootChannelID() == root;
        reg.ReleaseChannel(ch);
        return same ? cell : nullptr;
    }

    // The parents' bandwidth check, when the channel has parents.
    static uint32_t DoSelfCheck(void* h)
    {
        Held ch(h);
        if (ch) {
            if (auto* parents = ch->GetParents()) parents->DoSelfCheck();
        }
        return mox::kOk;
    }

    // Every registered channel, then every overlay channel, announces itself
    // to its server again (unforced: each channel's throttle applies).
    static uint32_t InformPeerInfo()
    {
        if constexpr (TChannelTraits<G>::kNotifyTakesFlag)
            M::Registry().Notify(false);
        else
            M::Registry().Notify();
        if (auto* overlay = TEngineServices<G>::OverlayManager()) overlay->Notify();
        return mox::kOk;
    }

private:
    template <class C>
    static void CopyOut(std::basic_string_view<C> text, C* buf, uint32_t n)
    {
        if (buf == nullptr || n == 0) return;
        const size_t k = std::min(text.size(), static_cast<size_t>(n) - 1);
        std::copy_n(text.data(), k, buf);
        std::fill(buf + k, buf + n, C{});
    }

    static uint32_t ChangeAttr(void* h, uint64_t bits, bool set, const char* func)
    {
        Held ch(h);
        if (!ch) {
            CHINFO_LOG(MOX_LOG_EOPR, func, "error:no valid channel");
            return kErrNoValidChannel;
        }
        const Attr mask = static_cast<Attr>(bits);
        const Attr old = ch->GetViewerAttr();
        const Attr now = set ? static_cast<Attr>(old | mask) : static_cast<Attr>(old & static_cast<Attr>(~mask));
        ch->SetViewerAttr(now);
        if constexpr (kWideAttr) {
            const auto o = static_cast<unsigned long long>(old);
            const auto m = static_cast<unsigned long long>(mask);
            const auto r = static_cast<unsigned long long>(now);
            if (set)
                CHINFO_LOG(MOX_LOG_INFO, func, "0x%016llX | 0x%016llX => 0x%016llX", o, m, r);
            else
                CHINFO_LOG(MOX_LOG_INFO, func, "0x%016llX & ~0x%016llX => 0x%016llX", o, m, r);
        } else {
            const auto o = static_cast<unsigned>(old);
            const auto m = static_cast<unsigned>(mask);
            const auto r = static_cast<unsigned>(now);
            if (set)
                CHINFO_LOG(MOX_LOG_INFO, func, "0x%08X | 0x%08X => 0x%08X", o, m, r);
            else
                CHINFO_LOG(MOX_LOG_INFO, func, "0x%08X & ~0x%08X => 0x%08X", o, m, r);
        }
        return mox::kOk;
    }

    // The channel's own summary among every registered channel's, the
    // siblings from the overlay manager, ordered; 0 without an overlay
    // manager, for a channel without a root id or one not registered; the
    // overlay manager's failure code when its query fails.
    static int BuildList(typename M::Channel& ch, _MY_CHANNEL_INFO* out, int max)
    {
        auto* overlay = TEngineServices<G>::OverlayManager();
        if (overlay == nullptr || ch.GetRootChannelID() == -1) return 0;
        std::vector<_MY_CHANNEL_INFO*> infos;
        M::Registry().GetMyChannelInfos(&infos, nullptr);
        const int64_t id = ch.GetChannelID();
        const auto own = std::find_if(infos.begin(), infos.end(), [id](const _MY_CHANNEL_INFO* r) { return r->chid == id; });
        int count = 0;
        if (own != infos.end()) {
            std::vector<_MY_CHANNEL_INFO> siblings;
            const MoxResult rc = overlay->GetList(**own, &siblings, kListQualities);
            if (rc != mox::kOk) {
                for (_MY_CHANNEL_INFO* rec : infos) std::free(rec);
                CHINFO_LOG(MOX_LOG_EOPR, "GetChannelList", "error[0x%08X]:channel list", rc);
                return 0;
            }
            std::vector<uint16_t> res;
            res.reserve(siblings.size());
            for (const _MY_CHANNEL_INFO& s : siblings) res.push_back(s.resV);
            const std::vector<int> order = CChannelListOrder::Order((*own)->resV, res);
            count = static_cast<int>(order.size());
            for (int i = 0; out != nullptr && i < max && i < count; ++i)
                out[i] = order[i] == CChannelListOrder::kSelf ? **own : siblings[static_cast<size_t>(order[i])];
        }
        for (_MY_CHANNEL_INFO* rec : infos) std::free(rec);
        return count;
    }
};

#undef CHINFO_LOG

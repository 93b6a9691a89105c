// The server's list of the channels related to one programme (its other
// qualities and their relays), asked on a connection of its own: one
// CHANNEL_LIST_REQ(_EX) carrying the parent id, the root id and the options
// word (1 relay channels, 2 qualities), one CHANNEL_LIST_RES(_EX) back. Each
// listed entry becomes a light channel that the caller owns.
//
// Contract:
// - Runs on the caller's thread; blocks at most for the socket's default
//   time-outs on each step, and with a stop flag ends within one 50 ms slice
//   of the flag being set. The socket is closed on every path.
// - 0 only after a list reply was read whole: a reply of any other type is
//   0xE0000005 with an empty list, so that no caller mistakes a refusal for
//   an empty list. A reader failure may leave the entries read before it.
// - The reply body is read through the codec's bounded readers; its length
//   is bounded by the header check.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CMoxSocket.h"
#include "CStdStr.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/channel/TLightChannelSink.h"
#include "core/overlay/TOverlayManagerTraits.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgValueArg.h"
#include "zorvqrx/zorvqrx_channel.h"

template <class G>
class TChannelListQuery {
public:
    using Tr = TOverlayManagerTraits<G>;
    using Channel = typename Tr::Channel;
    using List = std::vector<std::unique_ptr<Channel>>;

    static constexpr uint32_t kOptRelays = 1;
    static constexpr uint32_t kOptQualities = 2;
    static constexpr uint16_t kListRes = 0x62;
    static constexpr uint16_t kListResEx = 0x6D;

    // stopping (may be null): set, it ends a blocked connect, send or receive.
    [[nodiscard]] static MoxResult Fetch(const _MY_CHANNEL_INFO& rec, List* out, uint32_t options,
                                         const std::atomic<bool>* stopping = nullptr)
    {
        constexpr const char* fn = "GetList";
        if (out == nullptr) return mox::kErrInvalidArgument;
        MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "start");
        CMoxSocket sock(TEngineConfig<G>::Param(ESysParam::QRX_SUPPORT_IPV6) != 0);
        typename Tr::Codec codec(true);
        Channel ctx(false);
        const std::string ip4 = Narrow(rec.ip), ip6 = Narrow(rec.ipv6);
        ctx.SetChannelID(rec.chid);
        ctx.SetParentChannelID(rec.pchid);
        ctx.SetRootChannelID(rec.rchid);
        ctx.SetServer(ip4, ip6, rec.port);
        const wchar_t* host = rec.ip[0] != L'\0' ? rec.ip : rec.ipv6;
        const std::string where = rec.ip[0] != L'\0' ? ip4 : ip6;
        MsgU32Arg opt(options);
        TLightChannelSink<Channel> sink;
        _BIN msg{};
        _BIN body{};
        TMsgHeader<G> hdr{};
        void* param = const_cast<std::atomic<bool>*>(stopping);
        const MoxSockAbortCB cb = stopping != nullptr ? &Stopping : nullptr;
        MoxResult rc =
            host[0] == L'\0' ? mox::kErrInvalidArgument : sock.ConnectHostWithCB(host, rec.port, param, cb);
        if (rc != mox::kOk) {
            MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error[0x%08X]:connect(%s:%d)", rc, where.c_str(), rec.port);
        } else if ((rc = codec.Create(&ctx, Tr::kListReq, &msg, &opt)) != mox::kOk) {
            MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error[0x%08X]:create %s", rc, Tr::kListReqName);
        } else if ((rc = sock.SendDataWithCB(msg.data, static_cast<int>(msg.size), 0, param, cb)) != mox::kOk) {
            MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error[0x%08X]:send %s(%s:%d),len=%d", rc, Tr::kListReqName,
                     where.c_str(), rec.port, static_cast<int>(msg.size));
        } else if ((rc = sock.RecvDataWithCB(hdr.raw, static_cast<int>(sizeof hdr.raw), 0, param, cb)) != mox::kOk) {
            MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error[0x%08X]:receive header(%s:%d)", rc, where.c_str(),
                     rec.port);
        } else if ((rc = codec.CheckMsg(rec.chid, &hdr)) != mox::kOk) {
            MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error[0x%08X]:invalid msg", rc);
        } else if (hdr.Type() != kListRes && hdr.Type() != kListResEx) {
            rc = mox::kErrNoCodec;
            MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error:unexpected msg(0x%X,[0x%X/0x%X])", hdr.Type(), kListRes,
                     kListResEx);
        } else {
            const uint32_t len = hdr.BodyLength();
            if (len > 0 && (rc = static_cast<MoxResult>(BINAlloc(&body, len, 0))) != mox::kOk) {
                MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error[0x%08X]:memory allocation(len=%lu)", rc,
                         static_cast<unsigned long>(len));
            } else if (len > 0 && (rc = sock.RecvDataWithCB(body.data, static_cast<int>(len), 0, param, cb)) != mox::kOk) {
                MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error[0x%08X]:receive data(%s:%d),len=%lu", rc,
                         where.c_str(), rec.port, static_cast<unsigned long>(len));
            } else if ((rc = codec.Process(&ctx, hdr.Type(), body.data, body.size, &sink)) != mox::kOk) {
                MSG_LOGA(MOX_LOG_EOPR, Tr::kLogFile, fn, "error[0x%08X]:process msg(0x%X)", rc, hdr.Type());
            }
        }
        BINReset(&msg);
        BINReset(&body);
        sock.Close();
        for (auto& ch : sink.Take()) out->push_back(std::move(ch));
        MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, fn, "end[0x%08X]", rc);
        return rc;
    }

    static int Stopping(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? -1 : 0; }

    // Explicit UTF-8 both ways, whatever the process locale.
    static std::string Narrow(const wchar_t* text)
    {
        CStdStr<char> utf8;
        (void)ToUTF8(text, &utf8);
        return std::string(utf8.c_str());
    }
    static CStdStrW Wide(const std::string& text)
    {
        CStdStrA utf8(text.c_str());
        CStdStrW wide;
        (void)FromUTF8W(&utf8, &wide);
        return wide;
    }
};

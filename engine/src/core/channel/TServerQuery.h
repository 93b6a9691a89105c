// A channel's short exchanges with a server, both generations: the root-id
// query before a broadcast starts (CHANNEL_ID_REQ_EX / CHANNEL_ID_REQ) and the
// two position conversions of a viewer (CONV_REQ). Each is one request and
// one answer on the channel's server socket, connected afresh; the socket is
// closed again before the call returns, whatever the outcome.
//
// Contract:
// - Runs on the caller's thread. The caller makes no other exchange on the
//   channel's server socket meanwhile (the socket has no lock of its own).
// - The answer goes to the codec whatever its type, so that an ALERT reaches
//   the channel; the call succeeds only on the expected answer. An ALERT gives
//   the server's code (0xE0000000 for code 0), any other type 0xE0000005:
//   a reply that carries no answer is never reported as one.
// - With the abort callback (the video-time conversion while
//   QRX_SOCK_USE_CALLBACK is on) a stop of the channel ends a blocked
//   connect, send or receive within one 50 ms slice; otherwise each step is
//   bounded by the server socket's 15 s time-outs.
// - On failure the caller's out value is left as it was.
//
// Ch is the channel template (TChannel<G>); it gives the server socket, the
// codec, its ids, its abort callback cb_moxsock and the generation.
#pragma once

#include <cstdint>
#include <string>

#include "CMoxByteReader.h"
#include "CMoxSocket.h"
#include "CStdStr.h"
#include "CMoxValueChecker.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/channel/ChannelEvents.h"
#include "core/channel/TServerQueryTraits.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgValueArg.h"

// Log lines carry the channel's file name and the method they belong to.
#define QUERY_LOG(level, func, fmt, ...) MSG_LOGA(level, Ch::Tr::kLogFile, func, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class Ch>
class TServerQuery {
public:
    using G = typename Ch::Generation;
    using Tr = TServerQueryTraits<G>;
    using ConvData = typename Tr::ConvData;
    using Seq = typename G::Seq;
    using Config = TEngineConfig<G>;

    static constexpr uint16_t kAlert = 0x06;
    static constexpr uint16_t kRootIdRes = 0x3E;
    static constexpr uint16_t kRootIdResEx = 0x47;
    static constexpr uint16_t kConvReq = 0x81;
    static constexpr uint16_t kConvRes = 0x82;

    // Asks the server at the preferred one of host / host6 for a new root id;
    // on success the channel's root id holds the answer.
    static MoxResult RootId(Ch& ch, const wchar_t* host, const wchar_t* host6, uint16_t port)
    {
        constexpr const char* func = "QueryRootChannelID";
        const bool has4 = CMoxValueChecker::String(host), has6 = CMoxValueChecker::String(host6);
        if ((!has4 && !has6) || !CMoxValueChecker::Port(port)) {
            QUERY_LOG(MOX_LOG_EOPR, func, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        QUERY_LOG(MOX_LOG_INFO, func, "start([%s(%s)]:%d,rch=%lld)", Narrow(host).c_str(), Narrow(host6).c_str(), port,
                  static_cast<long long>(ch.GetRootChannelID()));
        const CStdStrW picked = Tr::PickIP(host, host6);
        MsgU32Arg options(0);
        const Request req{func, Tr::kRootIdReq, Tr::kRootIdReqName, &options, nullptr, false};
        const MoxResult rc =
            Exchange(ch, req, picked.c_str(), port, [](uint16_t t) { return t == kRootIdRes || t == kRootIdResEx; });
        QUERY_LOG(MOX_LOG_INFO, func, "end[0x%08X]:rch=%lld", rc, static_cast<long long>(ch.GetRootChannelID()));
        return rc;
    }

    // A video time (100 ns) to a unit sequence number. Takes the abort
    // callback while QRX_SOCK_USE_CALLBACK is on.
    static MoxResult ConvertVideoTime(Ch& ch, const wchar_t* host, uint16_t port, int64_t time, Seq* out)
    {
        ConvData conv(ConvData::kVideoTime, time);
        const bool mayAbort = Config::Param(ESysParam::QRX_SOCK_USE_CALLBACK) != 0;
        return Convert(ch, "ConvertVideoTimeToSeq", host, port, conv, mayAbort, out);
    }
    // A video sequence number to a unit sequence number (plain socket calls).
    static MoxResult ConvertVideoSeq(Ch& ch, const wchar_t* host, uint16_t port, Seq videoSeq, Seq* out)
    {
        ConvData conv(ConvData::kVideoSeq, static_cast<int64_t>(videoSeq));
        return Convert(ch, "ConvertVideoSeqToSeq", host, port, conv, false, out);
    }

private:
    struct Request {
        const char* func;  // the channel method the log lines name
        uint16_t type;
        const char* name;  // the request's name in the log lines
        CMsgArg* writeArg;
        CMsgArg* readArg;
        bool mayAbort;  // the socket calls take the channel's abort callback
    };

    static MoxResult Convert(Ch& ch, const char* func, const wchar_t* host, uint16_t port, ConvData& conv,
                             bool mayAbort, Seq* out)
    {
        if (!CMoxValueChecker::String(host) || !CMoxValueChecker::Port(port)) {
            QUERY_LOG(MOX_LOG_EOPR, func, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        QUERY_LOG(MOX_LOG_INFO, func, "start(%s:%d)", Narrow(host).c_str(), port);
        const Request req{func, kConvReq, Tr::kConvReqName, &conv, &conv, mayAbort};
        const MoxResult rc = Exchange(ch, req, host, port, [](uint16_t t) { return t == kConvRes; });
        if (rc == mox::kOk) {
            QUERY_LOG(MOX_LOG_INFO, func, "conv[0x%08X]:%lld===>%lld", conv.kind, static_cast<long long>(conv.value),
                      static_cast<long long>(conv.result));
            if (out != nullptr) *out = conv.ResultSeq();
        }
        QUERY_LOG(MOX_LOG_INFO, func, "end[0x%08X]", rc);
        return rc;
    }

    // Connect, send, receive the answer, hand it to the codec; the socket is
    // closed on every path.
    template <class IsAnswer>
    static MoxResult Exchange(Ch& ch, const Request& req, const wchar_t* host, uint16_t port, IsAnswer isAnswer)
    {
        CMoxSocket* sock = ch.ServerSocket();
        auto* codec = ch.MsgCodec();
        if (sock == nullptr || codec == nullptr) {  // a light channel
            QUERY_LOG(MOX_LOG_EOPR, req.func, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        const std::string where = Narrow(host);
        void* param = req.mayAbort ? &ch : nullptr;
        const MoxSockAbortCB cb = req.mayAbort ? &Ch::cb_moxsock : nullptr;
        _BIN msg{};
        _BIN body{};
        TMsgHeader<G> hdr{};
        sock->Close();
        Ch::SetSockTimeout(sock, 0);  // the server exchange's 15 s, whatever used the socket before
        MoxResult rc;
        if (host == nullptr || host[0] == L'\0') {
            rc = mox::kErrInvalidArgument;  // no address of a usable family
        } else {
            rc = req.mayAbort ? sock->ConnectHostWithCB(host, port, param, cb) : sock->ConnectHost(host, port);
        }
        if (rc != mox::kOk) {
            QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:connect(%s:%d)", rc, where.c_str(), port);
        } else if ((rc = codec->Create(&ch, req.type, &msg, req.writeArg)) != mox::kOk) {
            QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:create %s", rc, req.name);
        } else if ((rc = sock->SendDataWithCB(msg.data, static_cast<int>(msg.size), 0, param, cb)) != mox::kOk) {
            QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:send %s(%s:%d),len=%d", rc, req.name, where.c_str(), port,
                      static_cast<int>(msg.size));
        } else if ((rc = sock->RecvDataWithCB(hdr.raw, static_cast<int>(sizeof hdr.raw), 0, param, cb)) != mox::kOk) {
            QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:receive header(%s:%d)", rc, where.c_str(), port);
        } else if ((rc = codec->CheckMsg(ch.GetChannelID(), &hdr)) != mox::kOk) {
            QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:invalid msg", rc);
        } else {
            const uint32_t len = hdr.BodyLength();
            if (len > 0 && (rc = static_cast<MoxResult>(BINAlloc(&body, len, 0))) != mox::kOk) {
                QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:memory allocation(len=%lu)", rc,
                          static_cast<unsigned long>(len));
            } else if (len > 0 &&
                       (rc = sock->RecvDataWithCB(body.data, static_cast<int>(len), 0, param, cb)) != mox::kOk) {
                QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:receive data(%s:%d),len=%lu", rc, where.c_str(), port,
                          static_cast<unsigned long>(len));
            } else {
                rc = Answer(ch, *codec, req, hdr.Type(), body, isAnswer);
            }
        }
        BINReset(&msg);
        BINReset(&body);
        sock->Close();
        return rc;
    }

    // Runs the reader of the received type, then judges whether it answered.
    template <class Codec, class IsAnswer>
    static MoxResult Answer(Ch& ch, Codec& codec, const Request& req, uint16_t type, const _BIN& body,
                            IsAnswer isAnswer)
    {
        MoxResult rc = codec.Process(&ch, type, body.data, body.size, req.readArg);
        if (rc != mox::kOk) {
            QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:process msg(0x%X)", rc, type);
            return rc;
        }
        if (isAnswer(type)) return mox::kOk;
        if (type == kAlert) {
            CMoxByteReader r(body.data, body.size);  // the reader took it: at least 4 bytes
            const uint32_t code = r.GetU32();
            rc = code != 0 ? code : channel::kErrRefused;
            QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:alert from server", rc);
        } else {
            rc = mox::kErrNoCodec;
            QUERY_LOG(MOX_LOG_EOPR, req.func, "error[0x%08X]:unexpected msg(0x%X)", rc, type);
        }
        return rc;
    }

    static std::string Narrow(const wchar_t* text)
    {
        CStdStr<char> utf8;
        if (text != nullptr) (void)ToUTF8(text, &utf8);
        return std::string(utf8.c_str());
    }
};

#undef QUERY_LOG

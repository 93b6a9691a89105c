// The ISP and address query of both generations (FetchISPInfo,
// ZVP_FetchISPInfo): one IP_INFO_REQ to the redirection server, whose
// IP_INFO_RES the codec reads into the network capacity (the ISP name and
// index, and on the QRX side the external addresses). Once the capacity holds
// an ISP index the query makes no traffic until a network-mode change clears
// the index again.
//
// Contract: runs on the caller's thread with its own socket and codec, each
// step bounded by the socket's time-outs and, when given, ended early by an
// abort callback (a stopping task) asked every 50 ms; the reply's announced
// length is refused above kMaxReply before anything is allocated. The result
// code only reaches the log (and the tests): the exports return 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CMoxSocket.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/services/CServerBody.h"
#include "core/services/TNetProbeTarget.h"
#include "core/services/TNetProbeTraits.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgValueArg.h"

#define ISP_LOG(level, fmt, ...) MSG_LOGA(level, Tr::kLogFile, Tr::kIspFunc, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TIspQuery {
public:
    using Tr = TNetProbeTraits<G>;
    using Capacity = typename Tr::NetCapacity;
    using Header = TMsgHeader<G>;

    static constexpr uint16_t kIpInfoReq = 0x3F;
    static constexpr uint16_t kIpInfoRes = 0x40;
    // The largest reply body read (an ISP name and two address texts).
    static constexpr uint32_t kMaxReply = 4096;

    // The export (without abort) and the task's query: host null asks the
    // redirection host.
    static void Fetch(const wchar_t* host, bool skipISP, MoxSockAbortCB abort = nullptr, void* abortParam = nullptr)
    {
        (void)Run(NetProbeTarget::FromConfig<G>(host), skipISP, Capacity::Instance(), abort, abortParam);
    }

    static MoxResult Run(const NetProbeTarget& target, bool skipISP, Capacity& capacity,
                         MoxSockAbortCB abort = nullptr, void* abortParam = nullptr)
    {
        if (capacity.GetISPIndex() != 0) {
            if (target.netMode == 0)
                ISP_LOG(MOX_LOG_INFO, "wired connection: don't have to check again");
            else
                ISP_LOG(MOX_LOG_INFO, "network mode[%d]: don't have to check again", target.netMode);
            return mox::kOk;
        }
        ISP_LOG(MOX_LOG_INFO, "start(netMode=%d)", target.netMode);
        typename Tr::Codec codec(true);
        CMoxSocket sock(target.ipv6);
        _BIN msg{};
        MsgU32Arg options(skipISP ? Tr::kIspOptionsSkipIsp : Tr::kIspOptions);
        MoxResult rc = codec.Create(nullptr, kIpInfoReq, &msg, &options);
        if (rc != mox::kOk) {
            ISP_LOG(MOX_LOG_EOPR, "error[0x%08X]:create %s", rc, Tr::kIpInfoReqName);
        } else {
            rc = Exchange(target, codec, sock, msg, capacity, abort, abortParam);
        }
        BINReset(&msg);
        sock.Close();
        ISP_LOG(MOX_LOG_INFO, "end");
        return rc;
    }

private:
    static MoxResult Exchange(const NetProbeTarget& target, typename Tr::Codec& codec, CMoxSocket& sock,
                              const _BIN& msg, Capacity& capacity, MoxSockAbortCB abort, void* abortParam)
    {
        const std::string where = target.HostText();
        const char* host = where.c_str();
        const int port = target.port;
        MoxResult rc = sock.ConnectHostWithCB(target.host.c_str(), target.port, abortParam, abort);
        if (rc != mox::kOk) {
            ISP_LOG(MOX_LOG_EOPR, "error[0x%08X]:connect host(%s:%d)", rc, host, port);
            return rc;
        }
        if ((rc = sock.SendDataWithCB(msg.data, static_cast<int>(msg.size), 0, abortParam, abort)) != mox::kOk) {
            ISP_LOG(MOX_LOG_EOPR, "error[0x%08X]:send %s(%s:%d),len=%d", rc, Tr::kIpInfoReqName, host, port,
                    static_cast<int>(msg.size));
            return rc;
        }
        Header hdr{};
        rc = sock.RecvDataWithCB(hdr.raw, static_cast<int>(sizeof hdr.raw), 0, abortParam, abort);
        if (rc != mox::kOk) {
            ISP_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive header(%s:%d)", rc, host, port);
            return rc;
        }
        if (hdr.Type() != kIpInfoRes) {
            ISP_LOG(MOX_LOG_EOPR, "error[0x%08X]:unexpected message type(0x%X,0x%X)", mox::kErrNoCodec, kIpInfoRes,
                    hdr.Type());
            return mox::kErrNoCodec;
        }
        const uint32_t len = hdr.BodyLength();
        std::unique_ptr<unsigned char[]> body;
        const CServerBody::Where at{Tr::kLogFile, Tr::kIspFunc, host, port};
        if ((rc = CServerBody::Receive(sock, len, kMaxReply, at, &body, abort, abortParam)) != mox::kOk) return rc;
        if ((rc = codec.Process(nullptr, kIpInfoRes, body.get(), len, &capacity)) != mox::kOk)
            ISP_LOG(MOX_LOG_EOPR, "error[0x%08X]:process msg(%x)", rc, kIpInfoRes);
        return rc;
    }
};

#undef ISP_LOG

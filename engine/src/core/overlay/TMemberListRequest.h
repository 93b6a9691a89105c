// One member-list request of the candidate pool: a one-shot connection to a
// candidate that asks for its member list (QRX_MEMBER_LIST_REQ_EX /
// ZVP_MEMBER_LIST_REQ) and offers every listed viewer to the pool as a
// candidate (the MEMBER_LIST_RES(_EX) readers call AddCandidates).
//
// Each request has its own codec, so request threads never share the
// codec's scratch state. Every connect, send and receive is polled with the
// pool's socket-abort callback (and bounded by 3000 ms), so a stopping pool
// ends a request within a few tens of milliseconds. The reply's length is
// refused by the header check above the codec's body limit before anything is
// allocated.
//
// The pool runs Run on a thread of its own (TMemberListThreads) and keeps the
// pool alive until that thread is joined; HandleReply is the same reply
// handling without a socket (fuzzing, tests).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "CMoxSocket.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/overlay/TPeer.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMemberChannel.h"
#include "core/wire/TMsgChannel.h"
#include "core/wire/TMsgCodec.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgOwner.h"
#include "core/wire/TPeerCandidatesOps.h"

template <class G>
struct TMemberListRequestNames;
template <>
struct TMemberListRequestNames<QRXGeneration> {
    static constexpr const char* kLogFile = "CQRXPeerCandidates";
    static constexpr const char* kProc = "_qrx_get_member_list_proc";
    static constexpr uint16_t kRequest = 0x6A;  // QRX_MEMBER_LIST_REQ_EX
    static constexpr const char* kCreateFailed = "error[0x%08X]:create QRX_MEMBER_LIST_REQ";
    static constexpr const char* kSendFailed = "error[0x%08X]:send QRX_MEMBER_LIST_REQ(%s),len=%d";
};
template <>
struct TMemberListRequestNames<ZVPGeneration> {
    static constexpr const char* kLogFile = "CZVPPeerCandidates";
    static constexpr const char* kProc = "_zvp_get_member_list_proc";
    static constexpr uint16_t kRequest = 0x5F;  // ZVP_MEMBER_LIST_REQ
    static constexpr const char* kCreateFailed = "error[0x%08X]:create ZVP_MEMBER_LIST_REQ";
    static constexpr const char* kSendFailed = "error[0x%08X]:send ZVP_MEMBER_LIST_REQ(%s),len=%d";
};

namespace memberreq {
constexpr uint16_t kListRes = 0x60;
constexpr uint16_t kListResEx = 0x6B;
constexpr uint32_t kSockTimeoutMs = 3000;
constexpr uint32_t kSockWaitMs = 500;
}  // namespace memberreq

#define MLREQ_LOG(level, fmt, ...) MSG_LOGA(level, Names::kLogFile, Names::kProc, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TMemberListRequest {
public:
    using Names = TMemberListRequestNames<G>;
    using Header = TMsgHeader<G>;
    using AbortCallback = int (*)(void*);

    // peer: the candidate asked (copied). pool: the owner of the reply (its
    // channel names the header's channel id and version byte; a stopped pool
    // is not asked) and where the listed peers go. ownId: this node's peer id,
    // which the request carries. abort(abortArg) != 0 ends every socket wait.
    TMemberListRequest(const MsgPeerRecord& peer, TMsgOwner<G>& owner, TPeerCandidatesOps<G>& pool, int64_t ownId,
                       AbortCallback abort, void* abortArg)
        : peer_(peer), context_(owner, ownId), pool_(pool), abort_(abort), abortArg_(abortArg), codec_(true)
    {
        CMoxSocket& s = peer_.GetSocket();
        s.m_nSendTimeout = memberreq::kSockTimeoutMs;
        s.m_nRecvTimeout = memberreq::kSockTimeoutMs;
        s.m_nConnTimeout = memberreq::kSockTimeoutMs;
        s.m_nWaitTimeout = memberreq::kSockWaitMs;
    }
    ~TMemberListRequest()
    {
        BINReset(&req_);
        BINReset(&body_);
    }
    TMemberListRequest(const TMemberListRequest&) = delete;
    TMemberListRequest& operator=(const TMemberListRequest&) = delete;

    // The whole request: 0 when the reply was taken or carried nothing to
    // take, else the failing step's code. Nothing is asked (result 0) when the
    // channel is missing or stopped or the pool has stopped.
    MoxResult Run()
    {
        TMsgChannel<G>* ch = context_.GetMsgChannel();
        if (ch == nullptr || ch->IsAlreadyStopped() || pool_.IsAlreadyStopped()) return mox::kOk;
        const std::string desc = peer_.GetString();
        MLREQ_LOG(MOX_LOG_INFO, "start:%s", desc.c_str());
        const MoxResult rc = Exchange(desc);
        peer_.GetSocket().Close();
        BINReset(&req_);
        BINReset(&body_);
        MLREQ_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // A reply as received, without a socket: the header checks of Run, then
    // the body (bodyLen must be the header's length) into the readers.
    MoxResult HandleReply(const unsigned char* header, const unsigned char* body, uint32_t bodyLen)
    {
        Header h{};
        std::memcpy(h.raw, header, G::kHeaderSize);
        bool wantBody = false;
        MoxResult rc = CheckReplyHeader(h, wantBody);
        if (rc != mox::kOk || !wantBody) return rc;
        if (h.BodyLength() != bodyLen) return mox::kErrBadLength;
        return ProcessReply(h.Type(), body, bodyLen);
    }

private:
    // The context of the request writer: the pool's channel and this node's
    // peer id, which the request carries.
    class Context : public TMsgOwner<G>, public TMemberChannel<G> {
    public:
        Context(TMsgOwner<G>& owner, int64_t ownId) : owner_(owner), ownId_(ownId) {}
        TMsgChannel<G>* GetMsgChannel() override { return owner_.GetMsgChannel(); }
        bool IsAlreadyStopped() override { return owner_.IsAlreadyStopped(); }
        int64_t GetPeerId() override { return ownId_; }
        void UpdateMember(const TMemberRecord<G>&, TPeerLinkOps<G>*) override {}

    private:
        TMsgOwner<G>& owner_;
        const int64_t ownId_;
    };

    MoxResult Exchange(const std::string& desc)
    {
        MoxResult rc = codec_.Create(&context_, Names::kRequest, &req_, nullptr);
        if (rc != mox::kOk) {
            MLREQ_LOG(MOX_LOG_EOPR, Names::kCreateFailed, rc);
            return rc;
        }
        CMoxSocket& s = peer_.GetSocket();
        const std::string ip = peer_.GetIP();
        const std::wstring wip(ip.begin(), ip.end());
        rc = s.ConnectHostWithCB(wip.c_str(), peer_.GetPort(), abortArg_, abort_);
        if (rc != mox::kOk) {
            MLREQ_LOG(MOX_LOG_EOPR, "error[0x%08X]:connect(%s)", rc, desc.c_str());
            return rc;
        }
        rc = s.SendDataWithCB(req_.data, static_cast<int>(req_.size), 0, abortArg_, abort_);
        if (rc != mox::kOk) {
            MLREQ_LOG(MOX_LOG_EOPR, Names::kSendFailed, rc, desc.c_str(), static_cast<int>(req_.size));
            return rc;
        }
        Header h{};
        rc = s.RecvDataWithCB(h.raw, static_cast<int>(G::kHeaderSize), 0, abortArg_, abort_);
        if (rc != mox::kOk) {
            MLREQ_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive header(%s)", rc, desc.c_str());
            return rc;
        }
        bool wantBody = false;
        rc = CheckReplyHeader(h, wantBody);
        if (rc != mox::kOk || !wantBody) return rc;
        const uint32_t len = h.BodyLength();
        if (BINAlloc(&body_, len, 0) != 0) {
            MLREQ_LOG(MOX_LOG_EOPR, "error[0x%08X]:memory allocation(len=%u)", mox::kErrMemory, len);
            return mox::kErrMemory;
        }
        rc = s.RecvDataWithCB(body_.data, static_cast<int>(len), 0, abortArg_, abort_);
        if (rc != mox::kOk) {
            MLREQ_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive data(%s),len=%u", rc, desc.c_str(), len);
            return rc;
        }
        return ProcessReply(h.Type(), body_.data, len);
    }

    // 0 with wantBody set: a member list with a body follows. 0 without: a
    // reply of another type or without body, which ends the request. A code:
    // the header was refused (version, channel, a length above the limit).
    MoxResult CheckReplyHeader(const Header& h, bool& wantBody)
    {
        wantBody = false;
        TMsgChannel<G>* ch = context_.GetMsgChannel();
        const long long chid = ch ? static_cast<long long>(ch->GetChannelID()) : -1;
        const MoxResult rc = codec_.CheckMsgEx(chid, &h, ch ? ch->GetVersionByte() : G::kVersion);
        if (rc != mox::kOk) {
            MLREQ_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid message(ch=%lld)", rc, chid);
            return rc;
        }
        const uint16_t type = h.Type();
        if (type != memberreq::kListRes && type != memberreq::kListResEx) {
            MLREQ_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X,[0x%X/0x%X])", type, memberreq::kListRes,
                      memberreq::kListResEx);
            return mox::kOk;
        }
        if (h.BodyLength() == 0) {
            MLREQ_LOG(MOX_LOG_EOPR, "error:no body");
            return mox::kOk;
        }
        wantBody = true;
        return mox::kOk;
    }

    MoxResult ProcessReply(uint16_t type, const unsigned char* body, uint32_t len)
    {
        auto* owner = static_cast<TMsgOwner<G>*>(&context_);
        const MoxResult rc = codec_.Process(owner, type, body, len, &pool_);
        if (rc != mox::kOk) MLREQ_LOG(MOX_LOG_EOPR, "error[0x%08X]:processing msg(0x%X)", rc, type);
        return rc;
    }

    TPeer<G> peer_;
    Context context_;
    TPeerCandidatesOps<G>& pool_;
    AbortCallback abort_;
    void* abortArg_;
    TMsgCodec<G> codec_;
    _BIN req_{};
    _BIN body_{};
};

#undef MLREQ_LOG

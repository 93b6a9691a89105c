// The codec object of both generations (CQRXMsg, CZVPMsg): header checks,
// Create and Process dispatch, and the frame that every message writer and
// reader runs in. One object belongs to one owner; the owner does the socket
// work and hands received bodies to Process.
//
// Writers build their body in the object's scratch buffer, under the codec
// lock, through a bounded cursor as large as the body limit, so that nothing
// that a peer could not accept is ever sent. Readers never see the scratch
// buffer: they parse the received body through their own bounded cursor, so a
// receive path never writes into what writers share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "CMoxCritSec.h"
#include "CMoxValueChecker.h"
#include "core/wire/CMsgArg.h"
#include "core/wire/CMsgTypeTable.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannel.h"
#include "core/wire/TMsgDispatch.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgOwner.h"

template <class G>
class TMsgCodec {
public:
    using Header = TMsgHeader<G>;
    using Owner = TMsgOwner<G>;
    using Limits = TGenLimits<G>;

    explicit TMsgCodec(bool small)
        : small_(small),
          scratchSize_(small ? Limits::kSmallScratch : Limits::kLargeScratch),
          scratch_(new (std::nothrow) unsigned char[scratchSize_]),
          lock_(new CMoxCritSec())
    {
    }
    ~TMsgCodec() = default;
    TMsgCodec(const TMsgCodec&) = delete;
    TMsgCodec& operator=(const TMsgCodec&) = delete;

    bool IsSmall() const { return small_; }
    // The largest body length that the header checks accept.
    uint32_t GetBodyLimit() const { return small_ ? Limits::kSmallBodyLimit : Limits::kLargeBodyLimit; }

    // Builds a message of `type` from the owner's state. With a header: fills
    // it and puts the body alone into bin; without: header and body together.
    MoxResult Create(Owner* ctx, unsigned short type, Header* hdr, _BIN* bin, CMsgArg* arg)
    {
        const TMsgSlot<G>* s = TMsgDispatch<G>::Find(type);
        if (s != nullptr && s->media) return mox::kOk;  // framed by the senders
        if (s == nullptr || s->write == nullptr) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "Create", "error:unexpected msg(0x%X)", type);
            return mox::kErrNoCodec;
        }
        return RunWriter(*s, ctx, hdr, bin, arg);
    }
    MoxResult Create(Owner* ctx, unsigned short type, _BIN* bin, CMsgArg* arg)
    {
        return Create(ctx, type, nullptr, bin, arg);
    }

    // Applies a received body of `type` to the owner.
    MoxResult Process(Owner* ctx, unsigned short type, const unsigned char* body, unsigned int len, CMsgArg* arg)
    {
        const TMsgSlot<G>* s = TMsgDispatch<G>::Find(type);
        if (s == nullptr || s->read == nullptr) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "Process", "error:unexpected msg(0x%X)", type);
            return mox::kErrNoCodec;
        }
        return RunReader(*s, ctx, body, len, arg);
    }
    MoxResult Process(Owner* ctx, unsigned short type, const _BIN* body, CMsgArg* arg)
    {
        if (!CMoxValueChecker::Pointer(const_cast<_BIN*>(body))) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "Process", "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        return Process(ctx, type, body->data, body->size, arg);
    }

    // Header check: version 0x40 (ZVP 0x39), type 1..0x109, channel id (when
    // both sides name one), body length within this object's limit.
    MoxResult CheckMsg(long long chid, const Header* hdr) const { return CheckMsgEx(chid, hdr, G::kVersion); }
    MoxResult CheckMsgEx(long long chid, const Header* hdr, unsigned char version) const
    {
        if (!CMoxValueChecker::Pointer(const_cast<Header*>(hdr))) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "CheckMsg", "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        char dump[G::kHeaderSize * 3 + 1];
        if (g_pLog->isEnabled(MOX_LOG_DBGX)) MSG_LOGA(MOX_LOG_DBGX, G::kMsgLogFile, "CheckMsg", "header=%s", Dump(hdr, dump));
        if (hdr->Version() != version) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "CheckMsg", "error:unsupportable version(0x%X,0x%X),header=%s",
                     version, hdr->Version(), Dump(hdr, dump));
            return mox::kErrUnsupportedVersion;
        }
        const uint16_t type = hdr->Type();
        if (type == 0 || type >= CMsgTypeTable::kCodeLimit) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "CheckMsg", "error:unexpected msg(0x%04X),header=%s", type,
                     Dump(hdr, dump));
            return mox::kErrHeaderRefused;
        }
        // ZVP: four 0xFF bytes are "none", which sign extension makes -1 as in QRX.
        const long long hchid = hdr->ChId64();
        if (chid != -1 && hchid != -1 && hchid != chid) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "CheckMsg", "error:unmatched channel ID(%lld,%lld),header=%s", hchid,
                     chid, Dump(hdr, dump));
            return mox::kErrHeaderRefused;
        }
        const uint32_t len = hdr->BodyLength();
        if (len > GetBodyLimit()) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, "CheckMsg", "error:unusual payload length(%u),header=%s", len,
                     Dump(hdr, dump));
            return mox::kErrHeaderRefused;
        }
        return mox::kOk;
    }

    // Header fields in host order (0 for a null header).
    static unsigned char GetDepth(const Header* hdr) { return hdr ? hdr->Depth() : 0; }
    static unsigned short GetMsgType(const Header* hdr) { return hdr ? hdr->Type() : 0; }
    static typename G::ChId GetChID(const Header* hdr) { return hdr ? hdr->ChId() : 0; }
    static unsigned int GetBodyLength(const Header* hdr) { return hdr ? hdr->BodyLength() : 0; }

    // The names of the writer and reader that Create and Process run for a
    // code, or null when they refuse it (0x36/0x37: no writer, framed by senders).
    static const char* WriterName(unsigned short type)
    {
        const TMsgSlot<G>* s = TMsgDispatch<G>::Find(type);
        return (s && s->write) ? s->writerName : nullptr;
    }
    static const char* ReaderName(unsigned short type)
    {
        const TMsgSlot<G>* s = TMsgDispatch<G>::Find(type);
        return (s && s->read) ? s->readerName : nullptr;
    }

private:
    static const char* Dump(const Header* hdr, char* out)
    {
        for (size_t i = 0; i < G::kHeaderSize; ++i)
            std::snprintf(out + i * 3, 4, i + 1 < G::kHeaderSize ? "%02X:" : "%02X", hdr->raw[i]);
        return out;
    }
    static int TraceLevel(const MsgTypeInfo& info)
    {
        if (info.flags & MSG_FLAG_TRACE_NONE) return 0;
        return (info.flags & MSG_FLAG_TRACE_DEBUG) ? MOX_LOG_DBGX : MOX_LOG_INFO;
    }
    // The channel first (it logs "already stopped"), then a peer link or
    // collection that owns the message.
    static bool OwnerStopped(Owner* ctx)
    {
        if (ctx == nullptr) return false;
        TMsgChannel<G>* ch = ctx->GetMsgChannel();
        if (ch != nullptr && ch->IsAlreadyStopped()) return true;
        return static_cast<Owner*>(ch) != ctx && ctx->IsAlreadyStopped();
    }
    static bool CheckPointers(const char* name, bool ok)
    {
        if (!ok) MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, name, "error:invalid argument");
        return ok;
    }

    MoxResult RunWriter(const TMsgSlot<G>& s, Owner* ctx, Header* hdr, _BIN* bin, CMsgArg* arg)
    {
        const char* name = s.writerName;
        const bool exempt = (s.info->flags & MSG_FLAG_W_EXEMPT) != 0;
        const bool needCtx = !exempt || (s.writeNeeds & MSG_NEEDS_CTX);
        if (!CheckPointers(name, CMoxValueChecker::Pointer(bin) && (!needCtx || CMoxValueChecker::Pointer(ctx)) &&
                                     (!(s.writeNeeds & MSG_NEEDS_ARG) || CMoxValueChecker::Pointer(arg))))
            return mox::kErrInvalidArgument;
        const int trace = TraceLevel(*s.info);
        if (trace) MSG_LOGA(trace, G::kMsgLogFile, name, "start");
        MoxResult rc;
        {
            CMoxAutoLock lock(*lock_);
            if (!exempt && OwnerStopped(ctx)) {
                MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, name, "error:maybe already stopped");
                rc = mox::kErrAlreadyStopped;
            } else if (!scratch_) {
                MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, name, "error:no scratch buffer");
                rc = mox::kErrMemory;
            } else {
                CMoxByteWriter body(scratch_.get() + G::kHeaderSize, scratchSize_ - G::kHeaderSize);
                TMsgWriteCall<G> call{ctx, arg, body, 0, name, std::nullopt};
                rc = s.write(call);
                if (rc == mox::kOk && !body.ok()) {
                    MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, name, "error:body too long(limit=%zu)",
                             scratchSize_ - G::kHeaderSize);
                    rc = mox::kErrBadLength;
                }
                if (rc == mox::kOk) rc = Emit(call, static_cast<uint16_t>(s.info->code), hdr, bin);
            }
        }
        if (trace) MSG_LOGA(trace, G::kMsgLogFile, name, "end[0x%08X]", rc);
        return rc;
    }

    // Header and output of a built body; the body lies behind the header's
    // room in the scratch buffer, so the message leaves in one copy.
    MoxResult Emit(const TMsgWriteCall<G>& call, uint16_t type, Header* hdr, _BIN* bin)
    {
        TMsgChannel<G>* ch = call.ctx ? call.ctx->GetMsgChannel() : nullptr;
        const uint8_t version = ch ? ch->GetVersionByte() : G::kVersion;
        const int64_t chid = call.chid ? *call.chid : (ch ? ch->GetChannelID() : -1);
        const uint32_t n = static_cast<uint32_t>(call.body.size());
        Header h;
        h.Fill(version, call.depth, type, chid, n);
        int b;
        uint32_t want;
        if (hdr != nullptr) {
            *hdr = h;
            want = n;
            b = BINSet(bin, scratch_.get() + G::kHeaderSize, n);
        } else {
            std::memcpy(scratch_.get(), h.raw, G::kHeaderSize);
            want = static_cast<uint32_t>(G::kHeaderSize) + n;
            b = BINSet(bin, scratch_.get(), want);
        }
        if (b != 0) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error[0x%08X]:memory allocation(len=%u)",
                     static_cast<MoxResult>(b), want);
            return static_cast<MoxResult>(b);
        }
        return mox::kOk;
    }

    MoxResult RunReader(const TMsgSlot<G>& s, Owner* ctx, const unsigned char* body, unsigned int len, CMsgArg* arg)
    {
        const char* name = s.readerName;
        const bool noStop = (s.info->flags & MSG_FLAG_R_NO_STOP) != 0;
        const bool needCtx = !noStop || (s.readNeeds & MSG_NEEDS_CTX);
        if (!CheckPointers(name, (!needCtx || CMoxValueChecker::Pointer(ctx)) &&
                                     (len == 0 || CMoxValueChecker::Pointer(const_cast<unsigned char*>(body))) &&
                                     (!(s.readNeeds & MSG_NEEDS_ARG) || CMoxValueChecker::Pointer(arg))))
            return s.media ? mox::kOk : mox::kErrInvalidArgument;
        const int trace = TraceLevel(*s.info);
        if (trace) MSG_LOGA(trace, G::kMsgLogFile, name, "start");
        MoxResult rc;
        if (!noStop && OwnerStopped(ctx)) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, name, "error:maybe already stopped");
            rc = mox::kErrAlreadyStopped;
        } else {
            CMoxByteReader reader(body, len);
            TMsgReadCall<G> call{ctx, arg, reader, name};
            rc = s.read(call);
            // A reader that ran past the body must not report success.
            if (rc == mox::kOk && !reader.ok()) {
                MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, name, "error:invalid length(len=%u)", len);
                rc = mox::kErrBadLength;
            }
        }
        if (trace) MSG_LOGA(trace, G::kMsgLogFile, name, "end[0x%08X]", rc);
        return s.media ? mox::kOk : rc;
    }

    bool small_;
    size_t scratchSize_;
    std::unique_ptr<unsigned char[]> scratch_;
    std::unique_ptr<CMoxCritSec> lock_;
};

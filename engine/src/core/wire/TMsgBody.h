// Helpers that every message writer and reader shares: typed access to the
// context and the argument, the refusal lines, ids and sequence numbers of
// the generation's widths.
//
// The argument is asked for by dynamic_cast to the one type a message needs;
// a missing argument, or an object of another type, logs "error:invalid
// argument" and is refused with 0xE0000001 by the caller.
#pragma once

#include <cstdint>
#include <cstdio>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "core/wire/CMsgArg.h"
#include "MoxResult.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannel.h"
#include "core/wire/TMsgTraits.h"
#include "core/wire/TMsgValueArg.h"

template <class G>
class TMsgBody {
public:
    using Seq = typename G::Seq;
    using Traits = TMsgTraits<G>;

    // Logs "error:invalid argument" and answers 0xE0000001.
    template <class Call>
    static MoxResult Refuse(Call& call)
    {
        MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid argument");
        return mox::kErrInvalidArgument;
    }

    // The context as the interface a message needs; null (logged) when the
    // owner does not offer it.
    template <class I, class Call>
    static I* As(Call& call)
    {
        I* p = dynamic_cast<I*>(call.ctx);
        if (p == nullptr) Refuse(call);
        return p;
    }
    // The channel of the context; null (logged) for none.
    template <class Call>
    static TMsgChannel<G>* Channel(Call& call)
    {
        TMsgChannel<G>* ch = call.ctx ? call.ctx->GetMsgChannel() : nullptr;
        if (ch == nullptr) Refuse(call);
        return ch;
    }
    // The context's channel as the interface a message needs; null (logged).
    template <class I, class Call>
    static I* ChannelAs(Call& call)
    {
        I* p = call.ctx ? dynamic_cast<I*>(call.ctx->GetMsgChannel()) : nullptr;
        if (p == nullptr) Refuse(call);
        return p;
    }

    // The required argument as its type; null (logged) when missing or of
    // another type. The frame asks the owner's stop state first, so that a
    // stopped owner is refused the same way whatever the argument.
    template <class A, class Call>
    static A* Arg(Call& call)
    {
        A* p = dynamic_cast<A*>(call.arg);
        if (p == nullptr) Refuse(call);
        return p;
    }
    // An argument that may be left out: *out is null without one. False
    // (logged) for an object of another type.
    template <class A, class Call>
    static bool OptArg(Call& call, A** out)
    {
        *out = call.arg ? dynamic_cast<A*>(call.arg) : nullptr;
        if (call.arg != nullptr && *out == nullptr) {
            Refuse(call);
            return false;
        }
        return true;
    }
    // A plain value argument (TMsgValueArg<T>); null (logged) when missing or
    // of another type.
    template <class T, class Call>
    static T* Value(Call& call)
    {
        TMsgValueArg<T>* p = Arg<TMsgValueArg<T>>(call);
        return p ? &p->value : nullptr;
    }

    // Writes the u32 of a value argument (MsgU32Arg; 0 when optional and left
    // out) and logs it as "<label>=0x%08X".
    static MoxResult PutU32Arg(TMsgWriteCall<G>& call, const char* label, bool optional)
    {
        uint32_t v = 0;
        if (optional) {
            MsgU32Arg* a = nullptr;
            if (!OptArg(call, &a)) return mox::kErrInvalidArgument;
            if (a != nullptr) v = a->value;
        } else {
            const uint32_t* a = Value<uint32_t>(call);
            if (a == nullptr) return mox::kErrInvalidArgument;
            v = *a;
        }
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "%s=0x%08X", label, v);
        call.body.PutU32(v);
        return mox::kOk;
    }

    // A peer link or collection that has stopped.
    template <class Link, class Call>
    static bool Stopped(Call& call, Link* link)
    {
        if (!link->IsAlreadyStopped()) return false;
        MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:maybe already stopped");
        return true;
    }
    // A required link or collection argument that has not stopped: 0,
    // 0xE0000001 (missing or of another type) or 0xE0000101 (stopped).
    template <class Link, class Call>
    static MoxResult LiveArg(Call& call, Link** out)
    {
        *out = Arg<Link>(call);
        if (*out == nullptr) return mox::kErrInvalidArgument;
        return Stopped(call, *out) ? mox::kErrAlreadyStopped : mox::kOk;
    }
    // A length or count field that does not fit the body.
    template <class Call>
    static MoxResult BadLength(Call& call, long long v)
    {
        MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid length(len=%d)", static_cast<int>(v));
        return mox::kErrBadLength;
    }
    // Entries that do not fit the body.
    template <class Call>
    static MoxResult BadNumber(Call& call, long long v)
    {
        MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid number(num=%d)", static_cast<int>(v));
        return mox::kErrBadLength;
    }
    // The whole body's length, for a refusal after a failed read.
    static long long BodyLength(const CMoxByteReader& r) { return static_cast<long long>(r.position() + r.remaining()); }

    // A peer or channel id: i64 in the _EX forms, the low 32 bits in the
    // plain forms (read back widened as an unsigned number).
    static bool PutId(CMoxByteWriter& w, int64_t id, bool ex) { return ex ? w.PutI64(id) : w.PutU32(Low32(id)); }
    static int64_t GetId(CMoxByteReader& r, bool ex)
    {
        return ex ? r.GetI64() : static_cast<int64_t>(r.GetU32());
    }

    // A sequence number of the generation's width (QRX i64, ZVP u32).
    static Seq GetSeq(CMoxByteReader& r)
    {
        if constexpr (G::kSeqSize == 8)
            return static_cast<Seq>(r.GetI64());
        else
            return static_cast<Seq>(r.GetU32());
    }
    static bool PutSeq(CMoxByteWriter& w, Seq s)
    {
        if constexpr (G::kSeqSize == 8)
            return w.PutI64(static_cast<int64_t>(s));
        else
            return w.PutU32(static_cast<uint32_t>(s));
    }
    // A sequence number of the generation's width in the _EX forms, a u32 in
    // the plain forms (widened as an unsigned number).
    static Seq GetSeq(CMoxByteReader& r, bool ex) { return ex ? GetSeq(r) : GetSeq32(r); }
    static bool PutSeq(CMoxByteWriter& w, Seq s, bool ex)
    {
        return ex ? PutSeq(w, s) : w.PutU32(static_cast<uint32_t>(s));
    }
    // A u32 of a plain form widened as an unsigned number.
    static Seq GetSeq32(CMoxByteReader& r) { return static_cast<Seq>(r.GetU32()); }
    static uint32_t Low32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

    // The attribute in hex as the generation logs it (16 or 8 digits).
    struct AttrHex {
        char text[24];
        explicit AttrHex(uint64_t v, int digits = Traits::kAttrHexDigits)
        {
            std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(v));
        }
    };
    // A count u32 as a signed 32-bit number is negative.
    static bool Negative(uint32_t v) { return static_cast<int32_t>(v) < 0; }

    TMsgBody() = delete;
};

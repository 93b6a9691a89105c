// Helpers shared by the peer, member and directory message bodies: typed
// access to the context and argument, sequence fields of the generation's
// width, and the refusal lines every such reader uses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "MoxResult.h"
#include "MsgGeneration.h"
#include "MsgLog.h"
#include "TMsgCall.h"
#include "TMsgChannel.h"
#include "TPeerMsgTraits.h"

template <class G>
class TPeerMsgBase {
public:
    using Seq = typename G::Seq;
    using Traits = TPeerMsgTraits<G>;

    // The context as the interface a message needs; null (logged) when the
    // owner does not offer it.
    template <class I, class Call>
    static I* As(Call& call)
    {
        I* p = dynamic_cast<I*>(call.ctx);
        if (p == nullptr) MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid argument");
        return p;
    }
    template <class Call>
    static TMsgChannel<G>* Channel(Call& call)
    {
        TMsgChannel<G>* ch = call.ctx ? call.ctx->GetMsgChannel() : nullptr;
        if (ch == nullptr) MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid argument");
        return ch;
    }
    // The per-message argument as its type; null (logged) when missing. The
    // frame asks the owner's stop state first, so that a stopped owner is
    // refused the same way whatever the argument.
    template <class T, class Call>
    static T* Arg(Call& call)
    {
        if (call.arg == nullptr) MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid argument");
        return static_cast<T*>(call.arg);
    }
    // A peer link or collection passed as the argument that has stopped.
    template <class Link, class Call>
    static bool Stopped(Call& call, Link* link)
    {
        if (!link->IsAlreadyStopped()) return false;
        MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:maybe already stopped");
        return true;
    }
    template <class Call>
    static MoxResult BadLength(Call& call, long long v)
    {
        MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid length(len=%d)", static_cast<int>(v));
        return mox::kErrBadLength;
    }
    template <class Call>
    static MoxResult BadNumber(Call& call, long long v)
    {
        MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid number(num=%d)", static_cast<int>(v));
        return mox::kErrBadLength;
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
    // A u32 of a plain form widened as an unsigned number.
    static Seq GetSeq32(CMoxByteReader& r) { return static_cast<Seq>(r.GetU32()); }
    static uint32_t Low32(int64_t v) { return static_cast<uint32_t>(static_cast<uint64_t>(v)); }

    // The attribute in hex as the generation logs it (16 or 8 digits).
    struct AttrHex {
        char text[24];
        explicit AttrHex(uint64_t v)
        {
            std::snprintf(text, sizeof text, "%0*llX", Traits::kAttrHexDigits, static_cast<unsigned long long>(v));
        }
    };
    // A count u32 as a signed 32-bit number is negative.
    static bool Negative(uint32_t v) { return static_cast<int32_t>(v) < 0; }
};

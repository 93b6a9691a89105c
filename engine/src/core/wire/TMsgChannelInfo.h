// The server's channel description to a viewer: CHANNEL_INFO (0x34; both
// generations; u32 ids, the address in network order, the plain record) and
// CHANNEL_INFO_EX (0x4A; QRX; i64 ids, address texts, the extended record),
// each followed by the media types and, when the option word says so, the
// extended data. The body is parsed whole through the bounded reader before
// the channel is touched; the channel then replaces its record, media-type
// list included, in one call under its information lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <utility>

#include "core/wire/CMsgAddress.h"
#include "core/wire/CMsgChannelFields.h"
#include "core/wire/MsgChannelDescription.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TMsgTraits.h"

template <class G>
class TMsgChannelInfo {
    using B = TMsgBody<G>;

public:
    static MoxResult ReadPlain(TMsgReadCall<G>& call)
    {
        CMoxByteReader& r = call.body;
        const size_t len = r.remaining();
        MsgChannelDescription d;
        d.parent = static_cast<int64_t>(r.GetU32());
        d.root = static_cast<int64_t>(r.GetU32());
        d.sid = static_cast<int64_t>(r.GetU32());
        unsigned char addr[4];
        r.GetBytes(addr, sizeof(addr));
        CMsgChannelFields::ReadPlainRecord(r, &d.record);
        if (!r.ok() || !ReadTail(r, &d)) return B::BadLength(call, static_cast<long long>(len));
        d.setIpv4 = true;
        d.ipv4 = CMsgAddress::Ipv4Text(addr);
        return Apply(call, std::move(d), false);
    }

    static MoxResult ReadEx(TMsgReadCall<G>& call)
    {
        CMoxByteReader& r = call.body;
        const size_t len = r.remaining();
        MsgChannelDescription d;
        d.parent = r.GetI64();
        d.root = r.GetI64();
        d.sid = r.GetI64();
        d.ipv4 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv4Text);
        d.ipv6 = CMsgChannelFields::GetFieldString(r, MsgFieldSizes::kIpv6Text);
        CMsgChannelFields::ReadExRecord(r, &d.record);
        if (!r.ok() || !ReadTail(r, &d)) return B::BadLength(call, static_cast<long long>(len));
        // An empty address text keeps the channel's own.
        d.setIpv4 = !d.ipv4.empty();
        d.setIpv6 = !d.ipv6.empty();
        return Apply(call, std::move(d), true);
    }

private:
    static bool ReadTail(CMoxByteReader& r, MsgChannelDescription* d)
    {
        if (!CMsgChannelFields::ReadMediaTypes(r, &d->record.mediaTypes)) return false;
        if (d->record.bropt & MsgFieldSizes::kBroptExtdata)
            return CMsgChannelFields::ReadExtdata(r, &d->setExtdata, &d->extdata);
        return true;
    }

    static MoxResult Apply(TMsgReadCall<G>& call, MsgChannelDescription&& d, bool ex)
    {
        TMsgChannelOps<G>* ch = B::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        if (g_pLog->isEnabled(MOX_LOG_INFO)) Log(call, *ch, d, ex);
        ch->ApplyChannelDescription(std::move(d));
        return mox::kOk;
    }

    static void Log(TMsgReadCall<G>& call, TMsgChannelOps<G>& ch, const MsgChannelDescription& d, bool ex)
    {
        const MsgChannelRecord& c = d.record;
        // The extended data is the cast token, a secret: the line says only
        // whether it came.
        const char* ext = d.setExtdata ? "present" : "";
        if (ex) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name,
                     "uniqid=%s,svctype=%s,streams=%d,ch=%lld(%lld,%lld),sid=%lld,ip=[%s(%s)],bropt=0x%016llX,cat=%d,"
                     "maxVw=%d,profileID=%d,resH=%d,resV=%d,qV=%d,fps=%d,sound=%d,freq=%d,qA=%d,extdata=[%s]",
                     c.uniqid, c.svctype, ch.GetSubStreamCount(), static_cast<long long>(ch.GetChannelID()),
                     static_cast<long long>(d.parent), static_cast<long long>(d.root), static_cast<long long>(d.sid),
                     d.ipv4.c_str(), d.ipv6.c_str(), static_cast<unsigned long long>(c.bropt), c.cat, c.maxVw,
                     static_cast<int>(c.profileID), c.resH, c.resV, c.qV, c.fps, c.sound, c.freq, c.qA, ext);
            return;
        }
        char bropt[24];
        if (TMsgTraits<G>::kPlainInfoLogsBropt64)
            std::snprintf(bropt, sizeof(bropt), "0x%016llX", static_cast<unsigned long long>(c.bropt));
        else
            std::snprintf(bropt, sizeof(bropt), "0x%08X", static_cast<unsigned>(c.bropt));
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name,
                 "streams=%d,ch=%lld(%lld,%lld),sid=%lld,ip=%s(%s),bropt=%s,cat=%d,maxVw=%d,maxWarning=%d,"
                 "profileID=%d,device=0x%04X,resH=%d,resV=%d,qV=%d,fps=%d,sound=%d,freq=%d,qA=%d,extdata=[%s]",
                 ch.GetSubStreamCount(), static_cast<long long>(ch.GetChannelID()), static_cast<long long>(d.parent),
                 static_cast<long long>(d.root), static_cast<long long>(d.sid), d.ipv4.c_str(), d.ipv6.c_str(), bropt,
                 c.cat, c.maxVw, c.maxWarning, static_cast<int>(c.profileID), c.device, c.resH, c.resV, c.qV, c.fps,
                 c.sound, c.freq, c.qA, ext);
    }
};

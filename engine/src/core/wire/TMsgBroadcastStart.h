// The caster's broadcast start, BROADCAST_START_EX (0x48, QRX: i64 root id and
// the extended record) and BROADCAST_START (0x44, ZVP: u32 root id and the
// plain record): the authentication data (broadcaster mode), the password cut
// to 11 bytes in a 12-byte field, the channel description, the media types
// and the extended data. Header depth: the sub-stream count, at most 32.
// The server's acceptance, CHANNEL_ON (0x32), has no body; its reader only
// runs the frame (the caster takes the channel id from the header itself).
//
// The password and the extended data (the cast token) are secrets: no log
// line of the start carries them.
#pragma once

#include <cstdint>
#include <string>

#include "core/wire/CMsgChannelFields.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TMsgDepth.h"
#include "core/wire/TMsgStartAuth.h"
#include "core/wire/TMsgTraits.h"

template <class G>
class TMsgBroadcastStart {
public:
    static MoxResult WriteEx(TMsgWriteCall<G>& call) { return Write(call, true); }
    static MoxResult WritePlain(TMsgWriteCall<G>& call) { return Write(call, false); }

    static MoxResult ReadChannelOn(TMsgReadCall<G>&) { return mox::kOk; }

private:
    static MoxResult Write(TMsgWriteCall<G>& call, bool ex)
    {
        TMsgChannelOps<G>* ch = TMsgBody<G>::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        // The start goes out without authentication data when none could be built.
        const TMsgStartAuth<G> auth(*ch, TMsgUserInfo<G>::kRelayBroadcaster);
        if (auth.Result() != mox::kOk)
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error[0x%08X]:no auth_info or error occurred",
                     auth.Result());
        MsgChannelRecord rec;
        std::string extdata;
        ch->GetChannelDescription(&rec, &extdata);
        const int64_t root = ch->GetRootChannelID();
        call.depth = TMsgDepth<G>::BroadcastStart(*ch);

        CMoxByteWriter& w = call.body;
        if (ex)
            w.PutI64(root);
        else
            w.PutU32(static_cast<uint32_t>(root));
        auth.Put(w);
        if (ex)
            CMsgChannelFields::WriteExRecord(w, rec);
        else
            CMsgChannelFields::WritePlainRecord(w, rec);
        CMsgChannelFields::WriteMediaTypes(w, rec.mediaTypes);
        if (rec.bropt & MsgFieldSizes::kBroptExtdata) CMsgChannelFields::WriteExtdata(w, extdata);

        if (g_pLog->isEnabled(MOX_LOG_INFO)) Log(call, rec, root);
        return mox::kOk;
    }

    static void Log(TMsgWriteCall<G>& call, const MsgChannelRecord& c, int64_t root)
    {
        if (TMsgTraits<G>::kStartLogHasUniqid)
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name,
                     "rchID=%lld,uniqid=%s,svctype=%s,streams=%d,bropt=0x%016llX,cat=%d,maxVw=%d,maxWarning=%d,"
                     "profileID=%d,title=%s,resH=%d,resV=%d,qV=%d,fps=%d,sound=%d,freq=%d,qA=%d",
                     static_cast<long long>(root), c.uniqid, c.svctype, call.depth,
                     static_cast<unsigned long long>(c.bropt), c.cat, c.maxVw, c.maxWarning,
                     static_cast<int>(c.profileID), c.title, c.resH, c.resV, c.qV, c.fps, c.sound, c.freq, c.qA);
        else
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name,
                     "rchID=%lld,streams=%d,bropt=0x%016llX,cat=%d,maxVw=%d,maxWarning=%d,profileID=%d,"
                     "device=0x%04X,title=%s,desc=%s,resH=%d,resV=%d,qV=%d,fps=%d,sound=%d,freq=%d,qA=%d",
                     static_cast<long long>(root), call.depth, static_cast<unsigned long long>(c.bropt), c.cat,
                     c.maxVw, c.maxWarning, static_cast<int>(c.profileID), c.device, c.title, c.desc, c.resH, c.resV,
                     c.qV, c.fps, c.sound, c.freq, c.qA);
        // The extended data is the cast token, a secret: its label alone.
        if (c.bropt & MsgFieldSizes::kBroptExtdata) MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "extended data");
    }
};

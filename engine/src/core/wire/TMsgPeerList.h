// The channel's peer list: LIST_REQ_EX (0x67; i64 sid) and LIST_REQ (0x51;
// u32 sid) ask the server; LIST_RES (0x52; u32 sequence numbers, short peer
// entries) and LIST_RES_EX (0x68; QRX i64 and ZVP u32 sequence numbers, long
// peer entries) answer with the server's window of sequence numbers, the
// peers and neighbour servers, and an optional u32 list attribute.
//
// Reader: ctx the viewer channel, arg the caller's output list
// (MsgPeerListArg, required), which receives the viewers; the
// neighbour servers go to the channel while it opens. The count is checked
// against the body and every entry parsed before anything is applied.
#pragma once

#include <cstdint>
#include <vector>

#include "core/wire/MsgLog.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TMsgPeerEntry.h"
#include "core/wire/TMsgTraits.h"

template <class G>
class TMsgPeerList {
    using B = TMsgBody<G>;

public:
    using Entry = TMsgPeerEntry<G>;
    static constexpr uint32_t kListAttrNoMore = 0x01;

    static MoxResult WriteReqEx(TMsgWriteCall<G>& call) { return WriteReq(call, true); }
    static MoxResult WriteReqPlain(TMsgWriteCall<G>& call) { return WriteReq(call, false); }
    static MoxResult ReadRes(TMsgReadCall<G>& call) { return Read(call, false); }
    static MoxResult ReadResEx(TMsgReadCall<G>& call) { return Read(call, true); }

private:
    struct Parsed {
        int64_t first = 0;
        int64_t final = 0;
        std::vector<MsgPeerRecord> entries;
        bool hasListAttr = false;
        uint32_t listAttr = 0;
    };

    static MoxResult WriteReq(TMsgWriteCall<G>& call, bool ex)
    {
        TMsgChannelOps<G>* ch = B::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        const int64_t sid = ch->GetSid();
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld", static_cast<long long>(sid));
        B::PutId(call.body, sid, ex);
        return mox::kOk;
    }

    static MoxResult Parse(TMsgReadCall<G>& call, bool ex, Parsed* p)
    {
        CMoxByteReader& r = call.body;
        const size_t len = r.remaining();
        if (ex && TMsgTraits<G>::kListResExSeq64) {
            p->first = r.GetI64();
            p->final = r.GetI64();
        } else {
            p->first = static_cast<int64_t>(r.GetU32());
            p->final = static_cast<int64_t>(r.GetU32());
        }
        const MoxResult rc = Entry::ReadList(call, len, ex, Entry::U16::kAttr, &p->entries);
        if (rc != mox::kOk) return rc;
        // A list attribute follows when bytes remain; fewer than four stray bytes are ignored.
        if (r.remaining() >= 4) {
            p->hasListAttr = true;
            p->listAttr = r.GetU32();
        }
        return mox::kOk;
    }

    static void LogPeer(TMsgReadCall<G>& call, const MsgPeerRecord& rec, bool ex)
    {
        if (ex && TMsgTraits<G>::kLongEntryHasAttr64)
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "peer=%s,attr=%016llX", rec.GetString().c_str(),
                     static_cast<unsigned long long>(rec.attr));
        else
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "peer=%s,attr=%08X", rec.GetString().c_str(),
                     static_cast<unsigned>(rec.attr));
    }

    static MoxResult Read(TMsgReadCall<G>& call, bool ex)
    {
        Parsed p;
        const MoxResult rc = Parse(call, ex, &p);
        if (rc != mox::kOk) return rc;
        std::vector<MsgPeerRecord>* out = B::template Value<std::vector<MsgPeerRecord>>(call);
        if (out == nullptr) return mox::kErrInvalidArgument;
        TMsgChannelOps<G>* ch = B::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;

        ch->SetServerSeqWindow(p.first, p.final);
        if (G::kSeqSize == 8)
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "[%lld,%lld],numPeer=%d", static_cast<long long>(p.first),
                     static_cast<long long>(p.final), static_cast<int>(p.entries.size()));
        else
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "[%u,%u],numPeer=%d", static_cast<unsigned>(p.first),
                     static_cast<unsigned>(p.final), static_cast<int>(p.entries.size()));

        const int64_t chid = ch->GetChannelID();
        const bool opening = !ch->IsOpenCompleted();
        for (MsgPeerRecord& rec : p.entries) {
            rec.chid = chid;
            if (!(rec.attr & MsgPeerRecord::kAttrServer)) {
                LogPeer(call, rec, ex);
                out->push_back(std::move(rec));
                continue;
            }
            // A neighbour server: its id is a channel id.
            rec.chid = rec.peerId;
            rec.peerId = 0;
            if (opening) {
                MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "[nbr] server=%s", rec.GetString().c_str());
                LogPeer(call, rec, ex);
                ch->AddNeighborServer(rec);
            } else {
                MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "[nbr] ignore=%s", rec.GetString().c_str());
            }
        }
        ch->SetPeerListFlag(true);
        if (p.hasListAttr) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "list_attr=%08X", p.listAttr);
            if (p.listAttr & kListAttrNoMore) ch->SetPeerListFlag(false);
        }
        return mox::kOk;
    }
};

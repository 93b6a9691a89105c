// Redirections: REDIRECT_INFO (0x35; short peer entries) and REDIRECT_INFO_EX
// (0x4B; long peer entries), a u32 count and the entries.
//
// Writer: ctx the serving channel, arg the redirection list
// (const std::vector<MsgPeerRecord>*). A record without an IPv4 address that
// inet_pton accepts is left out of a short list (and the count).
//
// Reader: ctx the channel, arg the parent link it came through
// (TMsgParentLink<G>*) or null. The count and every entry are checked against
// the body and parsed before anything is acted on, so a refused body changes
// nothing. Without a parent link the channel (or its caster) is opening and is
// sent to the targets in turn until one opens; each such open runs inside a
// CMsgRedirectDepth guard, so a redirection loop between servers ends with
// mox::kErrRedirectDepth instead of nesting opens without end, and that code
// ends the walk at once at every level. With a parent link the targets become
// candidates, or an open channel migrates.
#pragma once

#include <cstdint>
#include <vector>

#include "CMoxUtility.h"
#include "CMsgRedirectDepth.h"
#include "ChannelMsgRefuse.h"
#include "ChannelMsgTraits.h"
#include "IEngineServices.h"
#include "MsgLog.h"
#include "MsgPeerRecord.h"
#include "TEngineServices.h"
#include "TMsgCall.h"
#include "TMsgChannelOps.h"
#include "TMsgHeader.h"
#include "TMsgParentLink.h"
#include "TMsgPeerEntry.h"

template <class G>
class TMsgRedirect {
public:
    using Entry = TMsgPeerEntry<G>;
    static constexpr uint32_t kP2PModeRedirect = 0x04;
    static constexpr unsigned kCandidateSettleMs = 1000;

    static MoxResult WriteShort(TMsgWriteCall<G>& call) { return Write(call, false); }
    static MoxResult WriteLong(TMsgWriteCall<G>& call) { return Write(call, true); }
    static MoxResult ReadShort(TMsgReadCall<G>& call) { return Read(call, false); }
    static MoxResult ReadLong(TMsgReadCall<G>& call) { return Read(call, true); }

private:
    static MoxResult Write(TMsgWriteCall<G>& call, bool ex)
    {
        if (call.arg == nullptr) return MsgRefuseArgument<G>(call.name);
        const auto& list = *static_cast<const std::vector<MsgPeerRecord>*>(call.arg);
        CMoxByteWriter& w = call.body;
        uint8_t* countField = w.reserve(4);
        uint32_t count = 0;
        for (const MsgPeerRecord& rec : list) {
            const bool written = ex ? Entry::WriteLong(w, rec, 0, 0) : Entry::WriteShort(w, rec, 0);
            if (!w.ok()) return mox::kOk;  // the frame refuses a body that does not fit
            if (!written) {
                MSG_LOGA(MOX_LOG_WARN, G::kMsgLogFile, call.name, "no IPv4 address, left out=%s",
                         rec.GetString().c_str());
                continue;
            }
            ++count;
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "add to redirection list=%s", rec.GetString().c_str());
        }
        if (countField) {
            CMoxByteWriter c(countField, 4);
            c.PutU32(count);
        }
        return mox::kOk;
    }

    static MoxResult Parse(TMsgReadCall<G>& call, bool ex, std::vector<MsgPeerRecord>* out)
    {
        CMoxByteReader& r = call.body;
        const size_t len = r.remaining();
        const uint32_t count = r.GetU32();
        if (!r.ok() || static_cast<int32_t>(count) < 0 || count >= len) return MsgRefuseLength<G>(call.name, count);
        const size_t size = ex ? Entry::kLongSize : Entry::kShortSize;
        if (count > r.remaining() / size) return MsgRefuseNumber<G>(call.name, count);
        out->resize(count);
        for (MsgPeerRecord& rec : *out) {
            uint16_t u16 = 0;
            uint64_t attr = 0;
            if (!(ex ? Entry::ReadLong(r, &rec, &u16, &attr) : Entry::ReadShort(r, &rec, &u16)))
                return MsgRefuseNumber<G>(call.name, count);
            rec.flags = u16;
        }
        return mox::kOk;
    }

    static MoxResult Read(TMsgReadCall<G>& call, bool ex)
    {
        std::vector<MsgPeerRecord> targets;
        MoxResult rc = Parse(call, ex, &targets);
        if (rc != mox::kOk) return rc;
        TMsgChannelOps<G>* ch = TMsgChannelOps<G>::Of(call.ctx);
        if (ch == nullptr) return MsgRefuseArgument<G>(call.name);
        auto* link = static_cast<TMsgParentLink<G>*>(call.arg);
        if (link == nullptr) return Walk(call, *ch, targets, ex);
        return ToCandidates(call, *ch, *link, targets, ex);
    }

    // The opening channel or caster tries each target until one opens.
    static MoxResult Walk(TMsgReadCall<G>& call, TMsgChannelOps<G>& ch, const std::vector<MsgPeerRecord>& targets,
                          bool ex)
    {
        MoxResult last = mox::kOk;
        TMsgCaster<G>* caster = ch.GetMsgCaster();
        for (const MsgPeerRecord& t : targets) {
            CMsgRedirectDepth guard;
            if (guard.TooDeep()) {
                MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:too many nested redirections(depth=%d)",
                         guard.Depth());
                return mox::kErrRedirectDepth;
            }
            const char* v6 = t.ipv6.empty() ? nullptr : t.ipv6.c_str();
            MoxResult rc;
            if (caster != nullptr) {
                rc = caster->Open(t.ipv4.c_str(), v6, t.port);
            } else {
                const int64_t target = t.id == -1 ? ch.GetChannelID() : t.id;
                MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "# of redirect=%d", ch.GetMessageCounter());
                rc = ch.OpenRedirected(t, target);
            }
            if (rc == mox::kOk) return mox::kOk;
            if (ex)
                MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error[0x%08X]:(at [%s(%s)]:%d) try again", rc,
                         t.ipv4.c_str(), t.ipv6.c_str(), t.port);
            else
                MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error[0x%08X]:(at %s:%d)try again", rc,
                         t.ipv4.c_str(), t.port);
            // A loop found deeper down ends every level of the walk.
            if (rc == mox::kErrRedirectDepth) return rc;
            last = rc;
        }
        return last;
    }

    // A parent link's redirection: candidates, or a migration order once open.
    static MoxResult ToCandidates(TMsgReadCall<G>& call, TMsgChannelOps<G>& ch, TMsgParentLink<G>& link,
                                  std::vector<MsgPeerRecord>& targets, bool ex)
    {
        TMsgCandidates<G>* cand = ch.GetMsgCandidates();
        if (link.IsAlreadyStopped() || (cand != nullptr && cand->IsAlreadyStopped())) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:maybe already stopped");
            return mox::kErrAlreadyStopped;
        }
        if (targets.empty() || !(TEngineServices<G>::Get().GetP2PMode() & kP2PModeRedirect)) return mox::kOk;
        const int64_t chid = ch.GetChannelID();
        for (MsgPeerRecord& t : targets) t.chid = chid;

        if (!ch.IsOpenCompleted()) {
            bool added = false;
            for (const MsgPeerRecord& t : targets) {
                if (ex && TChannelMsgTraits<G>::kExRedirectSkipsMigrationBeforeOpen &&
                    (t.flags & MsgPeerRecord::kFlagMigrate)) {
                    MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "migrated server so skip(%s)",
                             t.GetString().c_str());
                    continue;
                }
                if (ch.FindFailedPeer(t)) {
                    MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "already faild peer=%s", t.GetString().c_str());
                    continue;
                }
                MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "redirect to %s", t.GetString().c_str());
                if (cand != nullptr && cand->AddCandidate(t) == mox::kOk) added = true;
            }
            // Give the new candidates a moment to be probed before the link retries.
            if (added) CMoxUtility::Sleep(kCandidateSettleMs);
            return mox::kOk;
        }

        for (const MsgPeerRecord& t : targets) {
            if (t.flags & MsgPeerRecord::kFlagMigrate) {
                if (ch.IsSwitching()) return mox::kOk;
                ch.Migrate(t);
                if (TMsgChildren<G>* children = ch.GetMsgChildren()) {
                    CMoxByteReader& r = call.body;
                    const uint32_t len = static_cast<uint32_t>(r.position() + r.remaining());
                    TMsgHeader<G> hdr;
                    hdr.Fill(G::kVersion, 0, ex ? 0x4B : 0x35, chid, len);
                    children->BroadcastMsg(hdr, r.cursor() - r.position(), len);
                }
                return mox::kOk;
            }
            if (link.FindFailedPeer(t)) {
                MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "reject peer=%s", t.GetString().c_str());
                continue;
            }
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "redirect to %s", t.GetString().c_str());
            if (cand != nullptr) cand->AddCandidate(t);
        }
        return mox::kOk;
    }
};

// Redirections: REDIRECT_INFO (0x35; short peer entries) and REDIRECT_INFO_EX
// (0x4B; long peer entries), a u32 count and the entries.
//
// Writer: ctx the serving channel, arg the redirection list (MsgPeerListArg).
// A record without an IPv4 address that inet_pton accepts is left out of a
// short list (and the count).
//
// Reader: ctx the channel, arg the parent link it came through
// (TPeerParentOps<G>) or null. The count and every entry are checked against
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
#include "core/wire/CMsgRedirectDepth.h"
#include "core/wire/MsgLog.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TMsgPeerEntry.h"
#include "core/wire/TMsgTraits.h"
#include "core/wire/TPeerParentOps.h"

template <class G>
class TMsgRedirect {
    using B = TMsgBody<G>;

public:
    using Entry = TMsgPeerEntry<G>;
    static constexpr unsigned kCandidateSettleMs = 1000;

    static MoxResult WriteShort(TMsgWriteCall<G>& call) { return Write(call, false); }
    static MoxResult WriteLong(TMsgWriteCall<G>& call) { return Write(call, true); }
    static MoxResult ReadShort(TMsgReadCall<G>& call) { return Read(call, false); }
    static MoxResult ReadLong(TMsgReadCall<G>& call) { return Read(call, true); }

private:
    static MoxResult Write(TMsgWriteCall<G>& call, bool ex)
    {
        const std::vector<MsgPeerRecord>* list = B::template Value<std::vector<MsgPeerRecord>>(call);
        if (list == nullptr) return mox::kErrInvalidArgument;
        // The entries carry 0 behind the port: the flags are the server's to set.
        Entry::WriteList(
            call, *list, ex, [](const MsgPeerRecord&, uint16_t*, uint64_t*) {},
            [&](const MsgPeerRecord& rec) {
                MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "add to redirection list=%s",
                         rec.GetString().c_str());
            });
        return mox::kOk;
    }

    static MoxResult Read(TMsgReadCall<G>& call, bool ex)
    {
        std::vector<MsgPeerRecord> targets;
        const MoxResult rc =
            Entry::ReadList(call, call.body.remaining(), ex, Entry::U16::kFlags, &targets);
        if (rc != mox::kOk) return rc;
        TMsgChannelOps<G>* ch = B::template ChannelAs<TMsgChannelOps<G>>(call);
        if (ch == nullptr) return mox::kErrInvalidArgument;
        TPeerParentOps<G>* link = nullptr;
        if (!B::OptArg(call, &link)) return mox::kErrInvalidArgument;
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
                const int64_t target = t.peerId == -1 ? ch.GetChannelID() : t.peerId;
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
    static MoxResult ToCandidates(TMsgReadCall<G>& call, TMsgChannelOps<G>& ch, TPeerParentOps<G>& link,
                                  std::vector<MsgPeerRecord>& targets, bool ex)
    {
        TPeerCandidatesOps<G>* cand = ch.GetMsgCandidates();
        if (B::Stopped(call, &link) || (cand != nullptr && B::Stopped(call, cand))) return mox::kErrAlreadyStopped;
        if (targets.empty() || !(TEngineConfig<G>::P2PMode() & p2pmode::kApplyRedirect)) return mox::kOk;
        const int64_t chid = ch.GetChannelID();
        for (MsgPeerRecord& t : targets) t.chid = chid;

        if (!ch.IsOpenCompleted()) {
            bool added = false;
            for (const MsgPeerRecord& t : targets) {
                if (ex && TMsgTraits<G>::kExRedirectSkipsMigrationBeforeOpen &&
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
                if (TMsgChildren<G>* children = ch.GetMsgChildren())
                    children->PassOn(G::kVersion, ex ? 0x4B : 0x35, chid, call.body);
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

// Service messages between a receiving peer's parent link and a serving
// peer's child link: the request (SVC_REQ, SVC_REQ_EX) with its admission, the
// answer (SVC_RES), the confirmation (SVC_ACK), single sub-stream changes
// (SVC_ADD(_EX), SVC_DEL(_EX)) and the end of service (SVC_STOP). QRX sends
// the _EX requests, ZVP the plain ones; both read every form.
//
// A request to a neighbour server (a server that is not the channel's own
// origin) names that server's channel in its header.
//
// The serving side guards its uplink book: a change charges or refunds only
// the sub-streams that really change; an add or delete naming another
// requester, or only sub-streams the channel does not have, changes nothing
// and is no fault of the link (bits beyond the channel's sub-streams are
// dropped); the admission window is computed without overflow. Every write
// of the child's mask is made under its stream lock.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "MoxResult.h"
#include "core/wire/MsgLog.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/TMsgBody.h"
#include "core/wire/TMsgCall.h"
#include "core/wire/TMsgDepth.h"
#include "core/wire/TPeerChildOps.h"
#include "core/wire/TPeerParentOps.h"
#include "core/wire/TPeerServiceChannel.h"
#include "core/wire/TStreamIndex.h"

template <class G>
class TMsgPeerService {
    using B = TMsgBody<G>;
    using Seq = typename G::Seq;
    using Traits = TMsgTraits<G>;
    using W = TMsgWriteCall<G>;
    using R = TMsgReadCall<G>;

public:
    // Service response codes.
    static constexpr uint32_t kAccepted = 0;
    static constexpr uint32_t kRefused = 1;
    static constexpr uint32_t kOutOfWindow = 2;
    static constexpr uint32_t kNoBandwidth = 4;
    // Acknowledgement codes.
    static constexpr uint32_t kAckGo = 0;
    static constexpr uint32_t kAckDiscard = 0xFFFFFFFFu;
    // P2P-mode bit: a start behind the window is refused.

    static TMsgHandler<G> Handler(uint16_t code)
    {
        constexpr uint8_t C = MSG_NEEDS_CTX;
        constexpr bool qrx = Traits::kHasMediaWishes;  // QRX sends the _EX forms
        switch (code) {
        case 0x53: return {qrx ? nullptr : &WriteRequest<false>, C, &ReadRequest<false>, C};
        case 0x64: return {qrx ? &WriteRequest<true> : nullptr, C, &ReadRequest<true>, C};
        case 0x54: return {&WriteResponse, C, &ReadResponse, C};
        case 0x55: return {&WriteAck, C, &ReadAck, C};
        case 0x56: return {qrx ? nullptr : &WriteChange<false, true>, C, &ReadAdd<false>, C};
        case 0x65: return {qrx ? &WriteChange<true, true> : nullptr, C, &ReadAdd<true>, C};
        case 0x57: return {qrx ? nullptr : &WriteChange<false, false>, C, &ReadDel<false>, C};
        case 0x66: return {qrx ? &WriteChange<true, false> : nullptr, C, &ReadDel<true>, C};
        case 0x5B: return {&WriteStop, C, &ReadStop, C};
        default: return {nullptr, 0, nullptr, 0};
        }
    }

    // Admission window: 0 when `start` can be served from a queue holding
    // first..newest at `rate` units per second, 2 otherwise. A start ahead is
    // served within rate x queue time, one behind within one second (never
    // with the strict bit). QRX refuses a negative start; differences are
    // computed with overflow checks and the product in 64 bits.
    static uint32_t Window(Seq first, Seq newest, Seq start, uint32_t queueTime, int rate, bool strictBehind)
    {
        if constexpr (std::is_signed_v<Seq>)
            if (start < 0) return kOutOfWindow;
        if (first <= start && start <= newest) return kAccepted;
        Seq d;
        if (start > newest) {
            if (rate <= 0) return kAccepted;
            if (__builtin_sub_overflow(start, newest, &d)) return kOutOfWindow;
            const uint64_t allowed = static_cast<uint64_t>(rate) * queueTime;
            return static_cast<uint64_t>(d) <= allowed ? kAccepted : kOutOfWindow;
        }
        if (strictBehind) return kOutOfWindow;
        if (rate <= 0) return kAccepted;
        if (__builtin_sub_overflow(first, start, &d)) return kOutOfWindow;
        return static_cast<uint64_t>(d) <= static_cast<uint64_t>(rate) ? kAccepted : kOutOfWindow;
    }

    // The mask of the channel's sub-streams (bits 0 .. count-1).
    static uint32_t ValidMask(int count)
    {
        if (count <= 0) return 0;
        if (count >= 32) return 0xFFFFFFFFu;
        return (1u << count) - 1u;
    }

private:
    // What a service message works on: the channel, as the codec's channel
    // and as the service channel, and the link that the argument names.
    template <class Link>
    struct Parts {
        TMsgChannel<G>* mch = nullptr;
        TPeerServiceChannel<G>* ch = nullptr;
        Link* link = nullptr;
    };
    // Takes the parts that a writer or reader needs (the channel only when
    // asked); a reader also refuses a stopped link.
    template <class Link, class Call>
    static MoxResult Take(Call& call, bool withChannel, Parts<Link>* p)
    {
        if (withChannel) {
            p->mch = B::Channel(call);
            p->ch = B::template As<TPeerServiceChannel<G>>(call);
            if (!p->mch || !p->ch) return mox::kErrInvalidArgument;
        }
        if constexpr (std::is_same_v<Call, R>) return B::LiveArg(call, &p->link);
        p->link = B::template Arg<Link>(call);
        return p->link ? mox::kOk : mox::kErrInvalidArgument;
    }

    // The audio-only / video-only test of admission step 7 (QRX _EX forms).
    template <class Call>
    static bool WishMismatch(Call& call, TMsgChannel<G>& ch, TPeerChildOps<G>& child)
    {
        const char* what = nullptr;
        if (ch.IsAudioOnly() && !child.IsAudioOnly())
            what = "audio";
        else if (ch.IsVideoOnly() && !child.IsVideoOnly())
            what = "video";
        if (what == nullptr) return false;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name,
                 "error:can't support because parent is %s only but child is not(%s)", what,
                 child.GetString().c_str());
        return true;
    }

    // The requests and changes of a parent link: i64 sid in the _EX forms,
    // u32 in the plain ones, then the mask, and the start (the generation's
    // width in the _EX forms, u32 in the plain ones) where the message has one.
    static void PutHead(CMoxByteWriter& w, bool ex, int64_t sid, uint32_t mask, const Seq* start)
    {
        B::PutId(w, sid, ex);
        w.PutU32(mask);
        if (start != nullptr) B::PutSeq(w, *start, ex);
    }
    struct Head {
        int64_t peer = 0;
        uint32_t mask = 0;
        Seq start = 0;
    };
    static Head GetHead(CMoxByteReader& r, bool ex, bool withStart)
    {
        Head h;
        h.peer = B::GetId(r, ex);
        h.mask = r.GetU32();
        if (withStart) h.start = B::GetSeq(r, ex);
        return h;
    }
    // The mask of the one sub-stream an add or delete concerns.
    static uint32_t ChangeMask(TPeerParentOps<G>& parent)
    {
        return TStreamIndex<G>::MakeStreamIndex(static_cast<int>(parent.ParentState().streamIdx));
    }

    // SVC_REQ_EX (QRX): i64 sid, u32 mask, i64 start, u32 queue time.
    // SVC_REQ (ZVP): u32 sid, u32 mask, u32 start, u32 queue time.
    template <bool Ex>
    static MoxResult WriteRequest(W& call)
    {
        Parts<TPeerParentOps<G>> p;
        if (MoxResult rc = Take(call, true, &p)) return rc;
        const int64_t sid = p.ch->GetPeerId();
        const uint32_t mask = p.link->GetSubStreams();
        const Seq start = p.link->GetReqSeqNum();
        const uint32_t qtime = p.ch->GetAvailQTime();
        PutHead(call.body, Ex, sid, mask, &start);
        call.body.PutU32(qtime);
        call.depth = TMsgDepth<G>::ServiceRequest(*p.mch, Traits::kHasMediaWishes);
        if (p.link->IsNeighborServer()) call.chid = p.link->GetPeerChannelID();
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,seq=%lld,streams=0x%08X,aQTime=%d",
                 static_cast<long long>(sid), static_cast<long long>(start), mask, static_cast<int>(qtime));
        return mox::kOk;
    }

    template <bool Ex>
    static MoxResult ReadRequest(R& call)
    {
        Parts<TPeerChildOps<G>> p;
        if (MoxResult rc = Take(call, true, &p)) return rc;
        TPeerServiceChannel<G>* ch = p.ch;
        TPeerChildOps<G>* child = p.link;
        CMoxByteReader& r = call.body;
        const Head h = GetHead(r, Ex, true);
        const uint32_t qtime = r.GetU32();
        if (!r.ok()) return B::BadLength(call, static_cast<long long>(r.remaining()));

        TChildLinkState<G>& st = child->ChildState();
        st.requesterId = h.peer;
        const int rate = ch->GetTotalAveSeqPerSec();
        const std::string who = child->GetString();
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "[%s]rseq=%lld,rstreams=0x%08X,avQtime=%d,aveNumSeq=%d",
                 who.c_str(), static_cast<long long>(h.start), h.mask, static_cast<int>(qtime), rate);

        MoxResult rc = mox::kOk;
        uint32_t res = kRefused;
        Seq first = 0, newest = 0;
        if (!ch->HasParents() || !ch->HasChildren()) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:maybe already stopped");
        } else if (ch->IsParent(*child)) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:already parent(%s)", who.c_str());
        } else if (ch->IsChild(*child)) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:already child(%s)", who.c_str());
        } else if (h.peer == ch->GetPeerId()) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:illegal request(%s->%lld)", who.c_str(),
                     static_cast<long long>(ch->GetPeerId()));
        } else if (Ex && Traits::kHasMediaWishes && WishMismatch(call, *p.mch, *child)) {
            // refused
        } else if (!ch->IsBWAvailable()) {
            st.redirSeq = h.start;
            st.redirQTime = qtime;
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:bandwidth shortage");
            res = kNoBandwidth;
        } else if ((rc = ch->GetFirstSeq(first)) == mox::kOk && (rc = ch->GetFinalSeq(newest)) == mox::kOk) {
            const bool strict = (TEngineConfig<G>::P2PMode() & p2pmode::kBit7) != 0;
            res = Window(first, newest, h.start, qtime, rate, strict);
            if (res == kAccepted) {
                child->LockStreams();
                st.reqStart = h.start;
                st.subStreams = h.mask;
                child->UnlockStreams();
            }
        }
        st.resCode = res;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "[%lld,%lld]:%lld,resCode=0x%08X",
                 static_cast<long long>(first), static_cast<long long>(newest), static_cast<long long>(h.start), res);
        return rc;
    }

    // SVC_RES (child link's response code) and SVC_ACK (parent link's
    // acknowledgement code): one u32, read into the other side's state.
    template <class Link>
    static MoxResult WriteCode(W& call, uint32_t (*code)(Link&))
    {
        Parts<Link> p;
        if (MoxResult rc = Take(call, false, &p)) return rc;
        call.body.PutU32(code(*p.link));
        return mox::kOk;
    }
    template <class Link>
    static MoxResult ReadCode(R& call, const char* label, void (*store)(Link&, uint32_t))
    {
        Parts<Link> p;
        if (MoxResult rc = Take(call, false, &p)) return rc;
        const uint32_t code = call.body.GetU32();
        if (!call.body.ok()) return B::BadLength(call, 0);
        store(*p.link, code);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "%s=0x%08X", label, code);
        return mox::kOk;
    }
    static MoxResult WriteResponse(W& call)
    {
        return WriteCode<TPeerChildOps<G>>(call, [](TPeerChildOps<G>& c) { return c.ChildState().resCode; });
    }
    static MoxResult ReadResponse(R& call)
    {
        return ReadCode<TPeerParentOps<G>>(call, "retCode",
                                           [](TPeerParentOps<G>& l, uint32_t v) { l.ParentState().resCode = v; });
    }
    static MoxResult WriteAck(W& call)
    {
        return WriteCode<TPeerParentOps<G>>(call, [](TPeerParentOps<G>& l) { return l.ParentState().ackCode; });
    }
    static MoxResult ReadAck(R& call)
    {
        return ReadCode<TPeerChildOps<G>>(call, "ackCode",
                                          [](TPeerChildOps<G>& c, uint32_t v) { c.ChildState().ackCode = v; });
    }

    // SVC_ADD_EX (QRX): i64 sid, u32 mask, i64 start; SVC_ADD (ZVP): u32 each.
    // SVC_DEL_EX (QRX): i64 sid, u32 mask; SVC_DEL (ZVP): u32 sid, u32 mask.
    template <bool Ex, bool Add>
    static MoxResult WriteChange(W& call)
    {
        Parts<TPeerParentOps<G>> p;
        if (MoxResult rc = Take(call, true, &p)) return rc;
        const int64_t sid = p.ch->GetPeerId();
        const uint32_t mask = ChangeMask(*p.link);
        const Seq start = Add ? p.link->GetReqSeqNum() : Seq(0);
        PutHead(call.body, Ex, sid, mask, Add ? &start : nullptr);
        if constexpr (Ex) call.depth = Add ? TMsgDepth<G>::ServiceAdd(*p.mch) : TMsgDepth<G>::ServiceDel(*p.mch);
        if (Add)
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,idx=0x%08X,seq=%lld",
                     static_cast<long long>(sid), mask, static_cast<long long>(start));
        else
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,idx=0x%08X", static_cast<long long>(sid),
                     mask);
        return mox::kOk;
    }

    // What an add or delete must pass: the child's wishes (QRX _EX; a
    // mismatch fails the read). A message naming another requester, or no
    // sub-stream of the channel, is logged and changes nothing (*skip);
    // bits beyond the channel's sub-streams are dropped from h.mask.
    template <bool Ex>
    static MoxResult CheckChange(R& call, TMsgChannel<G>& mch, TPeerChildOps<G>& child, Head& h, bool* skip)
    {
        *skip = true;
        if (Ex && Traits::kHasMediaWishes && WishMismatch(call, mch, child)) return mox::kErrBadLength;
        const int64_t own = child.ChildState().requesterId;
        if (h.peer != own) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:unmatched sid(%lld,%lld)",
                     static_cast<long long>(h.peer), static_cast<long long>(own));
            return mox::kOk;
        }
        const int count = mch.GetSubStreamCount();
        const uint32_t valid = h.mask & ValidMask(count);
        if (valid != h.mask)
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid sub-streams(0x%08X,streams=%d)", h.mask,
                     count);
        h.mask = valid;
        *skip = valid == 0;
        return mox::kOk;
    }

    // Reads an add or delete and checks it; on success the parts are taken
    // and *skip tells whether the message leaves everything as it is.
    template <bool Ex>
    static MoxResult TakeChange(R& call, bool withStart, Parts<TPeerChildOps<G>>* p, Head* h, bool* skip)
    {
        *skip = true;
        if (MoxResult rc = Take(call, true, p)) return rc;
        CMoxByteReader& r = call.body;
        *h = GetHead(r, Ex, withStart);
        if (!r.ok()) return B::BadLength(call, static_cast<long long>(r.remaining()));
        if (withStart)
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,seq=%lld,streams=0x%08X",
                     static_cast<long long>(h->peer), static_cast<long long>(h->start), h->mask);
        else
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,streams=0x%08X",
                     static_cast<long long>(h->peer), h->mask);
        return CheckChange<Ex>(call, *p->mch, *p->link, *h, skip);
    }

    // Changes the child's sub-stream mask under its stream lock, logging the
    // mask before and after; `change(cur)` answers the new mask.
    template <class Change>
    static void ChangeStreams(R& call, TPeerChildOps<G>& child, Change change)
    {
        TChildLinkState<G>& st = child.ChildState();
        child.LockStreams();
        const uint32_t cur = st.subStreams;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "cur streams=0x%08X", cur);
        st.subStreams = change(cur);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "new streams=0x%08X", st.subStreams);
        child.UnlockStreams();
    }

    template <bool Ex>
    static MoxResult ReadAdd(R& call)
    {
        Parts<TPeerChildOps<G>> p;
        Head h;
        bool skip = true;
        if (MoxResult rc = TakeChange<Ex>(call, true, &p, &h, &skip)) return rc;
        if (skip) return mox::kOk;
        TPeerChildOps<G>& child = *p.link;
        const bool keyFrame = Ex && Traits::kAddCanStartAtKeyFrame && (child.GetLastDepth() & TMsgDepth<G>::kKeyFrame);
        uint32_t added = 0;
        p.ch->LockChildCopies();
        ChangeStreams(call, child, [&](uint32_t cur) {
            // Only sub-streams not yet held are copied and charged.
            added = h.mask & ~cur;
            if (added != 0) {
                const MoxResult crc = p.ch->CopyToChild(child, added, h.start, keyFrame);
                if (crc != mox::kOk)
                    MSG_LOGA(MOX_LOG_WARN, G::kMsgLogFile, call.name, "error[0x%08X]:copy for child", crc);
            }
            return cur | added;
        });
        p.ch->UnlockChildCopies();
        if (added != 0) p.ch->CorrectBandwidth(std::popcount(added));
        return mox::kOk;
    }

    template <bool Ex>
    static MoxResult ReadDel(R& call)
    {
        Parts<TPeerChildOps<G>> p;
        Head h;
        bool skip = true;
        if (MoxResult rc = TakeChange<Ex>(call, false, &p, &h, &skip)) return rc;
        if (skip) return mox::kOk;
        uint32_t removed = 0;
        ChangeStreams(call, *p.link, [&](uint32_t cur) {
            // Only sub-streams actually held are removed and refunded.
            removed = h.mask & cur;
            return cur & ~removed;
        });
        if (removed != 0) {
            p.link->FilterData();
            p.ch->CorrectBandwidth(-std::popcount(removed));
        }
        return mox::kOk;
    }

    // SVC_STOP: empty body; the child link is required but not read.
    static MoxResult WriteStop(W& call)
    {
        Parts<TPeerChildOps<G>> p;
        return Take(call, false, &p);
    }
    static MoxResult ReadStop(R& call)
    {
        Parts<TPeerParentOps<G>> p;
        if (MoxResult rc = Take(call, false, &p)) return rc;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "parent stop(%s)", p.link->GetString().c_str());
        p.link->SetState(2);
        p.link->Stop(3);
        return mox::kOk;
    }
};

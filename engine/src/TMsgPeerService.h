// Service messages between a receiving peer's parent link and a serving
// peer's child link: the request (SVC_REQ, SVC_REQ_EX) with its admission, the
// answer (SVC_RES), the confirmation (SVC_ACK), single sub-stream changes
// (SVC_ADD(_EX), SVC_DEL(_EX)) and the end of service (SVC_STOP). QRX sends
// the _EX requests, ZVP the plain ones; both read every form.
//
// The serving side guards its uplink book: a change charges or refunds only
// the sub-streams that really change, refuses a mask outside the channel's
// sub-streams and an add or delete naming another requester, and the
// admission window is computed without overflow.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

#include "IEngineServices.h"
#include "MoxResult.h"
#include "MsgLog.h"
#include "TEngineServices.h"
#include "TMsgCall.h"
#include "TMsgDepth.h"
#include "TPeerChildOps.h"
#include "TPeerMsgBase.h"
#include "TPeerParentOps.h"
#include "TPeerServiceChannel.h"
#include "TStreamIndex.h"

// Carries the service dialogue between a receiving and a serving peer. The receiver writes its
// request from the parent link; ReadRequest on the serving side decides admission and leaves the
// verdict in the child link's state, where WriteResponse picks it up. The acknowledgement passes
// through the link states in the same way. Later adds and deletes change the child's sub-stream
// mask under its stream lock and correct the channel's bandwidth by the number of bits changed. A
// request must come first, since it stores the requester id they are checked against.
template <class G>
class TMsgPeerService : private TPeerMsgBase<G> {
    using B = TPeerMsgBase<G>;
    using Seq = typename G::Seq;
    using Traits = TPeerMsgTraits<G>;
    using W = TMsgWriteCall<G>;
    using R = TMsgReadCall<G>;

public:
    // Service response codes.
    static constexpr uint32_t kAccepted = 0;
    // ReadRequest starts from this value, so a check that fails without choosing a code of its own
    // answers 1.
    static constexpr uint32_t kRefused = 1;
    static constexpr uint32_t kOutOfWindow = 2;
    static constexpr uint32_t kNoBandwidth = 4;
    // Acknowledgement codes.
    static constexpr uint32_t kAckGo = 0;
    static constexpr uint32_t kAckDiscard = 0xFFFFFFFFu;
    // P2P-mode bit: a start behind the window is refused.
    static constexpr uint32_t kP2PStrictBehind = 0x80;

    // Requests, adds and deletes have one writer per generation, chosen by qrx, while both forms
    // always have a reader. Response, acknowledgement and stop have a single form for both. An
    // unlisted code yields null functions, which the caller must test for.
    static TMsgHandler<G> Handler(uint16_t code)
    {
        constexpr uint8_t C = MSG_NEEDS_CTX;
        constexpr bool qrx = Traits::kHasMediaWishes;  // QRX sends the _EX forms
        switch (code) {
        case 0x53: return {qrx ? nullptr : &WriteRequest<false>, C, &ReadRequest<false>, C};
        case 0x64: return {qrx ? &WriteRequest<true> : nullptr, C, &ReadRequest<true>, C};
        case 0x54: return {&WriteResponse, C, &ReadResponse, C};
        case 0x55: return {&WriteAck, C, &ReadAck, C};
        case 0x56: return {qrx ? nullptr : &WriteAdd<false>, C, &ReadAdd<false>, C};
        case 0x65: return {qrx ? &WriteAdd<true> : nullptr, C, &ReadAdd<true>, C};
        case 0x57: return {qrx ? nullptr : &WriteDel<false>, C, &ReadDel<false>, C};
        case 0x66: return {qrx ? &WriteDel<true> : nullptr, C, &ReadDel<true>, C};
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
        // The sign test is compiled only for a signed Seq; for an unsigned one it could never be
        // true.
        if constexpr (std::is_signed_v<Seq>)
            if (start < 0) return kOutOfWindow;
        // Both ends count as inside, so a start equal to first or newest is accepted.
        if (first <= start && start <= newest) return kAccepted;
        Seq d;
        if (start > newest) {
            // Without a positive rate the distance cannot be converted into time, so the start is
            // let through whatever the distance.
            if (rate <= 0) return kAccepted;
            if (__builtin_sub_overflow(start, newest, &d)) return kOutOfWindow;
            // Widening rate before the multiplication keeps the product exact, since a positive
            // int times a u32 fits in 64 bits. With newest 1000, rate 50 and queue time 4 the
            // allowance is 200: a start of 1200 is accepted, 1201 is not.
            const uint64_t allowed = static_cast<uint64_t>(rate) * queueTime;
            return static_cast<uint64_t>(d) <= allowed ? kAccepted : kOutOfWindow;
        }
        // From here the start lies before first. With first 500 and rate 50, a start of 450 is
        // accepted and 449 refused; with the strict bit even 499 is refused.
        if (strictBehind) return kOutOfWindow;
        if (rate <= 0) return kAccepted;
        if (__builtin_sub_overflow(first, start, &d)) return kOutOfWindow;
        return static_cast<uint64_t>(d) <= static_cast<uint64_t>(rate) ? kAccepted : kOutOfWindow;
    }

    // The mask of the channel's sub-streams (bits 0 .. count-1).
    static uint32_t ValidMask(int count)
    {
        if (count <= 0) return 0;
        // Shifting a 32-bit value by 32 is undefined, so a full mask is returned directly. Below
        // that, a count of 3 gives (1 << 3) - 1 = 0x7, and a count of zero or less gives an empty
        // mask, which lets CheckChange refuse every change.
        if (count >= 32) return 0xFFFFFFFFu;
        return (1u << count) - 1u;
    }

private:
    // The audio-only / video-only test of admission step 7 (QRX _EX forms).
    template <class Call>
    static bool WishMismatch(Call& call, TMsgChannel<G>& ch, TPeerChildOps<G>& child)
    {
        // The test works in one direction: a channel limited to audio refuses a child that does
        // not want audio only, but a channel with both media accepts children limited to either.
        if (ch.IsAudioOnly() && !child.IsAudioOnly()) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name,
                     "error:can't support because parent is audio only but child is not(%s)",
                     child.GetString().c_str());
            return true;
        }
        if (ch.IsVideoOnly() && !child.IsVideoOnly()) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name,
                     "error:can't support because parent is video only but child is not(%s)",
                     child.GetString().c_str());
            return true;
        }
        return false;
    }

    // SVC_REQ_EX (QRX): i64 sid, u32 mask, i64 start, u32 queue time.
    // SVC_REQ (ZVP): u32 sid, u32 mask, u32 start, u32 queue time.
    template <bool Ex>
    static MoxResult WriteRequest(W& call)
    {
        // The same context is needed in two views, the general message channel for the depth and
        // the service channel for the id and queue time; if either is absent nothing is written.
        TMsgChannel<G>* mch = B::Channel(call);
        auto* ch = B::template As<TPeerServiceChannel<G>>(call);
        if (!mch || !ch) return mox::kErrInvalidArgument;
        TPeerParentOps<G>* parent = B::template Arg<TPeerParentOps<G>>(call);
        if (!parent) return mox::kErrInvalidArgument;
        const int64_t sid = ch->GetPeerId();
        const uint32_t mask = parent->GetSubStreams();
        const Seq start = parent->GetReqSeqNum();
        const uint32_t qtime = ch->GetAvailQTime();
        CMoxByteWriter& w = call.body;
        if constexpr (Ex) {
            w.PutI64(sid);
            w.PutU32(mask);
            B::PutSeq(w, start);
        } else {
            w.PutU32(B::Low32(sid));
            w.PutU32(mask);
            // The plain form sends only the low 32 bits of the start, which ReadRequest reads back
            // with GetSeq32.
            w.PutU32(static_cast<uint32_t>(start));
        }
        w.PutU32(qtime);
        // The depth is left on the call object and is not part of the body.
        call.depth = TMsgDepth<G>::ServiceRequest(*mch, Traits::kHasMediaWishes);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,seq=%lld,streams=0x%08X,aQTime=%d",
                 static_cast<long long>(sid), static_cast<long long>(start), mask, static_cast<int>(qtime));
        return mox::kOk;
    }

    // Admission is a chain in which the first matching condition decides. A refusal is a normal
    // outcome: it is stored as the response code and the method still returns kOk. Only a failed
    // lookup of the queue's sequence numbers is returned as an error once the body has been read.
    template <bool Ex>
    static MoxResult ReadRequest(R& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        auto* ch = B::template As<TPeerServiceChannel<G>>(call);
        if (!mch || !ch) return mox::kErrInvalidArgument;
        TPeerChildOps<G>* child = B::template Arg<TPeerChildOps<G>>(call);
        if (!child) return mox::kErrInvalidArgument;
        if (B::Stopped(call, child)) return mox::kErrAlreadyStopped;
        CMoxByteReader& r = call.body;
        const int64_t peer = Ex ? r.GetI64() : static_cast<int64_t>(r.GetU32());
        const uint32_t mask = r.GetU32();
        const Seq start = Ex ? B::GetSeq(r) : B::GetSeq32(r);
        const uint32_t qtime = r.GetU32();
        if (!r.ok()) return B::BadLength(call, static_cast<long long>(r.remaining()));

        TChildLinkState<G>& st = child->ChildState();
        // The id is stored whatever the verdict; CheckChange later compares the sender of an add
        // or delete with it.
        st.requesterId = peer;
        const int rate = ch->GetTotalAveSeqPerSec();
        const std::string who = child->GetString();
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "[%s]rseq=%lld,rstreams=0x%08X,avQtime=%d,aveNumSeq=%d",
                 who.c_str(), static_cast<long long>(start), mask, static_cast<int>(qtime), rate);

        MoxResult rc = mox::kOk;
        uint32_t res = kRefused;
        Seq first = 0, newest = 0;
        if (!ch->HasParents() || !ch->HasChildren()) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:maybe already stopped");
        } else if (ch->IsParent(*child)) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:already parent(%s)", who.c_str());
        } else if (ch->IsChild(*child)) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:already child(%s)", who.c_str());
        } else if (peer == ch->GetPeerId()) {
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:illegal request(%s->%lld)", who.c_str(),
                     static_cast<long long>(ch->GetPeerId()));
        } else if (Ex && Traits::kHasMediaWishes && WishMismatch(call, *mch, *child)) {
            // refused
        } else if (!ch->IsBWAvailable()) {
            // Of the refusals, only this one keeps the requested start and queue time in the link
            // state.
            st.redirSeq = start;
            st.redirQTime = qtime;
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "error:bandwidth shortage");
            res = kNoBandwidth;
        } else if ((rc = ch->GetFirstSeq(first)) == mox::kOk && (rc = ch->GetFinalSeq(newest)) == mox::kOk) {
            // Both lookups have succeeded here. If either fails, this block is skipped, res stays
            // kRefused and rc carries the lookup's error.
            const bool strict = (TEngineServices<G>::Get().GetP2PMode() & kP2PStrictBehind) != 0;
            res = Window(first, newest, start, qtime, rate, strict);
            if (res == kAccepted) {
                // Start and mask are recorded on acceptance only; a refusal leaves the earlier
                // values in the link state.
                st.reqStart = start;
                st.subStreams = mask;
            }
        }
        // This is set even when rc holds an error, so WriteResponse has a code to send on each
        // path through the chain. In the log line below, a range of [0,0] can mean that the queue
        // was never asked.
        st.resCode = res;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "[%lld,%lld]:%lld,resCode=0x%08X",
                 static_cast<long long>(first), static_cast<long long>(newest), static_cast<long long>(start), res);
        return rc;
    }

    // Sends what ReadRequest left in the link state, so it must run after that request was read;
    // otherwise it repeats an older code.
    static MoxResult WriteResponse(W& call)
    {
        auto* child = B::template Arg<TPeerChildOps<G>>(call);
        if (!child) return mox::kErrInvalidArgument;
        call.body.PutU32(child->ChildState().resCode);
        return mox::kOk;
    }
    // The code is stored without being interpreted, and only after the length check, so a short
    // body leaves the previous value in place.
    static MoxResult ReadResponse(R& call)
    {
        TPeerParentOps<G>* parent = B::template Arg<TPeerParentOps<G>>(call);
        if (!parent) return mox::kErrInvalidArgument;
        if (B::Stopped(call, parent)) return mox::kErrAlreadyStopped;
        const uint32_t code = call.body.GetU32();
        if (!call.body.ok()) return B::BadLength(call, 0);
        parent->ParentState().resCode = code;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "retCode=0x%08X", code);
        return mox::kOk;
    }

    // ackCode must be set in the parent link's state before this runs, because the method sends it
    // as it stands.
    static MoxResult WriteAck(W& call)
    {
        auto* parent = B::template Arg<TPeerParentOps<G>>(call);
        if (!parent) return mox::kErrInvalidArgument;
        call.body.PutU32(parent->ParentState().ackCode);
        return mox::kOk;
    }
    // Mirrors ReadResponse on the serving side: the code goes into the child link's state and is
    // not acted on here.
    static MoxResult ReadAck(R& call)
    {
        TPeerChildOps<G>* child = B::template Arg<TPeerChildOps<G>>(call);
        if (!child) return mox::kErrInvalidArgument;
        if (B::Stopped(call, child)) return mox::kErrAlreadyStopped;
        const uint32_t code = call.body.GetU32();
        if (!call.body.ok()) return B::BadLength(call, 0);
        child->ChildState().ackCode = code;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "ackCode=0x%08X", code);
        return mox::kOk;
    }

    // SVC_ADD_EX (QRX): i64 sid, u32 mask, i64 start; SVC_ADD (ZVP): u32 each.
    template <bool Ex>
    static MoxResult WriteAdd(W& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        auto* ch = B::template As<TPeerServiceChannel<G>>(call);
        if (!mch || !ch) return mox::kErrInvalidArgument;
        TPeerParentOps<G>* parent = B::template Arg<TPeerParentOps<G>>(call);
        if (!parent) return mox::kErrInvalidArgument;
        const int64_t sid = ch->GetPeerId();
        // The mask comes from the link's current streamIdx, not from the full set that
        // WriteRequest sends, so streamIdx must be set before the message is written.
        const uint32_t mask = TStreamIndex<G>::MakeStreamIndex(static_cast<int>(parent->ParentState().streamIdx));
        const Seq start = parent->GetReqSeqNum();
        CMoxByteWriter& w = call.body;
        if constexpr (Ex) {
            w.PutI64(sid);
            w.PutU32(mask);
            B::PutSeq(w, start);
            // Only the extended form sets a depth; the plain form leaves the call's value
            // untouched.
            call.depth = TMsgDepth<G>::ServiceAdd(*mch);
        } else {
            w.PutU32(B::Low32(sid));
            w.PutU32(mask);
            w.PutU32(static_cast<uint32_t>(start));
        }
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,idx=0x%08X,seq=%lld", static_cast<long long>(sid),
                 mask, static_cast<long long>(start));
        return mox::kOk;
    }

    // SVC_DEL_EX (QRX): i64 sid, u32 mask; SVC_DEL (ZVP): u32 sid, u32 mask.
    template <bool Ex>
    static MoxResult WriteDel(W& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        auto* ch = B::template As<TPeerServiceChannel<G>>(call);
        if (!mch || !ch) return mox::kErrInvalidArgument;
        TPeerParentOps<G>* parent = B::template Arg<TPeerParentOps<G>>(call);
        if (!parent) return mox::kErrInvalidArgument;
        const int64_t sid = ch->GetPeerId();
        // As in WriteAdd, streamIdx must already name the sub-stream to drop. No start is sent,
        // because a removal needs no position.
        const uint32_t mask = TStreamIndex<G>::MakeStreamIndex(static_cast<int>(parent->ParentState().streamIdx));
        CMoxByteWriter& w = call.body;
        if constexpr (Ex) {
            w.PutI64(sid);
            call.depth = TMsgDepth<G>::ServiceDel(*mch);
        } else {
            w.PutU32(B::Low32(sid));
        }
        // Both forms share this field. It must follow the id, since ReadDel reads them in that
        // order.
        w.PutU32(mask);
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,idx=0x%08X", static_cast<long long>(sid), mask);
        return mox::kOk;
    }

    // What an add or delete must pass before anything changes: the child's
    // wishes (QRX _EX), the requester's id, and a mask of existing sub-streams.
    template <bool Ex>
    static MoxResult CheckChange(R& call, TMsgChannel<G>& mch, TPeerChildOps<G>& child, int64_t peer, uint32_t mask)
    {
        if (Ex && Traits::kHasMediaWishes && WishMismatch(call, mch, child)) return mox::kErrBadLength;
        // The comparison uses the full 64-bit id. If the request stored 0x100000005, a plain
        // message can only carry 5 and is refused.
        const int64_t own = child.ChildState().requesterId;
        if (peer != own) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:unmatched sid(%lld,%lld)",
                     static_cast<long long>(peer), static_cast<long long>(own));
            return mox::kErrBadLength;
        }
        const int count = mch.GetSubStreamCount();
        // A mask with a stray bit is refused whole and not trimmed. With 4 sub-streams the valid
        // mask is 0xF, so 0x3 passes while 0x13 and 0 fail.
        if (mask == 0 || (mask & ~ValidMask(count)) != 0) {
            MSG_LOGA(MOX_LOG_EOPR, G::kMsgLogFile, call.name, "error:invalid sub-streams(0x%08X,streams=%d)", mask,
                     count);
            return mox::kErrBadLength;
        }
        return mox::kOk;
    }

    // Validation comes first, then the mask is changed under the stream lock, and the bandwidth is
    // corrected after the lock is released. A message that fails a check therefore changes neither
    // the mask nor the book.
    template <bool Ex>
    static MoxResult ReadAdd(R& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        auto* ch = B::template As<TPeerServiceChannel<G>>(call);
        if (!mch || !ch) return mox::kErrInvalidArgument;
        TPeerChildOps<G>* child = B::template Arg<TPeerChildOps<G>>(call);
        if (!child) return mox::kErrInvalidArgument;
        if (B::Stopped(call, child)) return mox::kErrAlreadyStopped;
        CMoxByteReader& r = call.body;
        const int64_t peer = Ex ? r.GetI64() : static_cast<int64_t>(r.GetU32());
        const uint32_t mask = r.GetU32();
        const Seq start = Ex ? B::GetSeq(r) : B::GetSeq32(r);
        if (!r.ok()) return B::BadLength(call, static_cast<long long>(r.remaining()));
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,seq=%lld,streams=0x%08X",
                 static_cast<long long>(peer), static_cast<long long>(start), mask);
        // The shorthand relies on kOk being zero: any other result leaves here, before the lock is
        // taken.
        if (MoxResult rc = CheckChange<Ex>(call, *mch, *child, peer, mask)) return rc;

        // The key-frame wish comes from the depth value held by the child link, not from the body,
        // and only the extended form can carry it.
        const bool keyFrame = Ex && Traits::kAddCanStartAtKeyFrame && (child->GetLastDepth() & TMsgDepth<G>::kKeyFrame);
        TChildLinkState<G>& st = child->ChildState();
        uint32_t added;
        // The lock spans reading the old mask through storing the new one. Without it two changes
        // could start from the same old mask, and one would be lost or a sub-stream charged twice.
        child->LockStreams();
        {
            // With 0x3 held and 0x6 asked for, added is 0x4, the new mask is 0x7 and one
            // sub-stream is charged.
            const uint32_t cur = st.subStreams;
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "cur streams=0x%08X", cur);
            // Only sub-streams not yet held are copied and charged.
            added = mask & ~cur;
            if (added != 0) {
                // The copy runs under the lock, before the new bits are stored. A failed copy is
                // only logged: the bits still count as held and are charged, so a later delete
                // refunds the same number.
                const MoxResult crc = ch->CopyToChild(*child, added, start, keyFrame);
                if (crc != mox::kOk)
                    MSG_LOGA(MOX_LOG_WARN, G::kMsgLogFile, call.name, "error[0x%08X]:copy for child", crc);
                st.subStreams = cur | added;
            }
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "new streams=0x%08X", st.subStreams);
        }
        child->UnlockStreams();
        // added was fixed under the lock, so the charge matches the bits really set. Repeating an
        // add finds nothing new and costs nothing.
        if (added != 0) ch->CorrectBandwidth(std::popcount(added));
        return mox::kOk;
    }

    // The counterpart of ReadAdd, with the same checks and the same lock. Asking for sub-streams
    // that are not held is no error; they simply do not count.
    template <bool Ex>
    static MoxResult ReadDel(R& call)
    {
        TMsgChannel<G>* mch = B::Channel(call);
        auto* ch = B::template As<TPeerServiceChannel<G>>(call);
        if (!mch || !ch) return mox::kErrInvalidArgument;
        TPeerChildOps<G>* child = B::template Arg<TPeerChildOps<G>>(call);
        if (!child) return mox::kErrInvalidArgument;
        if (B::Stopped(call, child)) return mox::kErrAlreadyStopped;
        CMoxByteReader& r = call.body;
        const int64_t peer = Ex ? r.GetI64() : static_cast<int64_t>(r.GetU32());
        const uint32_t mask = r.GetU32();
        if (!r.ok()) return B::BadLength(call, static_cast<long long>(r.remaining()));
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "sid=%lld,streams=0x%08X", static_cast<long long>(peer),
                 mask);
        if (MoxResult rc = CheckChange<Ex>(call, *mch, *child, peer, mask)) return rc;

        TChildLinkState<G>& st = child->ChildState();
        uint32_t removed;
        child->LockStreams();
        {
            // With 0x7 held and 0xC named, removed is 0x4, the new mask is 0x3 and one sub-stream
            // is refunded.
            const uint32_t cur = st.subStreams;
            MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "cur streams=0x%08X", cur);
            // Only sub-streams actually held are removed and refunded.
            removed = mask & cur;
            st.subStreams = cur & ~removed;
        }
        child->UnlockStreams();
        // This must come after the mask has shrunk, and it is called with the stream lock already
        // released.
        if (removed != 0) child->FilterData();
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "new streams=0x%08X", st.subStreams);
        // popcount returns a signed int, so negating it yields a true negative correction, the
        // reverse of the one made by ReadAdd.
        if (removed != 0) ch->CorrectBandwidth(-std::popcount(removed));
        return mox::kOk;
    }

    // SVC_STOP: empty body; the link is required but not read.
    static MoxResult WriteStop(W& call)
    {
        return B::template Arg<void>(call) ? mox::kOk : mox::kErrInvalidArgument;
    }
    // The end of service is acted on at once, unlike the response, which is only stored. A link
    // that already counts as stopped returns kErrAlreadyStopped, so a repeated message does not
    // stop it again.
    static MoxResult ReadStop(R& call)
    {
        TPeerParentOps<G>* parent = B::template Arg<TPeerParentOps<G>>(call);
        if (!parent) return mox::kErrInvalidArgument;
        if (B::Stopped(call, parent)) return mox::kErrAlreadyStopped;
        MSG_LOGA(MOX_LOG_INFO, G::kMsgLogFile, call.name, "parent stop(%s)", parent->GetString().c_str());
        // The state changes before Stop is called, so Stop already runs with the new state in
        // place.
        parent->SetState(2);
        parent->Stop(3);
        return mox::kOk;
    }
};

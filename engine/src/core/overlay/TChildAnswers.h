// The six answers of a child link's request phase: monitor, the two member
// lists, probe (info) and the two service requests. Each takes the header
// the server thread read (the body is still on the socket), reads the body
// through the link's codec with the link as argument, and sends its answer
// whole. A service answer that grants also reads the child's
// acknowledgement. Link is TPeerChild<G>, whose private parts the answers use.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "MoxBin.h"
#include "MoxResult.h"
#include "core/overlay/TCandidatePool.h"
#include "core/overlay/TOverlayTraits.h"
#include "core/overlay/TPeerChildNames.h"
#include "core/wire/MsgLog.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TMsgChannelOps.h"
#include "core/wire/TMsgDepth.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgPeerProbe.h"
#include "core/wire/TPeerCandidatesOps.h"
#include "core/wire/TPeerServiceChannel.h"

// Expands with the names `fn` and `Names` of the place that uses it, so a method that logs needs a
// local or parameter called `fn`. __VA_OPT__ drops the comma when a format has no arguments. The
// macro is undefined again at the end of the header.
#define ANSWER_LOG(level, fmt, ...) MSG_LOGA(level, Names::kLogFile, fn, fmt __VA_OPT__(, ) __VA_ARGS__)

// Holds no state of its own: each answer resets its fields in the link's cs_, lets the codec's
// reader run with the link as argument, then builds the reply from the same link. The order is
// therefore fixed as reset, read, decide, send. A step runs only while the result so far is 0, and
// the first failure is what the caller gets.
template <class G>
class TChildAnswers {
    using Names = TPeerChildNames<G>;
    using Header = TMsgHeader<G>;
    using Seq = typename G::Seq;

public:
    template <class Link>
    static MoxResult Monitor(Link& l, const Header& h)
    {
        static constexpr const char* fn = "response_to_MONITOR_REQ";
        Begin(l, fn);
        // Cleared before the body is read, so that an option from an earlier request on this link
        // cannot carry over into this answer.
        l.cs_.monitorOption = 0;
        MoxResult rc = ReadRequest(l, h, childlink::kMonitorReq, fn);
        if (rc == mox::kOk) rc = CreateAndSend(l, childlink::kMonitorRes, l.AsArg(), "HS_MSG_%s_MONITOR_RES", fn);
        ANSWER_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // `ex` picks the expected request type and the reply type together, so it must agree with the
    // header: ReadRequest refuses the other variant, and no reply is sent then.
    template <class Link>
    static MoxResult MemberList(Link& l, const Header& h, bool ex)
    {
        static constexpr const char* fn = "response_to_MEMBER_LIST_REQ";
        Begin(l, fn);
        MoxResult rc =
            ReadRequest(l, h, ex ? childlink::kMemberListReqEx : childlink::kMemberListReq, fn);
        if (rc == mox::kOk) {
            // Lives on the stack until CreateAndSend has returned, because the codec gets it by
            // pointer as the message argument when the channel has no pool.
            NoMembers none;
            TPeerCandidatesOps<G>* pool = l.chan_.GetCandidatePool();
            if (pool == nullptr) pool = &none;
            rc = CreateAndSend(l, ex ? childlink::kMemberListResEx : childlink::kMemberListRes, pool,
                               ex ? "%s_MEMBER_LIST_RES_EX" : "%s_MEMBER_LIST_RES", fn);
        }
        ANSWER_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    template <class Link>
    static MoxResult Info(Link& l, const Header& h)
    {
        static constexpr const char* fn = "response_to_INFO_REQ";
        Begin(l, fn);
        TChildLinkState<G>& st = l.cs_;
        // The three probe fields start empty for each request; the length and text are settled
        // further down, after the body has been read.
        st.probeFlags = 0;
        st.probePayloadLen = 0;
        st.probeText.clear();
        MoxResult rc = ReadRequest(l, h, childlink::kInfoReq, fn);
        // Looked at after the read, since the link may have been stopped while this thread waited
        // for the body. No figures are collected and nothing is sent then.
        if (rc == mox::kOk && l.stopped_.load()) {
            ANSWER_LOG(MOX_LOG_EOPR, "error:maybe already stopped");
            rc = mox::kErrAlreadyStopped;
        }
        if (rc == mox::kOk) {
            // Flags and requested length are combined into the length that will be sent; 0 means
            // an answer with the text alone.
            st.probePayloadLen = TMsgPeerProbe<G>::SettlePayloadLength(st.probeFlags, st.probePayloadLen);
            if (st.probePayloadLen != 0) {
                // A few bytes of request must not buy 64 KiB of uplink again and again.
                std::string from;
                (void)l.GetRemoteAddress(from);
                // Asked only for a length other than 0, so a probe without filler does not use up
                // its address's turn. A refused turn drops just the filler: the requester still
                // gets the figures.
                if (!l.owner_.TakeFillerTurn(from)) {
                    ANSWER_LOG(MOX_LOG_INFO, "no filler within the window(%s)", from.c_str());
                    st.probePayloadLen = 0;
                }
            }
            st.probeText = TMsgPeerProbe<G>::BuildText(ProbeFigures(l));
            ANSWER_LOG(MOX_LOG_INFO, "%s,payloadLen=%d", st.probeText.c_str(), static_cast<int>(st.probePayloadLen));
            rc = CreateAndSend(l, childlink::kInfoRes, l.AsArg(), "%s_INFO_RES", fn);
        }
        ANSWER_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // 0: granted and acknowledged; else the refusal, the child's decline or
    // the failure (the connection then ends).
    template <class Link>
    static MoxResult Service(Link& l, const Header& h, bool ex)
    {
        using namespace childlink;
        static constexpr const char* fn = "response_to_SVC_REQ";
        Begin(l, fn);
        TChildLinkState<G>& st = l.cs_;
        // Answer takes resCode 0 as granted and ReadAck takes ackCode 0 as acknowledged, so both
        // are reset before any reader of this request runs.
        st.resCode = 0;
        st.ackCode = 0;
        // The wishes travel as bits of the header's depth byte and are known before the body is
        // read. They are only switched on here: a request without a bit leaves an earlier wish as
        // it was.
        const uint8_t depth = h.Depth();
        if (depth & TMsgDepth<G>::kKeyFrame) {
            ANSWER_LOG(MOX_LOG_INFO, "keyframe requested");
            l.keyFrame_.store(true);
        }
        // The branch is compiled only for a generation with media wishes, and even there the plain
        // request's bits are ignored; only the extended request counts.
        if constexpr (Names::kMediaWishes) {
            if (ex && (depth & TMsgDepth<G>::kAudioOnly)) {
                ANSWER_LOG(MOX_LOG_INFO, "audio only requested");
                l.audioOnly_.store(true);
            }
            if (ex && (depth & TMsgDepth<G>::kVideoOnly)) {
                ANSWER_LOG(MOX_LOG_INFO, "video only requested");
                l.videoOnly_.store(true);
            }
        }
        MoxResult rc = ReadRequest(l, h, ex ? kSvcReqEx : kSvcReq, fn);
        if (rc == mox::kOk) {
            // requesterId comes out of the body, so the ids can be set only after a successful
            // read, and they are in place before the answer is built.
            l.SetIds(l.GetChannelID(), st.requesterId);
            rc = Answer(l, ex, fn);
        }
        // Answer returns the refusal code itself. With resCode 4, rc becomes 4, the start sequence
        // stays untouched, no acknowledgement is awaited and the caller gets 4.
        if (rc == mox::kOk) {
            l.startSeq_.store(st.reqStart);
            rc = ReadAck(l, fn);
        }
        ANSWER_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

private:
    // The member list of a channel without a pool: empty.
    class NoMembers : public TPeerCandidatesOps<G> {
    public:
        // Additions report success and are dropped. The list call leaves the caller's vector as it
        // is, which makes the encoded list empty.
        bool IsAlreadyStopped() override { return false; }
        MoxResult AddCandidate(const MsgPeerRecord&) override { return mox::kOk; }
        void GetMemberList(std::vector<TMemberRecord<G>>&) override {}
        MoxResult AddCandidates(const std::vector<MsgPeerRecord>&) override { return mox::kOk; }
    };

    template <class Link>
    static void Begin(Link& l, const char* fn)
    {
        ANSWER_LOG(MOX_LOG_INFO, "start(ch=%lld,%s:%d)", static_cast<long long>(l.GetChannelID()), l.GetIP().c_str(),
                   static_cast<int>(l.GetPort()));
    }

    // Type check, body, reader.
    template <class Link>
    static MoxResult ReadRequest(Link& l, const Header& h, uint16_t expect, const char* fn)
    {
        // Checked before the body is touched. On a mismatch any body stays unread on the socket,
        // so the next bytes there need not be a header.
        if (h.Type() != expect) {
            ANSWER_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X,0x%X)", h.Type(), expect);
            return childlink::kErrUnexpected;
        }
        _BIN body{};
        const uint32_t len = h.BodyLength();
        MoxResult rc = l.RecvBody(len, &body);
        if (rc != mox::kOk) {
            // Every failure but a memory one is logged here. The buffer is reset on this path too,
            // as it may have been allocated before the receive failed.
            if (rc != mox::kErrMemory)
                ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive data(%s:%d),len=%u", rc, l.GetIP().c_str(),
                           static_cast<int>(l.GetPort()), len);
            BINReset(&body);
            return rc;
        }
        // The reader stores what it finds in the link. The body is freed right after, so nothing
        // may keep a pointer into it.
        rc = l.codec_.Process(l.MsgCtx(), expect, body.data, body.size, l.AsArg());
        BINReset(&body);
        if (rc != mox::kOk) ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:processing msg(0x%X)", rc, expect);
        return rc;
    }

    // Builds the message of `type` and sends it whole; `what` names it in
    // the failure lines (a format taking the generation's prefix).
    template <class Link>
    static MoxResult CreateAndSend(Link& l, uint16_t type, CMsgArg* arg, const char* what, const char* fn)
    {
        // `what` must hold exactly one %s, for the prefix. A longer name is cut to 63 characters,
        // which affects only the log lines.
        char name[64];
        std::snprintf(name, sizeof(name), what, Names::kPrefix);
        _BIN bin{};
        MoxResult rc = l.codec_.Create(l.MsgCtx(), type, &bin, arg);
        if (rc != mox::kOk) {
            ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:creating %s", rc, name);
        } else {
            rc = l.SendWhole(bin.data, bin.size);
            if (rc != mox::kOk) ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:sending %s,len=%u", rc, name, bin.size);
        }
        BINReset(&bin);
        return rc;
    }

    // FSEQ, LSEQ, DEPTH, NSERVING, UCPU, UMEM, ATTR, ISPINDEX.
    template <class Link>
    static TProbeProps<G> ProbeFigures(Link& l)
    {
        TProbeProps<G> p;
        TMsgChannel<G>* mch = l.chan_.GetLinkMsgChannel();
        // A cast of a null channel yields null, so a missing channel or interface just leaves
        // these figures at their defaults, as does a sequence call that fails.
        if (auto* svc = dynamic_cast<TPeerServiceChannel<G>*>(mch)) {
            Seq s{};
            if (svc->GetFirstSeq(s) == mox::kOk) p.firstSeq = s;
            if (svc->GetFinalSeq(s) == mox::kOk) p.lastSeq = s;
        }
        p.depth = l.chan_.GetMinDepth();
        p.serving = l.chan_.GetChildTotalStreams();
        p.cpu = Names::Resources().GetCPUUsage();
        p.mem = Names::Resources().GetMemUsage();
        if (auto* ops = dynamic_cast<TMsgChannelOps<G>*>(mch))
            p.attr = static_cast<decltype(p.attr)>(ops->GetViewerAttribute());
        p.isp = static_cast<uint32_t>(TOverlayTraits<G>::NetCapacity().GetISPIndex());
        return p;
    }

    // The result (or a redirection list for a bandwidth refusal). 0 only
    // when granted and the answer went out.
    template <class Link>
    static MoxResult Answer(Link& l, bool ex, const char* fn)
    {
        using namespace childlink;
        TChildLinkState<G>& st = l.cs_;
        const uint32_t res = st.resCode;
        MsgPeerListArg redirect;
        uint16_t type = kSvcRes;
        CMsgArg* arg = l.AsArg();
        // Only this code asks the pool for other peers. Without a pool, or with no usable
        // candidate, type and argument keep their first values and the child gets the plain
        // refusal.
        if (res == 4) {
            if (TCandidatePool<G>* pool = l.chan_.GetCandidatePool()) {
                const MsgPeerRecord self = l.ToRecord();
                // Clamped because the wire value is unsigned: 3000000000 becomes 2147483647, where
                // a bare cast would give -1294967296.
                const int qtime = st.redirQTime > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(st.redirQTime);
                const MoxResult prc = pool->GetCandidateEx(-1, st.redirSeq, qtime, &self, redirect.value,
                                                           kRedirectReason, {}, kRedirectMax, kRedirectDepth);
                // A failed call may have left entries behind; clearing them leads to the plain
                // refusal. The cap below keeps the message within kRedirectMax entries whatever
                // the pool returned.
                if (prc != mox::kOk) redirect.value.clear();
                if (redirect.value.size() > static_cast<size_t>(kRedirectMax)) redirect.value.resize(kRedirectMax);
            }
            if (!redirect.value.empty()) {
                ANSWER_LOG(MOX_LOG_INFO, "now redirecting(%d)...", static_cast<int>(redirect.value.size()));
                // Type and argument change together, since the redirect message is written from
                // the list and not from the link.
                type = ex ? kRedirectEx : kRedirect;
                arg = &redirect;
            }
        }
        _BIN bin{};
        MoxResult rc = l.codec_.Create(l.MsgCtx(), type, &bin, arg);
        if (rc != mox::kOk) {
            ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:creating 0x%04X", rc, type);
        } else {
            ANSWER_LOG(MOX_LOG_INFO, "retCode=0x%08X", res);
            rc = l.SendWhole(bin.data, bin.size);
            if (rc != mox::kOk)
                ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:sending HS_MSG_%s_SVC_RES,len=%u", rc, Names::kPrefix,
                           bin.size);
        }
        BINReset(&bin);
        // A failure to build or send outranks the decision. After a redirect went out the result
        // is still 4, so the caller does not wait for an acknowledgement.
        if (rc != mox::kOk) return rc;
        return res;
    }

    // Runs only after a grant was sent whole. It reads one more message in the usual order of
    // header, check, type, body and reader, blocking the calling thread on the socket.
    template <class Link>
    static MoxResult ReadAck(Link& l, const char* fn)
    {
        using namespace childlink;
        Header h{};
        MoxResult rc = l.Recv(h.raw, static_cast<int>(G::kHeaderSize));
        if (rc != mox::kOk) {
            ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:receiving header", rc);
            return rc;
        }
        // The header is checked against the channel's id and version byte before its type and
        // length are used.
        rc = l.codec_.CheckMsgEx(l.chan_.GetChannelID(), &h, l.chan_.GetVersionByte());
        if (rc != mox::kOk) {
            ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid msg", rc);
            return rc;
        }
        if (h.Type() != kSvcAck) {
            ANSWER_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X,0x%X)", h.Type(), kSvcAck);
            return kErrUnexpected;
        }
        const uint32_t len = h.BodyLength();
        _BIN body{};
        rc = l.RecvBody(len, &body);
        if (rc != mox::kOk) {
            if (rc != mox::kErrMemory) ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:receiving body,len=%u", rc, len);
            BINReset(&body);
            return rc;
        }
        rc = l.codec_.Process(l.MsgCtx(), kSvcAck, body.data, body.size, l.AsArg());
        BINReset(&body);
        if (rc != mox::kOk) {
            ANSWER_LOG(MOX_LOG_EOPR, "error[0x%08X]:processing msg(0x%X,len=%u)", rc, kSvcAck, len);
            return rc;
        }
        // Filled by the reader just run. A code other than 0 is the child's decline and is
        // returned unchanged, so an ack of 5 makes Service return 5.
        const uint32_t ack = l.cs_.ackCode;
        ANSWER_LOG(MOX_LOG_INFO, "ackCode=0x%08X", ack);
        if (ack != 0) {
            ANSWER_LOG(MOX_LOG_EOPR, "error:ackCode=0x%08X", ack);
            return ack;
        }
        return mox::kOk;
    }
};

#undef ANSWER_LOG

// One parent link (CQRXPeerParent / CZVPPeerParent): the connection to the
// node that serves some of the channel's sub-streams. Start runs the service
// handshake on the caller's thread and, when accepted, starts the receiver,
// which starts the monitor. The parents collection owns the link; Stop only
// marks it and sets the stop event, the receiver says goodbye, closes the
// socket and releases the sub-streams; the destructor joins both threads.
//
// Locks, outer before inner: the link lock (handshake, add), the in-stream
// table lock, the in-streams' own locks. Every send and every send time-out
// change takes the send lock, so messages from the handshake, adds and
// deletes, the collection's gossip and the goodbye never interleave.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "CMoxCritSec.h"
#include "CMoxEvent.h"
#include "CMoxSocket.h"
#include "CMoxSync.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/overlay/CParentBandwidthCheck.h"
#include "core/overlay/CParentQualityGate.h"
#include "core/overlay/CServerNoticeCheck.h"
#include "core/overlay/COverlaySettings.h"
#include "core/overlay/TParentLinkChannel.h"
#include "core/overlay/TPeer.h"
#include "core/overlay/TPeerInStream.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgCodec.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgOwner.h"
#include "core/wire/TPeerParentOps.h"
#include "core/wire/TStreamData.h"
#include "core/wire/TStreamIndex.h"

// The generation's parent-link names and message codes.
template <class G>
struct TPeerParentNames;
// The primary template is only declared, so a generation without its own specialisation does not
// compile. TPeerParent takes the message codes from here and branches on the four flags, so a new
// generation has to supply the whole set.
template <>
struct TPeerParentNames<QRXGeneration> {
    static constexpr const char* kLogFile = "CQRXPeerParent";
    static constexpr uint16_t kRequest = 0x64;  // QRX_SVC_REQ_EX
    static constexpr uint16_t kAdd = 0x65;      // QRX_SVC_ADD_EX
    static constexpr uint16_t kDel = 0x66;      // QRX_SVC_DEL_EX
    static constexpr uint16_t kGoodbye = 0x4D;  // QRX_VIEWER_STOP_EX
    static constexpr const char* kRequestName = "QRX_SVC_REQ";
    static constexpr const char* kAckName = "QRX_SVC_ACK";
    static constexpr const char* kGoodbyeName = "QRX_VIEWER_STOP";
    // The state turns 1 before the receiver starts (ZVP: at the end of Start).
    static constexpr bool kServingBeforeReceiver = true;
    // The receiver drops a node that ignores the audio-only / video-only wish.
    static constexpr bool kMediaWishGuard = true;
    // The monitor only sets the time-out while the channel is on hold.
    static constexpr bool kHoldOnTest = true;
    // The channel's wish changes are re-sent per sub-stream.
    static constexpr bool kUpdateAll = true;
};
// All four flags are false here: the state turns serving at the end of Start, no media-wish check
// is compiled in, the monitor does not ask whether the channel is on hold, and UpdateAllSubStream
// cannot be called.
template <>
struct TPeerParentNames<ZVPGeneration> {
    static constexpr const char* kLogFile = "CZVPPeerParent";
    static constexpr uint16_t kRequest = 0x53;  // ZVP_SVC_REQ
    static constexpr uint16_t kAdd = 0x56;
    static constexpr uint16_t kDel = 0x57;
    static constexpr uint16_t kGoodbye = 0x3B;  // ZVP_VIEWER_STOP
    static constexpr const char* kRequestName = "ZVP_SVC_REQ";
    static constexpr const char* kAckName = "ZVP_SVC_ACK";
    static constexpr const char* kGoodbyeName = "ZVP_VIEWER_STOP";
    static constexpr bool kServingBeforeReceiver = false;
    static constexpr bool kMediaWishGuard = false;
    static constexpr bool kHoldOnTest = false;
    static constexpr bool kUpdateAll = false;
};

namespace parentlink {
// Start returns this when the node answered with a redirection list. It is non-zero, so the link
// goes through the failure path (socket closed, sub-streams detached), but a caller can still tell
// it from the 0xE... errors.
constexpr MoxResult kRedirected = 4;
// Used twice for one decision: it goes to the node as the ack code, and Start then returns it,
// when the restored sub-stream may no longer be taken over this connection.
constexpr MoxResult kDiscarded = 0xFFFFFFFFu;
constexpr MoxResult kErrUnexpected = 0xE0000005;
constexpr MoxResult kErrThread = 0xE0000006;
// Not limited to failed waits: an alert that left no error code, a malformed unit and an ignored
// media wish are reported with it too.
constexpr MoxResult kErrWait = 0xE0000007;
constexpr MoxResult kErrNoParent = 0xE0000701;
constexpr MoxResult kErrSocket = 0xE1010000;
constexpr MoxResult kErrCutDown = 0xE1040000;
constexpr uint16_t kSvcRes = 0x54;
constexpr uint16_t kSvcAck = 0x55;
constexpr uint16_t kAlert = 0x06;
constexpr uint16_t kRedirect = 0x35;
constexpr uint16_t kRedirectEx = 0x4B;
constexpr uint16_t kVideo = 0x36;
constexpr uint16_t kAudio = 0x37;
// A link is built until its handshake is accepted, then serving. It becomes finished when the
// handshake or a read fails, or when the last sub-stream is detached. Finished makes
// AttachSubStream refuse, makes the goodbye carry reason 5 and makes the receiver notify the
// in-streams.
constexpr int kStateBuilt = 0, kStateServing = 1, kStateFinished = 2;
constexpr uint32_t kGoodbyeSendMs = 500;
// Compared with >=, so the limit means more than 5000 ms: with the guard started at tick 10000, a
// unit at 15000 still passes and one at 15001 drops the link.
constexpr uint64_t kAudioOnlyLimitMs = 5001;
constexpr uint64_t kQualityGateMs = 251;
constexpr uint32_t kMonitorJoinMs = 1000;
}  // namespace parentlink

// Needs Names in scope, so it works only inside the class and is undefined again after it.
// __VA_OPT__ drops the comma when a call has a format and no arguments. The format may be a
// conditional expression, which the sequence-number logs rely on.
#define PARENT_LOG(level, fmt, ...) MSG_LOGA(level, Names::kLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// The codec sees the link through TPeerParentOps: it reads the sub-stream mask and the requested
// sequence number there and exchanges result codes through ParentState. In-streams wanted in the
// first request are attached with the one-argument AttachSubStream before Start; the two-argument
// form adds one to a running link and tells the node. The channel and the in-streams are not owned
// and must outlive the link's threads.
template <class G>
class TPeerParent : public TPeer<G>, public TPeerParentOps<G>, public TMsgOwner<G> {
public:
    using Seq = typename G::Seq;
    using Names = TPeerParentNames<G>;
    using InStream = TPeerInStream<G>;
    using Unit = TOverlayUnit<G>;
    using Header = TMsgHeader<G>;
    using Config = TEngineConfig<G>;

    // The table gets one slot per sub-stream of the channel and keeps that size for the link's
    // life. Without a message channel it has no slots: attaching then fails with an invalid
    // argument and arriving units are dropped.
    TPeerParent(const MsgPeerRecord& peer, TParentLinkChannel<G>& channel)
        : TPeer<G>(peer), chan_(channel), codec_(false), stopEvent_(true)
    {
        const int n = channel.GetLinkMsgChannel() ? channel.GetLinkMsgChannel()->GetSubStreamCount() : 0;
        streams_.assign(static_cast<size_t>(n > 0 ? n : 0), nullptr);
        // Starts at the present tick instead of 0, so the first server notice is measured from the
        // moment the link was built.
        noticeTick_.store(CEngineClock::TickMs());
        CMoxSocket& s = this->GetSocket();
        // WaitServing adds the send, connect and receive time-outs to bound its wait: with these
        // values 3000 + 3000 + 3000 = 9000 ms.
        s.m_nSendTimeout = 3000;
        s.m_nRecvTimeout = 3000;
        s.m_nConnTimeout = 3000;
        s.m_nWaitTimeout = 500;
    }

    ~TPeerParent() override
    {
        // Stop sets the event that both threads watch. Without it the joins below could wait on a
        // receiver that has no reason to end.
        if (!stopped_.load()) Stop(0);
        if (threads_.load() != 0) {
            PARENT_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
            // Unblock a read; the receiver ends through the stop event.
            CMoxAutoLock link(this->GetLinkLock());
            // The receiver closes the socket under the link lock, so holding that lock here keeps
            // the descriptor from being closed, and its number reused by another socket, between
            // reading it and shutting it down.
            const int fd = this->GetSocket().GetSocket();
            if (fd != -1) CMoxSocket::Shutdown(fd, static_cast<QRX_SOCK_SHUTDOWN_HOW>(2));
        } else {
            PARENT_LOG(MOX_LOG_INFO, "thread clear");
        }
        // The receiver is joined first because it joins the monitor itself; only after it has
        // ended can this thread look at monitor_ without two threads joining it at once.
        if (receiver_.joinable()) receiver_.join();
        if (monitor_.joinable()) monitor_.join();
    }

    TPeerParent(const TPeerParent&) = delete;
    TPeerParent& operator=(const TPeerParent&) = delete;

    // ---- TPeerLinkOps / TMsgOwner ----
    std::string GetString() override { return TPeer<G>::GetString(); }
    bool GetRemoteAddress(std::string& addr) override
    {
        addr = this->GetIP();
        return !addr.empty();
    }
    // Logs a line each time the answer is yes. The receiver, the monitor and the socket callback
    // therefore read stopped_ directly, as they may test it many times while the link winds down.
    bool IsAlreadyStopped() override
    {
        if (!stopped_.load()) return false;
        PARENT_LOG(MOX_LOG_INFO, "already stopped");
        return true;
    }
    TMsgChannel<G>* GetMsgChannel() override { return chan_.GetLinkMsgChannel(); }

    // ---- TPeerParentOps ----
    MsgParentLinkState& ParentState() override { return linkState_; }
    // Bit i stands for slot i: with slots 0 and 2 filled the mask is 1 + 4 = 5. Slots from 32 on
    // are left out, since shifting a 32-bit value that far is undefined. The table lock is taken
    // here, so a caller that already holds it relies on the lock being re-entrant.
    uint32_t GetSubStreams() override
    {
        CMoxAutoLock lock(streamLock_);
        uint32_t mask = 0;
        for (size_t i = 0; i < streams_.size() && i < 32; ++i)
            if (streams_[i] != nullptr) mask |= 1u << i;
        return mask;
    }
    Seq GetReqSeqNum() override { return reqSeq_.load(); }
    void SetReqSeqNum(Seq seq) { reqSeq_.store(seq); }
    // A node counts as a neighbor server when it is not the origin server and its peer id is 0.
    // Such a link is checked against channel id -1 instead of its own, and its units are marked as
    // server data in PushData.
    bool IsNeighborServer() override { return !IsServer() && this->GetPeerID() == 0; }
    int64_t GetPeerChannelID() override { return this->GetChannelID(); }
    uint32_t GetStopReason() override { return stopReason_.load(); }
    // Wraps the record in a temporary peer and asks the attached in-streams whether it is among
    // their previous parents; one match is enough. The table lock keeps an in-stream from being
    // detached during the search.
    bool FindFailedPeer(const MsgPeerRecord& peer) override
    {
        TPeer<G> probe(peer);
        CMoxAutoLock lock(streamLock_);
        for (InStream* s : streams_)
            if (s != nullptr && s->FindPrevParentList(probe)) return true;
        return false;
    }
    void SetState(int state) override { state_.store(state); }
    int GetState() const { return state_.load(); }

    // Reason map: 3 → 5, 7 and 15 → 1, 16 → 2, anything else → 0. Neither
    // closes the socket nor waits: the receiver notices the event.
    void Stop(int reason) override
    {
        PARENT_LOG(MOX_LOG_INFO, "start");
        if (IsAlreadyStopped()) return;
        stopped_.store(true);
        // The reason has to be stored before the event is set: the receiver may send the goodbye
        // as soon as it sees the event, and the codec reads the reason through GetStopReason.
        stopReason_.store(MapStopReason(reason));
        stopEvent_.Set();
        PARENT_LOG(MOX_LOG_INFO, "end");
    }
    static uint32_t MapStopReason(int reason)
    {
        switch (reason) {
        case 3: return 5;
        case 7:
        case 15: return 1;
        case 16: return 2;
        default: return 0;
        }
    }

    // True when no thread of the link runs.
    bool IsClear() const { return threads_.load() == 0; }
    // Leaves a request that the receiver takes after it has processed a message other than a video
    // or audio unit. It then closes the socket and ends the link with kErrCutDown.
    void CutDown() { cutDown_.store(true); }
    // Has to be set before Start. The handshake asks the channel whether this in-stream's index
    // may still be taken over the link, and Start clears the pointer afterwards, so it holds for
    // one attempt. Not owned.
    void SetRestoreTarget(InStream* target) { restoreTarget_ = target; }
    int GetSamplingTime() const { return sampling_.load(); }

    // The link's node is the channel's origin server.
    bool IsServer()
    {
        const MsgPeerRecord srv = chan_.GetServerPeer();
        // Either address family may match, because the link knows one address while the server
        // record carries both. The port must match too, so another node on the server's host is
        // not taken for the server.
        return (this->IsEqualIP(srv.ipv4.c_str()) || this->IsEqualIP(srv.ipv6.c_str())) && this->GetPort() == srv.port;
    }

    // ---- the handshake ----
    [[nodiscard]] MoxResult Start() { return Start(reqSeq_.load()); }
    [[nodiscard]] MoxResult Start(Seq seq)
    {
        using namespace parentlink;
        PARENT_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "start:%s,reqSeq#=%lld" : "start:%s,reqSeq#=%u",
                   GetString().c_str(), SeqArg(seq));
        reqSeq_.store(seq);
        // Both codes may still hold the result of an earlier attempt. The codec writes the node's
        // answer into this structure, and Handshake reads any non-zero resCode as a refusal.
        linkState_.resCode = 0;
        linkState_.ackCode = 0;
        CMoxCritSec& linkLock = this->GetLinkLock();
        // Held through the whole handshake, connecting and reading included, so an add that needs
        // this lock waits until the outcome is known. It is released by hand because the failure
        // path must leave it before touching the sub-stream table and the candidate pool.
        linkLock.Lock();
        // A connected socket is a working link: refuse and touch nothing.
        if (this->GetSocket().IsValid()) {
            PARENT_LOG(MOX_LOG_EOPR, "error:already established socket");
            linkLock.Unlock();
            PARENT_LOG(MOX_LOG_INFO, "end[0x%08X]", kErrSocket);
            return kErrSocket;
        }
        MoxResult rc = Handshake();
        restoreTarget_ = nullptr;
        if (rc == mox::kOk) {
            linkLock.Unlock();
            if constexpr (!Names::kServingBeforeReceiver) state_.store(kStateServing);
        } else {
            // A failed link is left without a socket and without sub-streams. Detaching also gives
            // back the bandwidth taken when they were attached, and the finished state makes later
            // attaches fail, so the caller has to build a new link.
            this->GetSocket().Close();
            linkLock.Unlock();
            DetachAllSubStream();
            state_.store(kStateFinished);
        }
        PARENT_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // ---- sub-stream bookkeeping ----
    [[nodiscard]] MoxResult AttachSubStream(InStream* s)
    {
        if (s == nullptr) {
            PARENT_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        // Built and serving are both accepted: before Start, attaching only fills the table so
        // that the request can name the sub-stream. This form sends nothing to the node.
        if (state_.load() == parentlink::kStateFinished) {
            PARENT_LOG(MOX_LOG_EOPR, "error:maybe dead peer(%s)", GetString().c_str());
            return parentlink::kErrNoParent;
        }
        {
            CMoxAutoLock lock(streamLock_);
            const int idx = s->GetIdx();
            if (idx < 0 || static_cast<size_t>(idx) >= streams_.size()) {
                PARENT_LOG(MOX_LOG_EOPR, "error:invalid argument");
                return mox::kErrInvalidArgument;
            }
            streams_[static_cast<size_t>(idx)] = s;
        }
        // Books the sub-stream's minimum bandwidth against the node, outside the table lock.
        // DetachSubStream and DetachAllSubStream book it back: with a minimum of 100, attaching
        // gives -100 and detaching +100.
        if (TCandidatePool<G>* pool = chan_.GetCandidatePool())
            pool->CalibrateBW(this->ToRecord(), -static_cast<int32_t>(chan_.GetMinBW()));
        return mox::kOk;
    }

    [[nodiscard]] MoxResult AttachSubStream(InStream* s, Seq seq)
    {
        using namespace parentlink;
        if (s == nullptr) {
            PARENT_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        if (stopped_.load()) {
            PARENT_LOG(MOX_LOG_EOPR, "error:already stopped");
            return mox::kErrAlreadyStopped;
        }
        const int idx = s->GetIdx();
        PARENT_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "start:%d,%lld" : "start:%d,%u", idx, SeqArg(seq));
        // The waiting and the quality checks run before the link lock is taken, since they may
        // sleep or last for seconds. A wait that runs out is not an error here; UpdateInfo then
        // refuses because the state is not serving.
        MoxResult rc = WaitServing();
        if (rc == mox::kOk) rc = CheckAddable(s);
        // A filled slot counts as success: nothing is sent, and the requested sequence number
        // stays as it was.
        if (rc == kAlreadyMine) {
            rc = mox::kOk;
        } else if (rc == mox::kOk) {
            // The link lock comes before the table and send locks taken inside. It also keeps the
            // receiver from closing the socket between the attach and the message that announces
            // it.
            CMoxAutoLock link(this->GetLinkLock());
            rc = AttachSubStream(s);
            if (rc != mox::kOk) {
                PARENT_LOG(MOX_LOG_EOPR,
                           G::kCheckSignedValues ? "error[0x%08X]:attach stream(stream=(%d,%lld),%s)"
                                                 : "error[0x%08X]:attach stream(stream=(%d,%u),%s)",
                           rc, idx, SeqArg(seq), GetString().c_str());
            } else {
                // Stored before UpdateInfo, which ignores its own sequence argument; the codec
                // gets the number from the link through GetReqSeqNum.
                reqSeq_.store(seq);
                rc = UpdateInfo(seq, s, true);
                if (rc != mox::kOk) {
                    PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:update info(%s)", rc, GetString().c_str());
                    // Takes back the slot and the booked bandwidth. If this was the link's only
                    // sub-stream, the detach also marks the link finished and stops it.
                    DetachSubStream(s);
                }
            }
        }
        PARENT_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    [[nodiscard]] MoxResult UpdateInfo(Seq /*seq*/, InStream* s, bool add)
    {
        using namespace parentlink;
        if (s == nullptr) {
            PARENT_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        MoxResult rc;
        {
            // The receiver closes the socket under this lock too; the index and
            // the message that names it go out together.
            CMoxAutoLock send(sendLock_);
            if (!this->GetSocket().IsValid()) {
                PARENT_LOG(MOX_LOG_EOPR, "error:invalid socket");
                return kErrSocket;
            }
            // Covers both ends of the link's life: an add that came before the handshake was
            // accepted, and the delete for the last sub-stream, which DetachSubStream sends after
            // it has already set finished. In that last case the node learns of the end from the
            // goodbye instead.
            if (state_.load() != kStateServing) {
                PARENT_LOG(MOX_LOG_EOPR, "error:not available parent(%d)", state_.load());
                return kErrNoParent;
            }
            PARENT_LOG(MOX_LOG_INFO, "start:%s", GetString().c_str());
            // The add and delete messages name their sub-stream through this shared field. Writing
            // it outside the send lock would let two threads send each other's index.
            linkState_.streamIdx = static_cast<uint32_t>(s->GetIdx());
            rc = CreateAndSend(add ? Names::kAdd : Names::kDel, nullptr);
        }
        // Repeated after deletes too: it sets this link as parent on the in-streams still in the
        // table, and a detached one is no longer among them.
        if (rc == mox::kOk) AssignParent();
        PARENT_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // With slots {A, B}, detaching A clears its slot, returns its bandwidth and sends a delete.
    // Detaching B then leaves the table empty, so the state turns finished, the delete is refused
    // by UpdateInfo and Stop(3) makes the receiver say goodbye. An index outside the table or an
    // empty slot changes nothing in the table and sends nothing.
    void DetachSubStream(InStream* s)
    {
        if (s == nullptr) {
            PARENT_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return;
        }
        const int idx = s->GetIdx();
        PARENT_LOG(MOX_LOG_INFO, "start:[%s]idx=%d", GetString().c_str(), idx);
        bool was = false, left = false;
        {
            CMoxAutoLock lock(streamLock_);
            if (idx >= 0 && static_cast<size_t>(idx) < streams_.size() && streams_[static_cast<size_t>(idx)] != nullptr) {
                was = true;
                streams_[static_cast<size_t>(idx)] = nullptr;
                for (InStream* o : streams_) left = left || o != nullptr;
                if (!left) state_.store(parentlink::kStateFinished);
            }
        }
        // Every detach credits its share, the last one too.
        if (was)
            if (TCandidatePool<G>* pool = chan_.GetCandidatePool())
                pool->CalibrateBW(this->ToRecord(), static_cast<int32_t>(chan_.GetMinBW()));
        if (was) (void)UpdateInfo(GetReqSeqNum(), s, false);
        if (state_.load() == parentlink::kStateFinished) Stop(3);
        PARENT_LOG(MOX_LOG_INFO, "end");
    }

    // Empties the table without telling the node and returns the bandwidth in one booking: three
    // attached sub-streams with a minimum of 100 give +300. It runs when the link has no further
    // use for the node, after a failed handshake and at the end of the receiver, and does nothing
    // when no slot is filled.
    void DetachAllSubStream()
    {
        PARENT_LOG(MOX_LOG_INFO, "start");
        int n = 0;
        {
            CMoxAutoLock lock(streamLock_);
            for (InStream*& s : streams_)
                if (s != nullptr) {
                    s = nullptr;
                    ++n;
                }
        }
        if (n > 0)
            if (TCandidatePool<G>* pool = chan_.GetCandidatePool())
                pool->CalibrateBW(this->ToRecord(), static_cast<int32_t>(static_cast<float>(n) * chan_.GetMinBW()));
        PARENT_LOG(MOX_LOG_INFO, "end");
    }

    // The constraint makes a call fail to compile for a generation whose kUpdateAll is false. As a
    // member template it is also left out of the explicit class instantiation and is compiled
    // where it is called.
    template <class N = Names>
        requires N::kUpdateAll
    void UpdateAllSubStream()
    {
        PARENT_LOG(MOX_LOG_INFO, "start");
        // The messages go out after the table lock: the codec's writers take
        // the table lock under their own (the request's sub-stream mask).
        std::vector<InStream*> attached;
        {
            CMoxAutoLock lock(streamLock_);
            for (InStream* s : streams_)
                if (s != nullptr) attached.push_back(s);
        }
        for (InStream* s : attached) {
            // Asks the node to go on from the in-stream's latest sequence number. It must be
            // stored before the message is written, since the codec reads it from the link.
            reqSeq_.store(s->GetLastSeq());
            (void)UpdateInfo(reqSeq_.load(), s, true);
        }
        PARENT_LOG(MOX_LOG_INFO, "end");
    }

    // Tells the attached in-streams that this link now serves them. Called when the handshake is
    // accepted and after a sent add or delete, so an in-stream does not take the link as its
    // parent before the node has agreed.
    void AssignParent()
    {
        CMoxAutoLock lock(streamLock_);
        for (InStream* s : streams_)
            if (s != nullptr) s->SetParent(this);
    }

    // ---- the goodbye ----
    [[nodiscard]] MoxResult send_VIEWER_STOP()
    {
        // The lock covers the changed time-out as well as the send: another message sent in
        // between would otherwise run with the 500 ms limit, or this one could lose it.
        CMoxAutoLock send(sendLock_);
        CMoxSocket& sock = this->GetSocket();
        const uint32_t saved = sock.m_nSendTimeout;
        sock.m_nSendTimeout = parentlink::kGoodbyeSendMs;
        // A finished link reports reason 5 whatever was given to Stop. A link that was stopped
        // while still serving keeps its mapped reason.
        if (state_.load() == parentlink::kStateFinished) stopReason_.store(5);
        _BIN bin{};
        // Goes straight to the codec, and below to the plain send. WriteLive refuses once stopped_
        // is set, and the callback send would be aborted by cb_moxsock, while the goodbye is sent
        // exactly when the link has stopped.
        MoxResult rc = codec_.Create(MsgCtx(), Names::kGoodbye, &bin, static_cast<TPeerParentOps<G>*>(this));
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:create %s", rc, Names::kGoodbyeName);
        } else {
            rc = sock.SendData(bin.data, static_cast<int>(bin.size), 0);
            if (rc != mox::kOk)
                PARENT_LOG(MOX_LOG_WARN, "error[0x%08X]:send %s(%s),len=%d", rc, Names::kGoodbyeName,
                           GetString().c_str(), static_cast<int>(bin.size));
        }
        BINReset(&bin);
        sock.m_nSendTimeout = saved;
        return rc;
    }

    // A whole message (header and body) onto the link's socket, between the
    // link's own messages: for the parents collection's gossip. A send
    // time-out other than 0 holds for this message only (under the send lock).
    [[nodiscard]] MoxResult SendWhole(const unsigned char* data, int len, uint32_t sendTimeoutMs = 0)
    {
        CMoxAutoLock send(sendLock_);
        CMoxSocket& sock = this->GetSocket();
        const uint32_t saved = sock.m_nSendTimeout;
        if (sendTimeoutMs != 0) sock.m_nSendTimeout = sendTimeoutMs;
        const MoxResult rc = SendRaw(data, len);
        sock.m_nSendTimeout = saved;
        return rc;
    }

    // The socket layer's abort test.
    static int cb_moxsock(void* link)
    {
        if (link == nullptr) return 0;
        // A non-zero answer makes the socket layer give up, so Stop can end a connect, send or
        // receive in progress when callbacks are switched on. Otherwise a blocked call lasts until
        // data arrives, its time-out runs out or the socket is shut down.
        return static_cast<TPeerParent*>(link)->stopped_.load() ? -1 : 0;
    }

    // ---- receiver side ----
    // Hands a unit to the in-stream of its sub-stream. 0: taken, or dropped
    // because the link does not carry it; else the in-stream's refusal (the
    // unit stays with the caller).
    [[nodiscard]] MoxResult PushData(std::unique_ptr<Unit>& unit)
    {
        CMoxAutoLock lock(streamLock_);
        const int n = static_cast<int>(streams_.size());
        // Guards the modulo in IndexOf, which would divide by zero on an empty table.
        if (n == 0) {
            unit.reset();
            return mox::kOk;
        }
        const Seq seq = unit->GetSeqNum();
        // Consecutive sequence numbers are dealt round the slots: with 4 sub-streams, 1000 goes to
        // slot 0 and 1003 to slot 3. In a signed generation -5 % 4 gives -1, which the range test
        // below drops; an unsigned number cannot fall outside.
        const int64_t idx = IndexOf(seq, n);
        if (idx < 0 || idx >= n) {
            PARENT_LOG(MOX_LOG_EOPR, "error:maybe out_of_range(%s)", GetString().c_str());
            unit.reset();
            return mox::kOk;
        }
        InStream* s = streams_[static_cast<size_t>(idx)];
        // Units can still be on their way after their sub-stream was detached, so this drops the
        // unit and does not count as a fault of the node.
        if (s == nullptr) {
            uint32_t mask = 0;
            for (size_t i = 0; i < streams_.size() && i < 32; ++i)
                if (streams_[i] != nullptr) mask |= 1u << i;
            PARENT_LOG(MOX_LOG_EOPR,
                       G::kCheckSignedValues ? "error:not my data([%s]%lld,curIdxs=0x%08X)"
                                             : "error:not my data([%s]%u,curIdxs=0x%08X)",
                       GetString().c_str(), SeqArg(seq), mask);
            unit.reset();
            return mox::kOk;
        }
        // A refusal from the in-stream goes back through ReceiveUnit to the receiver, which then
        // ends the whole link, not just this sub-stream. The second argument tells the in-stream
        // whether the unit came from a server.
        return s->AddData(unit, IsServer() || IsNeighborServer());
    }

    // Passes the code to the attached in-streams under the table lock. It has to come before
    // DetachAllSubStream, which would leave nobody to tell.
    void Notify(int code)
    {
        CMoxAutoLock lock(streamLock_);
        for (InStream* s : streams_)
            if (s != nullptr) s->NotifyFromPeer(this, code);
    }

    // The bandwidth check: gathers the inputs, decides, applies. True when
    // some in-stream was told to move.
    bool MonitorCurBandwidth()
    {
        const bool fresh = Config::Param(ESysParam::QRX_OLD_BUF_STRATEGY) == 0;
        CParentBandwidthCheck::Input in;
        in.newStrategy = fresh;
        in.queueGap = chan_.GetQueueTimeGap();
        in.tooLate = chan_.IsItTooLate();
        in.sampling = sampling_.load();
        in.prevQueueTime = prevQueueTime_.load();
        in.lowBwSeconds = lowBwSeconds_.load();
        in.queueShrink = queueShrink_.load();
        in.channelKbps = chan_.GetChannelKbps();
        // Held from gathering the samples until the decision is applied. The decision names slots
        // by index and they are used below without a null test, so no sub-stream may be detached
        // in between.
        CMoxAutoLock lock(streamLock_);
        in.slots = static_cast<int>(streams_.size());
        for (InStream* s : streams_) {
            if (s == nullptr) continue;
            CParentBandwidthCheck::Stream st;
            st.idx = s->GetIdx();
            st.lastSeq = static_cast<int64_t>(s->GetLastSeq());
            st.quality = s->GetCurQuality(st.nominal, st.received);
            in.streams.push_back(st);
        }
        const CParentBandwidthCheck::Decision d = CParentBandwidthCheck::Run(in);
        LogDecision(d);
        // Sub-streams that received nothing are told with code 2, slow ones with code 1. Indexes
        // refer to the slots sampled above.
        for (int idx : d.zeroBw) streams_[static_cast<size_t>(idx)]->NotifyFromPeer(this, 2);
        for (int idx : d.lowBw) streams_[static_cast<size_t>(idx)]->NotifyFromPeer(this, 1);
        for (InStream* s : streams_)
            if (s != nullptr) s->SetQualitySamplingTime(d.sampling);
        // The results are kept for the next round: the counters and the queue time feed the next
        // decision, and the sampling time becomes the length of the monitor's next wait.
        sampling_.store(d.sampling);
        lowBwSeconds_.store(d.lowBwSeconds);
        queueShrink_.store(d.queueShrink);
        prevQueueTime_.store(d.prevQueueTime);
        PARENT_LOG(MOX_LOG_INFO, "sampling time=%d[sec]", d.sampling);
        SetRecvTimeout(static_cast<uint32_t>(d.recvTimeoutMs));
        return d.notified;
    }

private:
    static constexpr MoxResult kAlreadyMine = 0x7FFFFFFF;  // internal: the slot is ours already

    // Widens or converts a sequence number to the type its format expects, %lld or %u. The formats
    // are picked by the same kCheckSignedValues flag, and the two must change together because
    // printf-style arguments are not converted.
    static auto SeqArg(Seq s)
    {
        if constexpr (G::kCheckSignedValues)
            return static_cast<long long>(s);
        else
            return static_cast<unsigned>(s);
    }
    // Requires n > 0. The unsigned branch divides as unsigned, so a large number stays positive:
    // 4294967295 % 4 is 3.
    static int64_t IndexOf(Seq seq, int n)
    {
        if constexpr (std::is_signed_v<Seq>)
            return static_cast<int64_t>(seq) % n;
        else
            return static_cast<int64_t>(seq % static_cast<uint32_t>(n));
    }

    // The codec's context is the channel (the service messages ask it as the
    // service channel); the link goes as the argument.
    TMsgOwner<G>* MsgCtx() { return chan_.GetLinkMsgChannel(); }
    // A link's own messages are refused once it stopped; the goodbye is not.
    MoxResult WriteLive(uint16_t type, _BIN* bin)
    {
        if (stopped_.load()) {
            PARENT_LOG(MOX_LOG_EOPR, "error:maybe already stopped");
            return mox::kErrAlreadyStopped;
        }
        return codec_.Create(MsgCtx(), type, bin, static_cast<TPeerParentOps<G>*>(this));
    }

    // Chosen by configuration and read again on each call. It decides whether connecting, sending
    // and receiving can be interrupted by a stop.
    bool UseCallback() { return Config::Param(ESysParam::QRX_SOCK_USE_CALLBACK) != 0; }
    MoxResult SendRaw(const unsigned char* p, int len)
    {
        CMoxSocket& s = this->GetSocket();
        return UseCallback() ? s.SendDataWithCB(p, len, 0, this, &cb_moxsock) : s.SendData(p, len, 0);
    }
    MoxResult Recv(unsigned char* p, int len)
    {
        CMoxSocket& s = this->GetSocket();
        return UseCallback() ? s.RecvDataWithCB(p, len, 0, this, &cb_moxsock) : s.RecvData(p, len, 0);
    }
    // Writes a message of `type` and sends it whole; len gets its length.
    MoxResult CreateAndSend(uint16_t type, int* lenOut)
    {
        // UpdateInfo already holds this lock when it calls here, so the lock has to be re-entrant.
        // Writing and sending under one hold keeps the message matched to the link fields it was
        // written from.
        CMoxAutoLock send(sendLock_);
        _BIN bin{};
        MoxResult rc = WriteLive(type, &bin);
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:create 0x%X", rc, type);
        } else {
            if (lenOut) *lenOut = static_cast<int>(bin.size);
            rc = SendRaw(bin.data, static_cast<int>(bin.size));
            if (rc != mox::kOk)
                PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:send 0x%X(%s),len=%d", rc, type, GetString().c_str(),
                           static_cast<int>(bin.size));
        }
        BINReset(&bin);
        return rc;
    }

    long long ExpectedChid() { return IsNeighborServer() ? -1 : static_cast<long long>(this->GetChannelID()); }
    uint8_t VersionByte()
    {
        TMsgChannel<G>* ch = chan_.GetLinkMsgChannel();
        return ch ? ch->GetVersionByte() : G::kVersion;
    }

    // Steps 4 to 21 of the handshake under the link lock.
    MoxResult Handshake()
    {
        using namespace parentlink;
        CMoxSocket& sock = this->GetSocket();
        const std::string ip = this->GetIP();
        const uint16_t port = this->GetPort();
        // Widening byte by byte is enough because a numeric address consists of ASCII characters.
        const std::wstring wip(ip.begin(), ip.end());
        sock.Close();
        MoxResult rc = UseCallback() ? sock.ConnectHostWithCB(wip.c_str(), port, this, &cb_moxsock)
                                     : sock.ConnectHost(wip.c_str(), port);
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:connect(%s:%d)", rc, ip.c_str(), port);
            return rc;
        }
        {
            // Written before the send lock: the request reads the in-stream table.
            _BIN req{};
            rc = WriteLive(Names::kRequest, &req);
            if (rc != mox::kOk) {
                PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:create %s", rc, Names::kRequestName);
                return rc;
            }
            CMoxAutoLock send(sendLock_);
            rc = SendRaw(req.data, static_cast<int>(req.size));
            if (rc != mox::kOk)
                PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:send %s(%s:%d),len=%d", rc, Names::kRequestName, ip.c_str(),
                           port, static_cast<int>(req.size));
            BINReset(&req);
            if (rc != mox::kOk) return rc;
        }
        Header hdr{};
        rc = Recv(hdr.raw, static_cast<int>(G::kHeaderSize));
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive header(%s:%d)", rc, ip.c_str(), port);
            return rc;
        }
        rc = codec_.CheckMsgEx(ExpectedChid(), &hdr, VersionByte());
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid msg", rc);
            return rc;
        }
        const uint16_t type = hdr.Type();
        const uint32_t len = hdr.BodyLength();
        // Just these four answers can follow the request. Anything else ends the handshake before
        // its body is read.
        if (type != kRedirect && type != kRedirectEx && type != kSvcRes && type != kAlert) {
            PARENT_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X,0x%X)", kSvcRes, type);
            return kErrUnexpected;
        }
        // A message may have no body; the codec is then given the empty bin with size 0.
        _BIN body{};
        if (len > 0) {
            if (BINAlloc(&body, len, 0) != 0) {
                PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:memory allocation(len=%u)", mox::kErrMemory, len);
                return mox::kErrMemory;
            }
            rc = Recv(body.data, static_cast<int>(len));
            if (rc != mox::kOk) {
                PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive data(%s:%d),len=%u", rc, ip.c_str(), port, len);
                BINReset(&body);
                return rc;
            }
        }
        // The codec puts what it learns where the steps below look for it: the service answer in
        // linkState_ and, for an alert, an error the channel hands out through GetError.
        rc = codec_.Process(MsgCtx(), type, body.data, body.size, static_cast<TPeerParentOps<G>*>(this));
        BINReset(&body);
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:process msg(0x%X)", rc, type);
            return rc;
        }
        if (type == kRedirect || type == kRedirectEx) {
            PARENT_LOG(MOX_LOG_INFO, "received the redirection list");
            return kRedirected;
        }
        if (type == kAlert) {
            rc = chan_.GetError();
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:alert", rc);
            // Returning 0 here would make Start treat an alert as an accepted handshake and mark
            // the link serving with no receiver running, so a missing error is replaced.
            if (rc == mox::kOk) {
                PARENT_LOG(MOX_LOG_EOPR, "weird situation(force it to make error)");
                rc = kErrWait;
            }
            return rc;
        }
        if (linkState_.resCode != 0) {
            PARENT_LOG(MOX_LOG_INFO, "failed to be served(0x%08X)", linkState_.resCode);
            return linkState_.resCode;
        }
        linkState_.ackCode = 0;
        // While this link was connecting, the sub-stream may have found another parent. The
        // channel decides, and a refusal is still sent to the node in the ack before the handshake
        // ends with the same code.
        if (restoreTarget_ != nullptr) {
            const int idx = restoreTarget_->GetIdx();
            if (chan_.MayTakeRestored(idx)) {
                PARENT_LOG(MOX_LOG_INFO, "OK, get started with this connection(%s,stream=%d)", GetString().c_str(), idx);
            } else {
                PARENT_LOG(MOX_LOG_EOPR, "error:discard this connection");
                linkState_.ackCode = kDiscarded;
            }
        }
        PARENT_LOG(MOX_LOG_INFO, "ackCode=0x%08X", linkState_.ackCode);
        int alen = 0;
        rc = CreateAndSend(kSvcAck, &alen);
        if (rc != mox::kOk) return rc;
        // Tested after the ack went out, so the node is told of the refusal as well. Start then
        // closes the socket.
        if (linkState_.ackCode != 0) return linkState_.ackCode;

        chan_.SetSockTimeout(sock, 1);
        // Mode 2 replaces mode 1 on a link to an ordinary peer once the channel has opened and
        // less than 2 of queue time is left. Both are set before the receiver starts, because from
        // then on the receive time-out belongs to that thread.
        if (!IsServer() && !IsNeighborServer() && chan_.GetOpenTick() != 0 && chan_.GetAvailQTime() < 2)
            chan_.SetSockTimeout(sock, 2);
        // Set before the thread exists: a receiver that fails at once stores finished, and that
        // must not be overwritten by a later serving.
        if constexpr (Names::kServingBeforeReceiver) state_.store(kStateServing);
        // Assigning to a std::thread that is still joinable ends the process, so an earlier one
        // has to be joined first.
        if (receiver_.joinable()) receiver_.join();  // a previous receiver that already closed the socket
        // Counted before the thread is created, since the thread takes itself off the count when
        // it ends. The count is put back if creation throws.
        threads_.fetch_add(1);
        try {
            receiver_ = std::thread([this] { ReceiverProc(); });
        } catch (...) {
            threads_.fetch_sub(1);
            PARENT_LOG(MOX_LOG_EOPR, "error[%u]:create receiving thread", 0u);
            return kErrThread;
        }
        AssignParent();
        return mox::kOk;
    }

    // Steps 2 to 5 of the add: wait for the handshake, then the quality gate.
    MoxResult WaitServing()
    {
        // A serving link's receiver owns the receive time-out: no read of it here.
        if (state_.load() != parentlink::kStateBuilt) return mox::kOk;
        CMoxSocket& s = this->GetSocket();
        // The longest the handshake's connect, send and receive are expected to take together,
        // polled in steps of 5 ms.
        const uint64_t limit = static_cast<uint64_t>(s.m_nSendTimeout) + s.m_nConnTimeout + s.m_nRecvTimeout;
        const uint64_t t0 = CEngineClock::TickMs();
        while (state_.load() == parentlink::kStateBuilt && CEngineClock::TickMs() - t0 < limit) {
            if (stopped_.load()) return mox::kErrAlreadyStopped;
            CEngineClock::SleepMs(5);
        }
        return mox::kOk;
    }

    // Decides whether the link may take one more sub-stream. A filled slot is answered first, then
    // the origin server is accepted after a short pause, and an ordinary peer must pass the
    // quality gate and then the remaining-bandwidth test. The table lock is dropped between these
    // steps so that the receiver can go on delivering units.
    MoxResult CheckAddable(InStream* s)
    {
        using namespace parentlink;
        {
            CMoxAutoLock lock(streamLock_);
            const int idx = s->GetIdx();
            if (idx >= 0 && static_cast<size_t>(idx) < streams_.size() && streams_[static_cast<size_t>(idx)] != nullptr) {
                PARENT_LOG(MOX_LOG_INFO, "already my stream(%s,0x%08X):idx=%d", GetString().c_str(), GetSubStreams(),
                           idx);
                return kAlreadyMine;
            }
        }
        if (IsServer()) {
            CEngineClock::SleepMs(50);
            return mox::kOk;
        }
        CParentQualityGate::Input in;
        in.now = CEngineClock::TickMs();
        in.receiverStart = recvStartTick_.load();
        in.availQTime = chan_.GetAvailQTime();
        in.channelKbps = chan_.GetChannelKbps();
        {
            CMoxAutoLock lock(streamLock_);
            in.slots = static_cast<int>(streams_.size());
            for (InStream* o : streams_) {
                // Samples just the sub-streams the link already carries: how well they arrive
                // tells whether the node can serve another one.
                if (o == nullptr) continue;
                CParentBandwidthCheck::Stream st;
                st.idx = o->GetIdx();
                st.quality = o->GetCurQuality(st.nominal, st.received);
                if (st.quality == CParentBandwidthCheck::kNotReady)
                    PARENT_LOG(MOX_LOG_INFO, "error:not yet ready for new data");
                in.streams.push_back(st);
            }
        }
        const CParentQualityGate::Result g = CParentQualityGate::Check(in);
        using V = CParentQualityGate::Verdict;
        // Skipped and Passed go on to the bandwidth test. The other verdicts return the gate's own
        // code, which AttachSubStream hands to its caller.
        switch (g.verdict) {
        case V::Skipped: break;
        case V::Failed:
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:N/A quality data(%s,idx=%d)", g.code, GetString().c_str(),
                       g.failedIdx);
            return g.code;
        case V::NoData:
            if (g.failedIdx >= 0)
                PARENT_LOG(MOX_LOG_EOPR, "error:no data detected(%f/%f,%s,idx=%d)", 0.0, 0.0, GetString().c_str(),
                           g.failedIdx);
            else
                PARENT_LOG(MOX_LOG_EOPR, "error:no data detected(%f/%f)", g.received, g.nominal);
            return g.code;
        case V::TooSlow:
            PARENT_LOG(MOX_LOG_INFO, "current network quality(%f/%f)", g.received, g.nominal);
            PARENT_LOG(MOX_LOG_EOPR, "error:can't serve");
            return g.code;
        case V::Passed: PARENT_LOG(MOX_LOG_INFO, "current network quality(%f/%f)", g.received, g.nominal); break;
        }
        return CheckRemaining();
    }

    // Refuses a node whose average bandwidth is known to be below one sub-stream's minimum: with a
    // minimum of 100, 80 is refused and 120 passes. The value is read as signed, and zero or a
    // negative number passes, as do a missing pool and a disabled check.
    MoxResult CheckRemaining()
    {
        if (Config::Param(ESysParam::QRX_CHECK_REMAINING_BW) == 0) return mox::kOk;
        TCandidatePool<G>* pool = chan_.GetCandidatePool();
        if (pool == nullptr) return mox::kOk;
        const uint32_t b = pool->GetCurAveBW(this->ToRecord());
        if (static_cast<int32_t>(b) > 0 && static_cast<float>(b) < chan_.GetMinBW()) {
            int n = 0;
            {
                CMoxAutoLock lock(streamLock_);
                for (InStream* o : streams_) n += o != nullptr;
            }
            PARENT_LOG(MOX_LOG_EOPR, "error:can't serve potentially(%d,%d)", static_cast<int>(b), n);
            return parentlink::kErrNoParent;
        }
        return mox::kOk;
    }

    // Only logs. It runs under the table lock held by MonitorCurBandwidth, before the decision is
    // applied.
    void LogDecision(const CParentBandwidthCheck::Decision& d)
    {
        using E = CParentBandwidthCheck::Event;
        const std::string me = GetString();
        PARENT_LOG(MOX_LOG_INFO, "[%s]current queue time=%d[sec]", me.c_str(), d.queueTime);
        switch (d.event) {
        case E::DeadPeer: PARENT_LOG(MOX_LOG_INFO, "maybe dead peer(%s)", me.c_str()); break;
        case E::NoData: PARENT_LOG(MOX_LOG_INFO, "no data detected(%f/%f)", d.receivedSum, d.nominalSum); break;
        case E::BottleNeck:
            PARENT_LOG(MOX_LOG_INFO, "network bottle neck detected(%f/%f)", d.receivedSum, d.nominalSum);
            break;
        case E::SlightBottleNeck:
            PARENT_LOG(MOX_LOG_INFO, "slight network bottle neck detected(%f/%f)", d.receivedSum, d.nominalSum);
            break;
        case E::SteadyLow: PARENT_LOG(MOX_LOG_INFO, "steady state of low bandwidth I"); break;
        case E::SteadyShrink: PARENT_LOG(MOX_LOG_INFO, "steady state of low bandwidth II"); break;
        default: break;
        }
        if (d.count > 0)
            PARENT_LOG(MOX_LOG_INFO, "[%s]current network quality(%f/%f,%d)", me.c_str(), d.receivedSum, d.nominalSum,
                       d.count);
        if (d.event == E::SteadyLow || d.event == E::SteadyShrink)
            if (!d.lowBw.empty()) PARENT_LOG(MOX_LOG_INFO, "selected stream=%d", d.lowBw.front());
    }

    // ---- threads ----
    void ReceiverProc()
    {
        using namespace parentlink;
        // Taken before the monitor starts, so IsClear cannot report an idle link while it runs. If
        // the thread cannot be created the count is put back and the link goes on receiving
        // without bandwidth checks.
        threads_.fetch_add(1);  // the monitor's share, released when it is joined
        try {
            monitor_ = std::thread([this] { MonitorProc(); });
        } catch (...) {
            threads_.fetch_sub(1);
            PARENT_LOG(MOX_LOG_EOPR, "error[%u]:create receiving thread", 0u);
        }
        PARENT_LOG(MOX_LOG_INFO, "start:[%s]", GetString().c_str());
        recvStartTick_.store(CEngineClock::TickMs());
        MoxResult result = mox::kOk;
        bool first = true, waitError = false;
        uint64_t guardTick = 0;
        std::vector<unsigned char> scratch;
        for (;;) {
            // A poll without waiting: 0 means the stop event is set, 1 that it is not, and other
            // values are errors. Between polls the thread blocks in the read, so a stop is noticed
            // when the current message or read ends.
            const int w = stopEvent_.Wait(0);
            if (w == 0) break;
            if (w != 1) {
                waitError = true;
                break;
            }
            const MoxResult rc = ReceiveOne(first, guardTick);
            // A read that ended because the link was stopped is no fault of the node.
            if (rc != mox::kOk && stopped_.load()) continue;
            if (rc != mox::kOk) {
                result = rc;
                // Stored before Stop, so that the goodbye and the notification after the loop see
                // a finished link.
                state_.store(kStateFinished);
                Stop(3);
            }
        }
        if (waitError) {
            PARENT_LOG(MOX_LOG_EOPR, "error[%u]:wait for object", static_cast<unsigned>(errno));
            state_.store(kStateFinished);
            result = kErrWait;
        } else {
            PARENT_LOG(MOX_LOG_INFO, "stop:i got it");
            MoxResult rc = send_VIEWER_STOP();
            if (rc != mox::kOk) {
                PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:retry to send %s to %s", rc, Names::kGoodbyeName,
                           GetString().c_str());
                // One more attempt and no further: each may last up to the 500 ms goodbye
                // time-out, and the link has to close whether or not the node hears it.
                rc = send_VIEWER_STOP();
                if (rc != mox::kOk)
                    PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:send %s to %s", rc, Names::kGoodbyeName,
                               GetString().c_str());
            }
        }
        // A link stopped on request while still serving ends quietly. In-streams are told with
        // code 0 when the link itself came to an end, and this must happen while they are still in
        // the table.
        if (waitError || state_.load() == kStateFinished) {
            PARENT_LOG(MOX_LOG_INFO, "something wrong happened, so need to notify");
            Notify(0);
        }
        if (monitor_.joinable()) {
            PARENT_LOG(MOX_LOG_INFO, "now waiting for monitoring thread termination...");
            // The monitor waits on the stop event, which is set: it ends within its wait.
            monitor_.join();
            threads_.fetch_sub(1);
            PARENT_LOG(MOX_LOG_INFO, "waiting OK");
        }
        // Not before the join above: the monitor leaves its wait through this event, and resetting
        // it earlier could leave it waiting.
        stopEvent_.Reset();
        CMoxSocket& sock = this->GetSocket();
        {
            // Link lock first, then send lock, the same order an add uses. Holding both means no
            // add, gossip or delete is using the socket when it closes.
            CMoxAutoLock link(this->GetLinkLock());
            CMoxAutoLock send(sendLock_);
            const int fd = sock.GetSocket();
            if (fd != -1) {
                // Ends the sending side first and lets the socket layer drain what the node still
                // sends, instead of cutting the connection off.
                CMoxSocket::Shutdown(fd, static_cast<QRX_SOCK_SHUTDOWN_HOW>(1));
                unsigned char drain[8];
                (void)sock.DoGracefulTermination(drain, sizeof(drain), 0);
            }
            sock.Close();
        }
        DetachAllSubStream();
        PARENT_LOG(MOX_LOG_INFO, "end[0x%08X]", result);
        // The last step, so IsClear turns true when the socket is closed and the sub-streams are
        // released. The destructor still joins the thread.
        threads_.fetch_sub(1);
    }

    // The socket's receive time-out is the receiver's own field: other threads
    // leave the new value here and the receiver applies it before its next read.
    void SetRecvTimeout(uint32_t ms) { pendingRecvTimeout_.store(ms); }

    // One message from the node: 0 to go on, else the code that drops the link.
    MoxResult ReceiveOne(bool& first, uint64_t& guardTick)
    {
        using namespace parentlink;
        // Taking the value also clears it; 0 means nothing is waiting. If several were left since
        // the last read, the newest one wins.
        if (const uint32_t t = pendingRecvTimeout_.exchange(0); t != 0) this->GetSocket().m_nRecvTimeout = t;
        Header hdr{};
        MoxResult rc = Recv(hdr.raw, static_cast<int>(G::kHeaderSize));
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive header(%s)", rc, GetString().c_str());
            return rc;
        }
        rc = codec_.CheckMsgEx(ExpectedChid(), &hdr, VersionByte());
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid msg", rc);
            return rc;
        }
        const uint16_t type = hdr.Type();
        const uint32_t len = hdr.BodyLength();
        // Units skip the codec: their body is read straight into the buffer of the unit that is
        // handed to the in-stream, which saves a copy.
        if (type == kVideo || type == kAudio) return ReceiveUnit(hdr, type, len, first, guardTick);

        _BIN body{};
        if (len > 0) {
            if (BINAlloc(&body, len, 0) != 0) {
                PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:memory allocation(len=%u)", mox::kErrMemory, len);
                return mox::kErrMemory;
            }
            rc = Recv(body.data, static_cast<int>(len));
            if (rc != mox::kOk) {
                PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive data(%s),len=%u", rc, GetString().c_str(), len);
                BINReset(&body);
                return rc;
            }
        }
        // The link may have been stopped while the body was read. The message is then dropped
        // unprocessed, and 0 lets the loop find the stop event.
        if (stopped_.load()) {
            BINReset(&body);
            return mox::kOk;
        }
        rc = codec_.Process(MsgCtx(), type, body.data, body.size, static_cast<TPeerParentOps<G>*>(this));
        BINReset(&body);
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:process msg(0x%X)", rc, type);
            return rc;
        }
        // Read and cleared in one step, so a request is acted on once. The error returned makes
        // the receiver mark the link finished and notify the in-streams.
        if (cutDown_.exchange(false)) {
            TMsgChannel<G>* ch = chan_.GetLinkMsgChannel();
            PARENT_LOG(MOX_LOG_EOPR, "forced connection down(ch=%lld)",
                       static_cast<long long>(ch ? ch->GetChannelID() : -1));
            {
                CMoxAutoLock send(sendLock_);
                this->GetSocket().Close();
            }
            return kErrCutDown;
        }
        return mox::kOk;
    }

    // Reads one video or audio unit and passes it on. The checks go from size to content: length,
    // parsed fields, sign of the sequence numbers, media wish. A failure returns a code that ends
    // the link, and the unit is freed by its unique_ptr.
    MoxResult ReceiveUnit(const Header& hdr, uint16_t type, uint32_t len, bool& first, uint64_t& guardTick)
    {
        using namespace parentlink;
        const uint32_t dataType = type == kVideo ? 1 : 2;
        auto unit = std::make_unique<Unit>(dataType, len);
        if (!unit->IsNormal() || len == 0) {
            PARENT_LOG(MOX_LOG_EOPR, "error:create stream data(type=%d,len=%u)", static_cast<int>(dataType), len);
            return kErrWait;
        }
        _BIN* bin = unit->GetUnit();
        MoxResult rc = Recv(bin->data, static_cast<int>(len));
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive data(%s),len=%u", rc, GetString().c_str(), len);
            return rc;
        }
        // Length first: no field is read from a body that cannot hold the record.
        constexpr uint32_t fixed = TGenLimits<G>::kRecordFixed;
        uint32_t payload = 0;
        if (len >= fixed) {
            // The payload size is the big-endian 32-bit number that ends at kRecordHead, read by
            // bytes so that alignment and host byte order do not matter.
            const unsigned char* p = bin->data + G::kRecordHead - 4;
            payload = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        }
        // The body must be exactly the fixed part plus the payload. The sum is made in 64 bits: in
        // 32 bits a payload of 0xFFFFFFFF would wrap round to a small number and could match a
        // short body.
        if (len < fixed || uint64_t{payload} + fixed != len) {
            if constexpr (G::kCorruptLogHasAttr)
                PARENT_LOG(MOX_LOG_EOPR, "error:maybe corrupted data(attr=%x)[%d,%d(%d)]",
                           len >= fixed ? ReadU32(bin->data + G::kAttrOffset) : 0u, static_cast<int>(len),
                           static_cast<int>(uint64_t{payload} + fixed), static_cast<int>(payload));
            else
                PARENT_LOG(MOX_LOG_EOPR, "error:maybe corrupted data[%d,%d(%d)]", static_cast<int>(len),
                           static_cast<int>(uint64_t{payload} + fixed), static_cast<int>(payload));
            return kErrWait;
        }
        rc = unit->FillFromUnit(hdr.Depth());
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error:maybe corrupted data[%d]", static_cast<int>(len));
            return kErrWait;
        }
        if (first) {
            first = false;
            PARENT_LOG(MOX_LOG_INFO, G::kCheckSignedValues ? "first data(%d)=%lld(%lld)" : "first data(%d)=%u(%u)",
                       static_cast<int>(dataType), SeqArg(unit->GetSeqNum()), SeqArg(unit->GetTypeSeqNum()));
        }
        if constexpr (G::kCheckSignedValues) {
            if (unit->GetSeqNum() < 0 || unit->GetTypeSeqNum() < 0) {
                PARENT_LOG(MOX_LOG_EOPR, "error:invalid values[%lld,%lld]", SeqArg(unit->GetSeqNum()),
                           SeqArg(unit->GetTypeSeqNum()));
                return kErrWait;
            }
            const unsigned char* t = bin->data + G::kTimeOffset;
            const int64_t t1 = static_cast<int64_t>(ReadU64(t));
            const int64_t t2 = static_cast<int64_t>(ReadU64(t + 8));
            // Negative times are logged and nothing more; the unit still goes to the in-stream.
            if (t1 < 0 || t2 < 0)
                PARENT_LOG(MOX_LOG_EOPR, "error:weird values[%lld,%lld,%d,%d,%d,%d]", static_cast<long long>(t1),
                           static_cast<long long>(t2), ReadU16(t + 16), ReadU16(t + 18), ReadU16(t + 20),
                           ReadU16(t + 22));
        }
        if constexpr (Names::kMediaWishGuard) {
            if (TMsgChannel<G>* ch = chan_.GetLinkMsgChannel()) {
                const bool ao = ch->IsAudioOnly(), vo = ch->IsVideoOnly();
                // With no wish set the timer is cleared, so the time counts afresh when a wish is
                // made.
                if (!ao && !vo) {
                    // Data type 1 is video and 2 is audio. An audio-only viewer that receives
                    // video with a payload starts the timer, and the link is dropped if such units
                    // still arrive after 5001 ms. An empty unit of the unwanted type clears the
                    // timer; units of the wanted type leave it alone.
                    guardTick = 0;
                } else if ((ao && vo) || (ao && dataType == 1) || (vo && dataType == 2)) {
                    if (payload == 0) {
                        guardTick = 0;
                    } else if (guardTick == 0) {
                        guardTick = CEngineClock::TickMs();
                    } else if (CEngineClock::TickMs() - guardTick >= kAudioOnlyLimitMs) {
                        PARENT_LOG(MOX_LOG_EOPR, "error:parent may not support audio only(%lld)(%s)",
                                   static_cast<long long>(CEngineClock::TickMs() - guardTick), GetString().c_str());
                        return kErrWait;
                    }
                }
            }
        }
        rc = PushData(unit);
        if (rc != mox::kOk) {
            PARENT_LOG(MOX_LOG_EOPR, "error[0x%08X]:push data", rc);
            return rc;
        }
        return mox::kOk;
    }

    // Wakes once per sampling period until the stop event is set. Ordinary peers get the bandwidth
    // check; links to a server get the server notice instead, unless bit 0 of the operation mode
    // asks for the bandwidth check there too.
    void MonitorProc()
    {
        PARENT_LOG(MOX_LOG_INFO, "start:%s", GetString().c_str());
        const uint64_t open = chan_.GetOpenTick();
        // For a channel that has been open longer than the initial copy time, the first period
        // follows the queue time but is at most 3: a queue time of 7 gives 3, and 2 gives 2.
        // Otherwise the default of 3 stays.
        if (open != 0 &&
            CEngineClock::TickMs() - open > static_cast<uint64_t>(Config::Param(ESysParam::QRX_DEFAULT_INITIAL_COPY_TIME)))
            sampling_.store(std::min<int>(static_cast<int>(chan_.GetAvailQTime()), 3));
        MoxResult result = mox::kOk;
        for (;;) {
            // The sampling time is in seconds and may be 0; the lower bound of 1 keeps the loop
            // from spinning. A sampling time of 3 waits 3000 ms.
            const int w = CEngineClock::WaitMs(stopEvent_, static_cast<uint32_t>(std::max(sampling_.load(), 1)) * 1000);
            if (w == 0) {
                PARENT_LOG(MOX_LOG_INFO, "stop:i got it");
                break;
            }
            if (w != 1) {
                PARENT_LOG(MOX_LOG_EOPR, "error[%u]:wait for object", static_cast<unsigned>(errno));
                result = parentlink::kErrWait;
                break;
            }
            if (stopped_.load()) {
                PARENT_LOG(MOX_LOG_EOPR, "error:already stopped");
                continue;
            }
            const bool server = IsServer() || IsNeighborServer();
            if (!server || (Config::OpMode() & 1)) {
                PARENT_LOG(MOX_LOG_INFO, "check current bandwidth");
                if (Names::kHoldOnTest && chan_.IsHoldOn())
                    SetRecvTimeout(3000);
                else
                    (void)MonitorCurBandwidth();
                continue;
            }
            ServerNotice();
        }
        PARENT_LOG(MOX_LOG_INFO, "end[0x%08X]", result);
    }

    // Decides how many of the sub-streams drawn from a server should be told so with code 4. It
    // also sets the receive time-out and the monitor's period to the values for server links,
    // whether or not a notice follows.
    void ServerNotice()
    {
        SetRecvTimeout(CServerNoticeCheck::kServerRecvTimeoutMs);
        sampling_.store(CServerNoticeCheck::kServerSampling);
        CServerNoticeCheck::Input in;
        in.coolingSeconds = Config::Param(ESysParam::QRX_DEFAULT_SERVER_CONNECTED_COOLING_TIME);
        in.p2pMode = Config::P2PMode();
        in.now = CEngineClock::TickMs();
        in.lastNotice = noticeTick_.load();
        in.childStreams = chan_.GetChildTotalStreams();
        in.channelId = chan_.GetLinkMsgChannel() ? chan_.GetLinkMsgChannel()->GetChannelID() : 0;
        in.ownPeerId = chan_.GetOwnPeerId();
        in.modulus = Config::Param(ESysParam::QRX_PUSH_PEER_MODULUS);
        in.divisor = COverlaySettings::ServerNoticeDivisor();
        // Held from counting the carried sub-streams until they are notified, so the number
        // decided on still fits the table.
        CMoxAutoLock lock(streamLock_);
        in.subStreams = static_cast<int>(streams_.size());
        for (InStream* s : streams_) in.carried += s != nullptr;
        int n = CServerNoticeCheck::Run(in);
        if (n == 0) return;
        PARENT_LOG(MOX_LOG_INFO, "server connected");
        // Goes through the slots in order and tells the first n filled ones: with n = 2 and slots
        // {empty, A, B, C}, A and B are told.
        for (InStream* s : streams_) {
            if (n == 0) break;
            if (s == nullptr) continue;
            s->NotifyFromPeer(this, 4);
            --n;
        }
        // Moves forward only when a notice was given, so rounds without one do not restart the
        // time measured since the last notice.
        noticeTick_.store(in.now);
    }

    // These readers take big-endian fields byte by byte, so they work at unaligned addresses; the
    // caller has to check that the bytes are there.
    static uint16_t ReadU16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
    static uint32_t ReadU32(const unsigned char* p)
    {
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    static uint64_t ReadU64(const unsigned char* p) { return (uint64_t{ReadU32(p)} << 32) | ReadU32(p + 4); }

    TParentLinkChannel<G>& chan_;
    // Guards the slots of streams_. It is held while in-streams are called, so their own locks
    // come after it.
    CMoxCritSec streamLock_;
    std::vector<InStream*> streams_;  // one slot per sub-stream, not owned
    // Guards writing to the socket, its send time-out and the sub-stream index in linkState_. It
    // is taken after the link lock.
    CMoxCritSec sendLock_;
    std::atomic<int> state_{parentlink::kStateBuilt};
    TMsgCodec<G> codec_;
    // Watched by both threads, so it has to stay set until each has seen it; the receiver resets
    // it after joining the monitor.
    CMoxEvent stopEvent_;
    // Seconds between two rounds of the monitor, rewritten by the rounds themselves.
    std::atomic<int> sampling_{3};
    std::atomic<int> lowBwSeconds_{0};
    std::atomic<uint64_t> noticeTick_{0};
    // Stays 0 until the receiver runs; the quality gate gets it to know how long the link has been
    // receiving.
    std::atomic<uint64_t> recvStartTick_{0};
    std::atomic<Seq> reqSeq_{0};
    // The exchange area between the link and the codec: result code, ack code and the sub-stream
    // index of an add or delete. Its fields are not atomic.
    MsgParentLinkState linkState_;
    std::atomic<uint32_t> stopReason_{0};
    InStream* restoreTarget_ = nullptr;
    // Set once by Stop and not cleared again, so a stopped link cannot be started a second time:
    // WriteLive refuses its request.
    std::atomic<bool> stopped_{false};
    std::atomic<int> prevQueueTime_{0};
    std::atomic<int> queueShrink_{0};
    std::atomic<bool> cutDown_{false};
    // Counts the receiver and the monitor. The receiver's share is added by the handshake, the
    // monitor's by the receiver.
    std::atomic<int> threads_{0};
    std::atomic<uint32_t> pendingRecvTimeout_{0};
    std::thread receiver_;
    // Started and joined by the receiver; the destructor joins it only if the receiver did not.
    std::thread monitor_;
};

#undef PARENT_LOG

// Compiled once, in TPeerParentInstances.cpp.
extern template class TPeerParent<QRXGeneration>;
extern template class TPeerParent<ZVPGeneration>;

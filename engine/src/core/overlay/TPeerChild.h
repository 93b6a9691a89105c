// One child link (CQRXPeerChild / CZVPPeerChild): the serving end of a
// connection another viewer opened to this node's child listener. Its server
// thread reads one request; an information request is answered and the
// connection ends; a granted service request turns the link into a child:
// the collection fills its data queue, the send loop pushes queued control
// messages and media units, and a listen thread reads the child's adds,
// deletes, goodbye and member gossip.
//
// The collection owns the link (shared ownership) and never frees it while
// one of its threads runs; the destructor stops the link, shuts the socket
// down and joins both threads.
//
// Writes to the socket come from the server thread only, under the send
// lock: Stop records its notice and the server thread sends it (with the
// short notice time-out) before QRX_SVC_STOP, so a notice never cuts into a
// unit. A write that failed part-way leaves the byte stream unusable; nothing
// more is written after it.
//
// Locks: the data lock (the send list and the sub-stream mask; fills take it
// before the media queue's lock), the message lock, the send lock; none is
// held while another of them is taken, except the data lock around a fill.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <poll.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "CMoxEvent.h"
#include "CMoxSocket.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/overlay/TChildAnswers.h"
#include "core/overlay/TChildLinkChannel.h"
#include "core/overlay/TChildLinkOwner.h"
#include "core/overlay/TChildSendQueues.h"
#include "core/overlay/TOverlayUnit.h"
#include "core/overlay/TPeer.h"
#include "core/queue/IQueueCopyTarget.h"
#include "core/overlay/TPeerChildNames.h"
#include "core/services/CEngineClock.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMsgCodec.h"
#include "core/wire/TMsgDepth.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgOwner.h"
#include "core/wire/TMsgValueArg.h"
#include "core/wire/TPeerChildOps.h"
#include "core/wire/TStreamIndex.h"

#define CHILD_LOG(level, fmt, ...) MSG_LOGA(level, Names::kLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TPeerChild : public TPeer<G>,
                   public TPeerChildOps<G>,
                   public TMsgOwner<G>,
                   public IQueueCopyTarget<TOverlayUnit<G>> {
public:
    using Unit = TOverlayUnit<G>;
    using Seq = typename G::Seq;
    using Names = TPeerChildNames<G>;
    using Header = TMsgHeader<G>;
    using Queues = TChildSendQueues<Unit>;

    TPeerChild(TChildLinkChannel<G>& channel, TChildLinkOwner<G>& owner)
        : chan_(channel), owner_(owner), codec_(false), stopEvent_(true)
    {
        CMoxSocket& s = this->GetSocket();
        s.m_nSendTimeout = 3000;
        s.m_nRecvTimeout = 3000;
        s.m_nConnTimeout = 3000;
        s.m_nWaitTimeout = 500;
        this->SetIds(channel.GetChannelID(), -1);
    }

    ~TPeerChild() override
    {
        if (!stopped_.load()) Stop(0);
        if (threads_.load() != 0) {
            CHILD_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
            // Unblocks a read or write; the threads end through the stop event.
            const int fd = this->GetSocket().GetSocket();
            if (fd != -1) CMoxSocket::Shutdown(fd, static_cast<QRX_SOCK_SHUTDOWN_HOW>(SHUT_RDWR));
        } else {
            CHILD_LOG(MOX_LOG_INFO, "thread clear");
        }
        if (server_.joinable()) server_.join();
        if (listener_.joinable()) listener_.join();
        queues_.FreeUnits();
        queues_.FreeMsgs();
    }

    TPeerChild(const TPeerChild&) = delete;
    TPeerChild& operator=(const TPeerChild&) = delete;

    // Adopts the descriptor (closed with the link, also on failure) and
    // starts the server thread.
    [[nodiscard]] MoxResult Start(int fd)
    {
        CMoxSocket& s = this->GetSocket();
        s.SetSocket(fd);
        // Every write is a whole message: Nagle would only hold a unit back
        // until the child's delayed acknowledgement of the one before.
        if (fd != -1) {
            const int on = 1;
            (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        }
        if (this->GetIPv4().empty() && this->GetIPv6().empty()) TakePeerAddress(fd);
        if (server_.joinable()) {
            CHILD_LOG(MOX_LOG_EOPR, "error:already started");
            return childlink::kErrThread;
        }
        threads_.fetch_add(1);
        try {
            server_ = std::thread([this] { ServerProc(); });
        } catch (...) {
            threads_.fetch_sub(1);
            CHILD_LOG(MOX_LOG_EOPR, "error[%u]:create receiving thread", static_cast<unsigned>(errno));
            state_.store(childlink::kStateEnded);
            return childlink::kErrThread;
        }
        return mox::kOk;
    }

    // Idempotent, any thread, never blocks on the socket: the notice of the
    // reason (1, 22, 6, 11) is sent by the server thread, before QRX_SVC_STOP.
    void Stop(int reason) override
    {
        CHILD_LOG(MOX_LOG_INFO, "start:reason=%d", reason);
        if (stopped_.exchange(true)) {
            CHILD_LOG(MOX_LOG_INFO, "already stopped");
            return;
        }
        stopReason_.store(reason);
        stopEvent_.Set();
        queues_.Wake();
        CHILD_LOG(MOX_LOG_INFO, "end");
    }

    int GetState() const { return state_.load(); }
    int GetStopReason() const { return stopReason_.load(); }
    // No thread of the link runs any more.
    bool IsClear() const { return threads_.load() == 0; }
    bool IsSocketValid() { return this->GetSocket().IsValid(); }

    bool IsMyData(Seq seq)
    {
        return TStreamIndex<G>::IsMyStream(seq, streams_.load(), chan_.GetSubStreamCount());
    }

    // Takes the unit. False: refused (stopped link, or the queue at its
    // bound: then the link is stopped with 3 and its queued units freed).
    bool AddData(std::unique_ptr<Unit> unit)
    {
        if (unit == nullptr) return false;
        if (stopped_.load()) return false;
        if (!queues_.PushUnit(unit)) {
            OverBound("data");
            return false;
        }
        queues_.Wake();
        return true;
    }

    // Queues a whole message (header and body copied). 0, 0xE0000101 for a
    // stopped link, 0xE0000007 past the message bound (the link is stopped).
    [[nodiscard]] MoxResult AddMsg(const Header& hdr, const unsigned char* body, uint32_t len)
    {
        if (len != 0 && body == nullptr) return mox::kErrInvalidArgument;
        if (stopped_.load()) return mox::kErrAlreadyStopped;
        if (!queues_.PushMsg(hdr.raw, G::kHeaderSize, body, len)) {
            OverBound("message");
            return mox::kErrBadLength;
        }
        return mox::kOk;
    }

    bool IsFillPending() const { return fillPending_.load(); }
    bool IsKeyFrameRequested() const { return keyFrame_.load(); }
    Seq GetStartSeq() const { return startSeq_.load(); }
    uint32_t GetSubStreams() { return streams_.load(); }

    // After the collection's fill: the link takes live units from now on.
    void EndFill()
    {
        fillPending_.store(false);
        keyFrame_.store(false);
        if (!queues_.Recount()) OverBound("data");
        queues_.Wake();
    }

    uint32_t GetCurBandwidth() const { return curBw_.load(); }
    uint32_t GetTotalSent() const { return totalSent_.load(); }
    bool IsAudioOnly() override { return audioOnly_.load(); }
    bool IsVideoOnly() override { return videoOnly_.load(); }
    size_t GetQueuedUnits() { return queues_.UnitCount(); }

    // ---- TPeerLinkOps / TMsgOwner ----
    bool IsAlreadyStopped() override
    {
        if (!stopped_.load()) return false;
        CHILD_LOG(MOX_LOG_INFO, "already stopped");
        return true;
    }
    std::string GetString() override { return TPeer<G>::GetString(); }
    bool GetRemoteAddress(std::string& addr) override
    {
        addr = !this->GetIPv4().empty() ? this->GetIPv4() : this->GetIPv6();
        return !addr.empty();
    }
    TMsgChannel<G>* GetMsgChannel() override { return chan_.GetLinkMsgChannel(); }

    // ---- TPeerChildOps ----
    // The readers change the mask only between LockStreams and UnlockStreams;
    // the copy in ChildState is mirrored into the atomic on unlock.
    TChildLinkState<G>& ChildState() override { return cs_; }
    uint8_t GetLastDepth() override { return lastDepth_.load(); }
    void LockStreams() override { LockSendList(); }
    void UnlockStreams() override { UnlockSendList(); }
    void FilterData() override
    {
        queues_.LockData();
        std::deque<Unit*>& q = *queues_.Data();
        CHILD_LOG(MOX_LOG_INFO, "start:total cnt=%d", static_cast<int>(q.size()));
        const uint32_t mask = cs_.subStreams;
        const int count = chan_.GetSubStreamCount();
        std::deque<Unit*> keep;
        int deleted = 0;
        for (Unit* u : q) {
            if (TStreamIndex<G>::IsMyStream(u->GetSeqNum(), mask, count)) {
                keep.push_back(u);
            } else {
                delete u;
                ++deleted;
            }
        }
        q.swap(keep);
        (void)queues_.Recount();
        queues_.UnlockData();
        CHILD_LOG(MOX_LOG_INFO, "end:deleted cnt=%d", deleted);
    }

    // ---- IQueueCopyTarget ----
    void LockSendList() override
    {
        queues_.LockData();
        ++lockDepth_;
    }
    void UnlockSendList() override
    {
        bool over = false;
        if (--lockDepth_ == 0) {
            streams_.store(cs_.subStreams);
            over = !queues_.Recount();
        }
        queues_.UnlockData();
        if (over) OverBound("data");
        queues_.Wake();
    }
    std::deque<Unit*>* GetSendList() override { return queues_.Data(); }
    uint32_t GetSendLimit() override { return Queues::kMaxUnits; }

    // ---- test seams ----
    // Called by the send loop right before it waits for work (no lock held).
    void SetIdleHook(std::function<void()> hook) { idleHook_ = std::move(hook); }
    // Idle waits that ended by their time-out, not by new work.
    uint64_t GetIdleTimeouts() const { return idleTimeouts_.load(); }

private:
    friend class TChildAnswers<G>;

    static auto SeqArg(Seq s)
    {
        if constexpr (std::is_signed_v<Seq>)
            return static_cast<long long>(s);
        else
            return static_cast<unsigned>(s);
    }
    // Units per gathered write (a header and a record each) and their bytes.
    static constexpr size_t kBatchUnits = CMoxSocket::kMaxGather / 2;
    static constexpr uint64_t kBatchBytes = 256 * 1024;

    static int AbortCb(void* p) { return static_cast<TPeerChild*>(p)->stopped_.load() ? -1 : 0; }

    void TakePeerAddress(int fd)
    {
        CStdStr<wchar_t> v4, v6;
        unsigned short port = 0;
        if (CMoxSocket::GetPeerName(fd, v4, v6, &port) != mox::kOk) return;
        auto narrow = [](const CStdStr<wchar_t>& w) {
            std::string out;
            for (const wchar_t* p = static_cast<const wchar_t*>(w); p != nullptr && *p != 0; ++p)
                out.push_back(static_cast<char>(*p));
            return out;
        };
        this->SetAddress(narrow(v4), narrow(v6), port);
    }

    void OverBound(const char* which)
    {
        CHILD_LOG(MOX_LOG_EOPR, "error:%s queue bound reached(%s)", which, GetString().c_str());
        Stop(childlink::kStopFault);
        queues_.FreeUnits();
        queues_.FreeMsgs();
    }

    // The codec's context is the channel; the link goes as the argument.
    TMsgOwner<G>* MsgCtx() { return chan_.GetLinkMsgChannel(); }
    CMsgArg* AsArg() { return static_cast<TPeerChildOps<G>*>(this); }

    MoxResult Recv(unsigned char* p, int len) { return this->GetSocket().RecvDataWithCB(p, len, 0, this, &AbortCb); }
    // Reads a body of len bytes into bin (allocated here; none for 0).
    MoxResult RecvBody(uint32_t len, _BIN* bin)
    {
        if (len == 0) return mox::kOk;
        if (len > codec_.GetBodyLimit()) return mox::kErrBadLength;
        if (BINAlloc(bin, len, 0) != 0) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:memory allocation(len=%u)", mox::kErrMemory, len);
            return mox::kErrMemory;
        }
        return Recv(bin->data, static_cast<int>(len));
    }
    // A whole message onto the socket under the send lock. A failed write
    // may have left part of it behind: the stream is spoilt from then on.
    MoxResult SendWhole(const unsigned char* p, size_t len, uint32_t timeoutMs = 0)
    {
        std::lock_guard<std::mutex> g(sendLock_);
        if (spoilt_.load()) return mox::kErrAlreadyStopped;
        CMoxSocket& s = this->GetSocket();
        const uint32_t saved = s.m_nSendTimeout;
        if (timeoutMs != 0) s.m_nSendTimeout = timeoutMs;
        const MoxResult rc = s.SendDataWithCB(p, static_cast<int>(len), 0, this, &AbortCb);
        s.m_nSendTimeout = saved;
        if (rc != mox::kOk) spoilt_.store(true);
        return rc;
    }
    // The closing messages go out after the stop: no abort, the notice time-out.
    MoxResult SendClosing(const _BIN& bin)
    {
        std::lock_guard<std::mutex> g(sendLock_);
        if (spoilt_.load()) return mox::kErrAlreadyStopped;
        CMoxSocket& s = this->GetSocket();
        const uint32_t saved = s.m_nSendTimeout;
        s.m_nSendTimeout = childlink::kNoticeSendMs;
        const MoxResult rc = s.SendData(bin.data, static_cast<int>(bin.size), 0);
        s.m_nSendTimeout = saved;
        if (rc != mox::kOk) spoilt_.store(true);
        return rc;
    }

    // ---- the server thread ----
    void ServerProc()
    {
        using namespace childlink;
        const uint64_t startTick = CEngineClock::TickMs();
        CHILD_LOG(MOX_LOG_INFO, "start:from %s:%d", this->GetIP().c_str(), static_cast<int>(this->GetPort()));
        MoxResult result = mox::kOk;
        bool serving = false;
        if (stopped_.load()) {
            CHILD_LOG(MOX_LOG_EOPR, "error:maybe already stopped");
            result = mox::kErrAlreadyStopped;
        } else {
            owner_.AddPeer(this);
            result = ReadRequest(serving);
        }
        if (serving) result = Serve(startTick);
        SendStopNotice();
        if (serving) SendSvcStop();
        if (listener_.joinable()) {
            // Wakes the listen thread's poll at once; the child has nothing
            // more to say that would be read.
            const int rfd = this->GetSocket().GetSocket();
            if (rfd != -1) CMoxSocket::Shutdown(rfd, static_cast<QRX_SOCK_SHUTDOWN_HOW>(SHUT_RD));
            CHILD_LOG(MOX_LOG_INFO, "now waiting for listening thread termination...");
            listener_.join();
            CHILD_LOG(MOX_LOG_INFO, "waiting OK(%d)", 0);
        }
        if (serving) {
            LockStreams();
            const int n = std::popcount(cs_.subStreams);
            UnlockStreams();
            if (n != 0) chan_.CorrectBandwidth(-n);
        }
        const int fd = this->GetSocket().GetSocket();
        if (fd != -1) CMoxSocket::Shutdown(fd, static_cast<QRX_SOCK_SHUTDOWN_HOW>(SHUT_WR));
        queues_.FreeUnits();
        state_.store(kStateEnded);
        CHILD_LOG(MOX_LOG_INFO, "end[0x%08X]", result);
        threads_.fetch_sub(1);
    }

    // Steps of the request phase: one header, one answer. serving: granted.
    MoxResult ReadRequest(bool& serving)
    {
        using namespace childlink;
        Header hdr{};
        MoxResult rc = Recv(hdr.raw, static_cast<int>(G::kHeaderSize));
        if (rc != mox::kOk) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:receiving header", rc);
            return rc;
        }
        rc = codec_.CheckMsgEx(chan_.GetChannelID(), &hdr, chan_.GetVersionByte());
        if (rc != mox::kOk) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid msg", rc);
            return rc;
        }
        using A = TChildAnswers<G>;
        const uint16_t type = hdr.Type();
        switch (type) {
        case kMonitorReq:
            CHILD_LOG(MOX_LOG_INFO, "receive %s_MONITOR_REQ", Names::kPrefix);
            return A::Monitor(*this, hdr);
        case kMemberListReq:
            CHILD_LOG(MOX_LOG_INFO, "receive %s_MEMBER_LIST_REQ", Names::kPrefix);
            return A::MemberList(*this, hdr, false);
        case kMemberListReqEx:
            CHILD_LOG(MOX_LOG_INFO, "receive %s_MEMBER_LIST_REQ_EX", Names::kPrefix);
            return A::MemberList(*this, hdr, true);
        case kInfoReq:
            CHILD_LOG(MOX_LOG_INFO, "receive %s_INFO_REQ", Names::kPrefix);
            return A::Info(*this, hdr);
        case kSvcReq:
        case kSvcReqEx: {
            const bool ex = type == kSvcReqEx;
            CHILD_LOG(MOX_LOG_INFO, "receive %s_SVC_REQ%s", Names::kPrefix, ex ? "_EX" : "");
            rc = A::Service(*this, hdr, ex);
            if (rc != mox::kOk) {
                CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:response to %s_SVC_REQ%s", rc, Names::kPrefix, ex ? "_EX" : "");
                return rc;
            }
            serving = true;
            return mox::kOk;
        }
        default:
            CHILD_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X)", type);
            return kErrUnexpected;
        }
    }

    // From the grant to the end of the send loop.
    MoxResult Serve(uint64_t startTick)
    {
        using namespace childlink;
        CHILD_LOG(MOX_LOG_INFO, "get ready for %s", GetString().c_str());
        // The granted sub-streams, counted before the listener starts: an add
        // it takes from then on books its own sub-streams.
        LockStreams();
        const int granted = std::popcount(cs_.subStreams);
        UnlockStreams();
        threads_.fetch_add(1);
        try {
            listener_ = std::thread([this] { ListenProc(); });
        } catch (...) {
            threads_.fetch_sub(1);
            CHILD_LOG(MOX_LOG_EOPR, "error[%u]:create receiving thread", static_cast<unsigned>(errno));
            return kErrThread;
        }
        owner_.RemovePeer(this);
        state_.store(kStateServing);
        owner_.AddChild(this);
        owner_.FillNewChild(this);
        if (fillPending_.load()) EndFill();  // an owner that did not close its fill
        chan_.CorrectBandwidth(granted);
        windowStart_ = startTick;
        byteMark_ = 0;
        return SendLoop();
    }

    MoxResult SendLoop()
    {
        using namespace childlink;
        MoxResult result = mox::kOk;
        std::vector<std::unique_ptr<Unit>> batch;
        batch.reserve(kBatchUnits);
        for (;;) {
            const int go = PollStop(__func__);
            if (go == 0) break;
            if (go < 0) {
                result = kErrWait;
                break;
            }
            const uint64_t ticket = queues_.Ticket();
            DrainMsgs();
            batch.clear();
            TakeUnits(batch);
            if (batch.empty()) {
                if (queues_.HasMsgs() || stopped_.load()) continue;
                if (idleHook_) idleHook_();
                if (!queues_.WaitChange(ticket, kIdleWaitMs)) idleTimeouts_.fetch_add(1);
                continue;
            }
            if (MoxResult rc = SendUnits(batch); rc != mox::kOk) result = rc;
        }
        return result;
    }

    // Queued control messages first, each whole, with the notice time-out.
    void DrainMsgs()
    {
        std::vector<unsigned char> msg;
        while (!stopped_.load() && queues_.PopMsg(msg)) {
            const MoxResult rc = SendWhole(msg.data(), msg.size(), childlink::kNoticeSendMs);
            if (rc != mox::kOk) {
                Header h{};
                if (msg.size() >= G::kHeaderSize) std::copy(msg.begin(), msg.begin() + G::kHeaderSize, h.raw);
                CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:send 0x%X to %s", rc, h.Type(), GetString().c_str());
                Stop(childlink::kStopFault);
                return;
            }
        }
    }

    // The units queued now, as many as one gathered write carries.
    void TakeUnits(std::vector<std::unique_ptr<Unit>>& batch)
    {
        queues_.PopUnits(batch, kBatchUnits, kBatchBytes);
        if constexpr (Names::kMediaWishes) {
            const bool ao = audioOnly_.load(), vo = videoOnly_.load();
            if (!ao && !vo) return;
            for (auto& u : batch) {
                if (ao && u->GetDataType() == 1) u->EmptyData(1);
                if (vo && u->GetDataType() == 2) u->EmptyData(2);
            }
        }
    }

    // Header and record of every unit of the batch, in order, in gathered
    // writes; a unit of an unknown type stops the link after the units before it.
    MoxResult SendUnits(std::vector<std::unique_ptr<Unit>>& batch)
    {
        using namespace childlink;
        Header hdrs[kBatchUnits];
        iovec iov[2 * kBatchUnits];
        int pieces = 0;
        uint32_t bytes = 0;
        uint16_t firstType = 0;
        for (auto& u : batch) {
            _BIN* rec = u->GetUnit();
            if (rec == nullptr || rec->data == nullptr || rec->size == 0) {
                CHILD_LOG(MOX_LOG_WARN, "error:no real media data(ch=%lld)", static_cast<long long>(chan_.GetChannelID()));
                continue;
            }
            const uint32_t dtype = u->GetDataType();
            if (dtype != 1 && dtype != 2) {
                (void)Write(iov, pieces, bytes, firstType);
                CHILD_LOG(MOX_LOG_EOPR, "error: unexpected data type(0x%X)", dtype);
                Stop(kStopFault);
                return kErrUnitType;
            }
            const uint16_t type = dtype == 1 ? kVideo : kAudio;
            if (pieces == 0) firstType = type;
            Header& hdr = hdrs[pieces / 2];
            hdr.Fill(chan_.GetVersionByte(), u->GetRelayDepth(), type, chan_.GetChannelID(), rec->size);
            CHILD_LOG(MOX_LOG_DBGX, G::kCheckSignedValues ? "seq=%lld(%lld),type=%d,length=%d" : "seq=%u(%u),type=%d,length=%d",
                      SeqArg(u->GetSeqNum()), SeqArg(u->GetTypeSeqNum()), static_cast<int>(dtype),
                      static_cast<int>(rec->size));
            iov[pieces++] = {hdr.raw, G::kHeaderSize};
            iov[pieces++] = {rec->data, rec->size};
            bytes += rec->size;
        }
        (void)Write(iov, pieces, bytes, firstType);
        return mox::kOk;
    }

    // One gathered write of the pieces (header, record, ...) under the send
    // lock; a failure stops the link. False when it failed.
    bool Write(const iovec* iov, int pieces, uint32_t bytes, uint16_t firstType)
    {
        using namespace childlink;
        if (pieces == 0) return true;
        MoxResult rc;
        {
            std::lock_guard<std::mutex> g(sendLock_);
            rc = spoilt_.load() ? mox::kErrAlreadyStopped : this->GetSocket().SendGatherWithCB(iov, pieces, this, &AbortCb);
            if (rc != mox::kOk) spoilt_.store(true);
        }
        if (rc != mox::kOk) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:send 0x%X message(sock=%d,len=%d)", rc, firstType,
                      this->GetSocket().GetSocket(), static_cast<int>(bytes + pieces / 2 * G::kHeaderSize));
            Stop(kStopFault);
            return false;
        }
        for (int i = 0; i < pieces / 2; ++i) CHILD_LOG(MOX_LOG_DBGX, "sent media data");
        const uint32_t total = totalSent_.load() + bytes;  // wraps at 2^32
        totalSent_.store(total);
        const uint64_t now = CEngineClock::TickMs();
        if (now - windowStart_ >= kBandwidthWindowMs) {
            const uint32_t sent = total - byteMark_;
            curBw_.store(static_cast<uint32_t>(uint64_t{sent} * 8 / (now - windowStart_)));
            windowStart_ = now;
            byteMark_ = total;
        }
        return true;
    }

    // The notice of the stop reason, once, when the stream is still clean.
    void SendStopNotice()
    {
        using namespace childlink;
        if (!stopped_.load()) return;
        const int reason = stopReason_.load();
        uint16_t type = 0;
        MsgU32Arg code;
        switch (reason) {
        case 1: type = kBroadcastStopEx; code.value = 0; break;
        case 22: type = kBroadcastStopEx; code.value = kStopCode22; break;
        case 6: type = kBroadcastBlock; break;
        case 11: type = kAlert; code.value = chan_.GetError(); break;
        default: return;
        }
        _BIN bin{};
        const MoxResult rc = codec_.Create(MsgCtx(), type, &bin, type == kBroadcastBlock ? nullptr : &code);
        if (rc == 0xE0000000u) {
            // nothing to send
        } else if (rc != mox::kOk) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:create msg", rc);
        } else if (MoxResult src = SendClosing(bin); src != mox::kOk) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:send msg", src);
        }
        BINReset(&bin);
    }

    MoxResult SendSvcStop()
    {
        _BIN bin{};
        MoxResult rc = codec_.Create(MsgCtx(), childlink::kSvcStop, &bin, AsArg());
        if (rc != mox::kOk) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:create %s_SVC_STOP", rc, Names::kPrefix);
        } else {
            rc = SendClosing(bin);
            if (rc != mox::kOk)
                CHILD_LOG(MOX_LOG_WARN, "error[0x%08X]:send %s_SVC_STOP(%s),len=%d", rc, Names::kPrefix,
                          GetString().c_str(), static_cast<int>(bin.size));
        }
        BINReset(&bin);
        return rc;
    }

    // Polls the stop event for the loop of thread function fn: 1 to go on, 0
    // once a stop is asked, -1 when the wait failed (both logged as fn's).
    int PollStop(const char* fn)
    {
        const int w = stopEvent_.Wait(0);
        if (w == 1) return 1;
        if (w == 0) {
            MSG_LOGA(MOX_LOG_INFO, Names::kLogFile, fn, "stop:i got it");
            return 0;
        }
        MSG_LOGA(MOX_LOG_EOPR, Names::kLogFile, fn, "error[%u]:wait for object", static_cast<unsigned>(errno));
        return -1;
    }

    // ---- the listen thread ----
    static bool IsListenType(uint16_t t)
    {
        using namespace childlink;
        return t == kSvcAdd || t == kSvcAddEx || t == kSvcDel || t == kSvcDelEx || t == kViewerStop ||
               t == kViewerStopEx || t == kMemberInfo || t == kMemberInfoEx;
    }

    void ListenProc()
    {
        using namespace childlink;
        CHILD_LOG(MOX_LOG_INFO, "start");
        for (;;) {
            const int go = PollStop(__func__);
            if (go == 0) break;
            if (go < 0) {
                Stop(kStopFault);
                break;
            }
            ListenOnce();
        }
        CHILD_LOG(MOX_LOG_INFO, "end[0x%08X]", mox::kOk);
        threads_.fetch_sub(1);
    }

    // One pass: wait for readability, then one whole message. Any failure
    // stops the link and ends the pass.
    void ListenOnce()
    {
        using namespace childlink;
        CMoxSocket& sock = this->GetSocket();
        // A slice, so that the stop event is looked at within half a second.
        const uint32_t wait = sock.m_nWaitTimeout == 0 || sock.m_nWaitTimeout > 500 ? 500 : sock.m_nWaitTimeout;
        pollfd pfd{sock.GetSocket(), POLLIN, 0};
        const int pr = ::poll(&pfd, 1, static_cast<int>(wait));
        if (pr == 0) {
            CHILD_LOG(MOX_LOG_DBGX, "time limit(%d msec) expired for socket multiplexing(ch=%lld)",
                      static_cast<int>(wait), static_cast<long long>(chan_.GetChannelID()));
            return;
        }
        if (pr < 0) {
            const int err = errno;
            if (err == EINTR) return;
            CHILD_LOG(MOX_LOG_EOPR, "error[%d]:socket multiplexing(ch=%lld)", err,
                      static_cast<long long>(chan_.GetChannelID()));
            Stop(kStopFault);
            return;
        }
        if (stopped_.load()) return;  // woken by the end of service
        Header hdr{};
        MoxResult rc = Recv(hdr.raw, static_cast<int>(G::kHeaderSize));
        if (rc != mox::kOk) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive message(len=%d)", rc, static_cast<int>(G::kHeaderSize));
            Stop(kStopFault);
            return;
        }
        rc = codec_.CheckMsgEx(chan_.GetChannelID(), &hdr, chan_.GetVersionByte());
        if (rc != mox::kOk) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid message(ch=%lld)", rc,
                      static_cast<long long>(chan_.GetChannelID()));
            Stop(kStopFault);
            return;
        }
        const uint16_t type = hdr.Type();
        if (!IsListenType(type)) {
            CHILD_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X)", type);
            Stop(kStopFault);
            return;
        }
        if constexpr (Names::kMediaWishes) {
            lastDepth_.store(hdr.Depth());
            if (type == kSvcAddEx || type == kSvcDelEx) ApplyWishes(type, hdr.Depth());
        }
        _BIN body{};
        const uint32_t len = hdr.BodyLength();
        rc = RecvBody(len, &body);
        if (rc != mox::kOk) {
            if (rc != mox::kErrMemory)
                CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive data(%s),len=%u", rc, GetString().c_str(), len);
            BINReset(&body);
            Stop(kStopFault);
            return;
        }
        if (stopped_.load()) {
            BINReset(&body);
            return;
        }
        rc = codec_.Process(MsgCtx(), type, body.data, body.size, AsArg());
        BINReset(&body);
        if (rc != mox::kOk) {
            CHILD_LOG(MOX_LOG_EOPR, "error[0x%08X]:process msg(0x%X)", rc, type);
            Stop(kStopFault);
        }
    }

    void ApplyWishes(uint16_t type, uint8_t depth)
    {
        const bool ao = (depth & TMsgDepth<G>::kAudioOnly) != 0;
        const bool vo = (depth & TMsgDepth<G>::kVideoOnly) != 0;
        if (audioOnly_.exchange(ao) != ao)
            CHILD_LOG(MOX_LOG_INFO, ao ? "[msgType=%x] audio only set" : "[msgType=%x] audio only reset", type);
        if (videoOnly_.exchange(vo) != vo)
            CHILD_LOG(MOX_LOG_INFO, vo ? "[msgType=%x] video only set" : "[msgType=%x] video only reset", type);
    }

    TChildLinkChannel<G>& chan_;
    TChildLinkOwner<G>& owner_;
    TMsgCodec<G> codec_;
    CMoxEvent stopEvent_;
    Queues queues_;
    TChildLinkState<G> cs_;            // the mask only under the data lock
    std::atomic<uint32_t> streams_{0};  // the mask as last unlocked, for lock-free readers
    int lockDepth_ = 0;                 // under the data lock
    std::mutex sendLock_;
    std::atomic<bool> spoilt_{false};
    std::atomic<Seq> startSeq_{0};
    std::atomic<bool> fillPending_{true};
    std::atomic<bool> keyFrame_{false};
    std::atomic<bool> audioOnly_{false};
    std::atomic<bool> videoOnly_{false};
    std::atomic<uint8_t> lastDepth_{0};
    std::atomic<int> state_{childlink::kStateRequest};
    std::atomic<bool> stopped_{false};
    std::atomic<int> stopReason_{0};
    std::atomic<int> threads_{0};
    std::atomic<uint32_t> totalSent_{0};
    std::atomic<uint32_t> curBw_{0};
    uint64_t windowStart_ = 0;  // the server thread's
    uint32_t byteMark_ = 0;
    std::function<void()> idleHook_;
    std::atomic<uint64_t> idleTimeouts_{0};
    std::thread server_;
    std::thread listener_;
};

#undef CHILD_LOG

// Compiled once, in TPeerChildInstances.cpp.
extern template class TPeerChild<QRXGeneration>;
extern template class TPeerChild<ZVPGeneration>;

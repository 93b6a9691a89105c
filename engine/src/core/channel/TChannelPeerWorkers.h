// A viewer channel's workers that talk to its server and its neighbours,
// both generations: the peer-list thread (a fresh peer list every period,
// the server's window to the candidate pool, the lag behind the server and
// the type-L status line), the self-update thread (the own member record
// gossiped every 10 s), the self-notify thread (the own state told to the
// server, which answers with the node's external addresses), and the member
// gossip passed on (UpdateMember).
//
// Contract:
// - Every wait is on the channel's stop event, which is never reset; each
//   worker also tests the stopped flag before it waits, so a stop ends it
//   within one exchange's time-outs (the peer-list socket is also published
//   to the channel's slot, so whoever ends the worker can shut it down).
// - Each worker has its own socket and codec: nothing here shares the
//   channel's server socket with the open or the server queries.
// - The peer-list worker waits at least 1 s per cycle whatever the period
//   parameter says, and measures no lag while the queue's rate is 0.
//
// Ch is the channel template (TChannel<G>).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "CMoxEvent.h"
#include "CMoxSocket.h"
#include "CMoxThread.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/channel/TPeerWorkerTraits.h"
#include "core/overlay/TPeerMemberInfo.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgValueArg.h"
#include "core/wire/TPeerLinkOps.h"

#define WORKER_LOG(level, func, fmt, ...) \
    MSG_LOGA(level, Ch::Tr::kLogFile, func, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class Ch>
class TChannelPeerWorkers {
public:
    using G = typename Ch::Generation;
    using Seq = typename G::Seq;
    using Config = TEngineConfig<G>;
    using Wt = TPeerWorkerTraits<G>;
    using Codec = typename Ch::Tr::Codec;

    static constexpr uint16_t kAlert = 0x06;
    static constexpr uint16_t kListRes = 0x52;
    static constexpr uint16_t kListResEx = 0x68;
    static constexpr uint16_t kPeerInfo = 0x6E;
    static constexpr uint16_t kMemberInfo = 0x5A;
    static constexpr uint16_t kMemberInfoEx = 0x69;
    static constexpr MoxResult kErrWait = 0xE0000007;
    // A lag of this many seconds or more goes to the status log (type L).
    static constexpr int kLagLineSeconds = 31;
    // One second of media, 100 ns units.
    static constexpr int64_t kOneSecond = 10000000;

    // ---- starting the workers (viewer open) ----
    // The peer-list worker on the channel's own joinable thread object.
    // Counted as starting, as the detached workers are: a channel deleted
    // right after stops it before its derived part goes.
    [[nodiscard]] static MoxResult StartPeerList(Ch& ch)
    {
        ch.BeginWorkerStart();
        const int rc = ch.PeerList().Start(&_qrx_data_get_peer_list_proc, &ch);
        if (rc == 0) return mox::kOk;
        ch.EndWorkerStart();
        WORKER_LOG(MOX_LOG_EOPR, "Open", "error[%u]:create getting-peer-list thread", static_cast<unsigned>(rc));
        return mox::kErrStartService;
    }
    [[nodiscard]] static MoxResult StartSelfUpdate(Ch& ch)
    {
        if (StartDetached(&_qrx_self_update_proc, &ch) == 0) return mox::kOk;
        WORKER_LOG(MOX_LOG_EOPR, "Open", "error[%u]:create getting-peer-list thread", static_cast<unsigned>(errno));
        return mox::kErrStartService;
    }
    // The self-notify thread for `ch` (already chosen and throttled). True when started.
    static bool StartSelfNotify(Ch& ch)
    {
        const int rc = StartDetached(&_qrx_self_notify_proc, &ch);
        if (rc == 0) return true;
        WORKER_LOG(MOX_LOG_EOPR, "SelfNotify", "error[%u]:create self-notifying thread", static_cast<unsigned>(rc));
        return false;
    }

    // ---- the peer-list thread ----
    static void* _qrx_data_get_peer_list_proc(void* param)
    {
        constexpr const char* func = "_qrx_data_get_peer_list_proc";
        Ch* ch = nullptr;
        CMoxThread* thread = nullptr;
        if (!TakeRecord(param, ch, thread)) return nullptr;
        ch->Threads().Add(thread);
        ch->EndWorkerStart();
        WORKER_LOG(MOX_LOG_INFO, func, "start");
        CMoxSocket sock(Config::Param(ESysParam::QRX_SUPPORT_IPV6) != 0);
        SetTimeouts(sock, 3000, 3000, 3000);
        std::vector<MsgPeerRecord> peers;
        uint32_t period = ch->GetPeerListPeriod();
        MoxResult result = mox::kOk;
        for (;;) {
            peers.clear();
            if (ch->IsStopped()) {
                WORKER_LOG(MOX_LOG_INFO, func, "stop:i got it");
                break;
            }
            const int w = ch->StopEvent()->Wait(WaitMs(period));
            if (w == 0) {
                WORKER_LOG(MOX_LOG_INFO, func, "stop:i got it");
                break;
            }
            if (w != 1) {
                WORKER_LOG(MOX_LOG_EOPR, func, "error[%u]:wait for object", static_cast<unsigned>(errno));
                result = kErrWait;
                break;
            }
            (void)PeerListCycle(*ch, sock, peers, period);
        }
        ch->Threads().Remove(thread);
        WORKER_LOG(MOX_LOG_INFO, func, "end[0x%08X]", result);
        if ((thread->flags & MOX_THREAD_DETACHED) != 0) delete thread;
        return nullptr;
    }

    // One cycle after the wait: the list exchange, the pool refresh and the
    // lag. `period` takes the period parameter read after connecting. The
    // socket is closed again on every path. 0 or the failing step's code.
    static MoxResult PeerListCycle(Ch& ch, CMoxSocket& sock, std::vector<MsgPeerRecord>& peers, uint32_t& period)
    {
        constexpr const char* func = "_qrx_data_get_peer_list_proc";
        const auto server = ch.GetServer();
        const std::string host = server.GetIP();
        const bool mayAbort = Config::Param(ESysParam::QRX_SOCK_USE_CALLBACK) != 0;
        void* cbParam = mayAbort ? &ch : nullptr;
        const MoxSockAbortCB cb = mayAbort ? &Ch::cb_moxsock : nullptr;
        MoxResult rc = host.empty() ? mox::kErrInvalidArgument
                                    : sock.ConnectHostWithCB(Widen(host).c_str(), server.port, cbParam, cb);
        if (rc != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:connect(%s:%d)", rc, host.c_str(), server.port);
            sock.Close();
            return rc;
        }
        ch.PeerList().SetSocket(&sock);
        period = static_cast<uint32_t>(Config::Param(ESysParam::QRX_PERIOD_GET_PEER_LIST));
        Codec codec(false);
        _BIN msg{};
        _BIN body{};
        TMsgHeader<G> hdr{};
        uint16_t type = 0;
        if ((rc = codec.Create(&ch, Wt::kListReq, &msg, nullptr)) != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:create %s", rc, Wt::kListReqName);
        } else if ((rc = sock.SendDataWithCB(msg.data, static_cast<int>(msg.size), 0, cbParam, cb)) != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:send %s(%s:%d),len=%d", rc, Wt::kListReqName, host.c_str(),
                       server.port, static_cast<int>(msg.size));
        } else if ((rc = ReceiveReply(ch, codec, sock, hdr, body, cbParam, cb, func, host, server.port)) !=
                   mox::kOk) {
            // logged
        } else if ((type = hdr.Type()) != kAlert && type != kListRes && type != kListResEx) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error:unexpected msg(0x%X)", type);
            rc = mox::kErrNoCodec;
        } else {
            MsgPeerListArg out(peers);
            rc = codec.Process(&ch, type, body.data, body.size, type == kAlert ? nullptr : &out);
            if (rc != mox::kOk) WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:process msg(0x%X)", rc, type);
            peers = out.value;
        }
        ch.PeerList().SetSocket(nullptr);
        BINReset(&msg);
        BINReset(&body);
        sock.Close();
        if (rc != mox::kOk || type == kAlert) return rc;
        auto* pool = ch.GetCandidatePool();
        if (pool == nullptr || ch.IsStopped()) return rc;
        pool->SetServerInfo(ch.GetChannelID(), server.ipv4, server.ipv6, server.port, ch.GetServerFirstSeq(),
                            ch.GetServerLastSeq());
        if ((rc = pool->AddCandidates(peers)) != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:add peers", rc);
            return rc;
        }
        MeasureLag(ch);
        return rc;
    }

    // The lag behind the server, in seconds, from the queue's video span,
    // newest sequence and rate; -1 when it cannot be measured (less than a
    // second of video, no rate, not behind). Records it and sends the type-L
    // line at kLagLineSeconds or more.
    static int MeasureLag(Ch& ch)
    {
        auto& q = ch.Queue();
        int64_t oldest = 0, newest = 0;
        Seq mine{};
        const Seq svrLast = ch.GetServerLastSeq();
        if (VideoSpan(q, &std::remove_reference_t<decltype(q)>::GetTimeInfo, oldest, newest) != mox::kOk || ch.GetFinalSeq(mine) != mox::kOk) return -1;
        // Read after the span: taking the span is what brings the rate up to date.
        const int rate = q.GetTotalAveSeqPerSec();
        if (!(svrLast > 0 && mine > 0 && oldest >= 0 && newest >= 0 && newest > oldest &&
              newest - oldest >= kOneSecond && svrLast > mine && rate > 0))
            return -1;
        int lag;
        if constexpr (std::is_signed_v<Seq>)
            lag = static_cast<int32_t>(svrLast - mine) / rate;
        else
            lag = static_cast<int>(static_cast<uint32_t>(svrLast - mine) / static_cast<uint32_t>(rate));
        ch.Stat().AddLatency(lag);
        if (lag >= kLagLineSeconds) {
            const std::string line = Wt::LagLine(ch.GetChannelID(), svrLast, mine, ch.GetOwnIPv4(), ch.GetSid(),
                                                 static_cast<uint32_t>(lag), static_cast<uint32_t>(rate),
                                                 static_cast<int>(Config::P2PMode()));
            Wt::SendStatusLine(Widen(line).c_str());
        }
        return lag;
    }

    // ---- the self-update thread ----
    static void* _qrx_self_update_proc(void* param)
    {
        constexpr const char* func = "_qrx_self_update_proc";
        Ch* ch = nullptr;
        CMoxThread* thread = nullptr;
        if (!TakeRecord(param, ch, thread)) return nullptr;
        ch->Threads().Add(thread);
        ch->EndWorkerStart();
        WORKER_LOG(MOX_LOG_INFO, func, "start");
        MoxResult result = mox::kOk;
        for (;;) {
            // The flag too: the stop reaches a worker that was busy in SelfUpdate.
            if (ch->IsStopped()) {
                WORKER_LOG(MOX_LOG_INFO, func, "stop:i got it");
                break;
            }
            const int w = ch->StopEvent()->Wait(ch->GetSelfUpdatePeriod() * 1000u);
            if (w == 0) {
                WORKER_LOG(MOX_LOG_INFO, func, "stop:i got it");
                break;
            }
            if (w != 1) {
                WORKER_LOG(MOX_LOG_EOPR, func, "error[%u]:wait for object", static_cast<unsigned>(errno));
                result = kErrWait;
                break;
            }
            SelfUpdate(*ch);
        }
        ch->Threads().Remove(thread);
        WORKER_LOG(MOX_LOG_INFO, func, "end[0x%08X]", result);
        delete thread;
        return nullptr;
    }

    // One pass of self gossip: the own member record to a few parents and
    // children, never to the server.
    static void SelfUpdate(Ch& ch)
    {
        constexpr const char* func = "SelfUpdate";
        WORKER_LOG(MOX_LOG_INFO, func, "start");
        auto* member = dynamic_cast<TPeerMemberInfo<G>*>(ch.GetMember());
        if (ch.IsStopped() || member == nullptr || ch.GetChilds() == nullptr || ch.GetParents() == nullptr) return;
        member->SelfUpdate();
        if (member->GetBandwidth() < static_cast<uint32_t>(ch.GetMinBW())) return;
        Spread(ch, RecordOf(*member), {}, "self update", func);
        WORKER_LOG(MOX_LOG_INFO, func, "end");
    }

    // Member gossip received from `from`: taken into the pool, and passed on
    // with one hop less while hops remain.
    static void UpdateMember(Ch& ch, const TMemberRecord<G>& member, TPeerLinkOps<G>* from)
    {
        constexpr const char* func = "UpdateMember";
        WORKER_LOG(MOX_LOG_INFO, func, "start");
        auto* pool = ch.GetCandidatePool();
        if (ch.IsStopped() || pool == nullptr || ch.GetChilds() == nullptr || ch.GetParents() == nullptr) return;
        if (pool->UpdateMember(member) && member.ttl != 0) {
            TMemberRecord<G> fwd = member;
            --fwd.ttl;
            if (fwd.ttl > 0) {
                std::vector<MsgPeerRecord> skip{member};
                if (from != nullptr) skip.push_back(SenderOf(*from, member));
                Spread(ch, fwd, skip, "update member", func);
            }
        }
        WORKER_LOG(MOX_LOG_INFO, func, "end");
    }

    // ---- the self-notify thread ----
    static void* _qrx_self_notify_proc(void* param)
    {
        constexpr const char* func = "_qrx_self_notify_proc";
        Ch* ch = nullptr;
        CMoxThread* thread = nullptr;
        if (!TakeRecord(param, ch, thread)) return nullptr;
        if (ch->IsStopped()) {
            delete thread;
            ch->EndWorkerStart();
            return nullptr;
        }
        ch->Threads().Add(thread);
        ch->EndWorkerStart();
        WORKER_LOG(MOX_LOG_INFO, func, "start:sid=%lld", static_cast<long long>(ch->GetSid()));
        const auto server = ch->GetServer();
        auto& cap = Ch::Tr::NetCapacity();
        MoxResult rc = mox::kOk;
        if (cap.GetIPV4Enabled() && !server.ipv4.empty()) {
            rc = PeerNotifyToServer(*ch, server.ipv4, server.port, 2);
            if (rc != mox::kOk) rc = PeerNotifyToServer(*ch, server.ipv4, server.port, 1);
        }
        if (cap.GetIPV6Enabled() && !server.ipv6.empty()) {
            rc = PeerNotifyToServer(*ch, server.ipv6, server.port, 2);
            if (rc != mox::kOk) rc = PeerNotifyToServer(*ch, server.ipv6, server.port, 1);
        }
        ch->Threads().Remove(thread);
        WORKER_LOG(MOX_LOG_INFO, func, "end[0x%08X]", rc);
        delete thread;
        return nullptr;
    }

    // One PEER_NOTIFY exchange with the server at address:port; the mode
    // picks the time-outs. 0 or a code (an unexpected reply type gives 0, so
    // that no second attempt follows).
    static MoxResult PeerNotifyToServer(Ch& ch, const std::string& address, int port, int mode)
    {
        constexpr const char* func = "PeerNotifyToServer";
        CMoxSocket sock(Config::Param(ESysParam::QRX_SUPPORT_IPV6) != 0);
        if (mode == 1)
            SetTimeouts(sock, 3000, 3000, 3000);
        else if (mode == 2 && Config::Param(ESysParam::QRX_OLD_BUF_STRATEGY) == 0)
            SetTimeouts(sock, 500, 250, 250);
        else if (mode == 2)
            SetTimeouts(sock, 500, 1000, 1000);
        else
            SetTimeouts(sock, 15000, 15000, 15000);
        const bool mayAbort = Config::Param(ESysParam::QRX_SOCK_USE_CALLBACK) != 0;
        void* cbParam = mayAbort ? &ch : nullptr;
        const MoxSockAbortCB cb = mayAbort ? &Ch::cb_moxsock : nullptr;
        const auto p = static_cast<uint16_t>(port);
        Codec codec(false);
        _BIN msg{};
        _BIN body{};
        TMsgHeader<G> hdr{};
        MoxResult rc;
        if ((rc = codec.Create(&ch, Wt::kPeerNotify, &msg, nullptr)) != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:create %s", rc, Wt::kPeerNotifyName);
        } else if ((rc = sock.ConnectHostWithCB(Widen(address).c_str(), p, cbParam, cb)) != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:connect(%s:%d)", rc, address.c_str(), port);
        } else if (ch.IsStopped()) {
            WORKER_LOG(MOX_LOG_INFO, func, "already stopped");
            rc = kErrWait;
        } else if ((rc = sock.SendDataWithCB(msg.data, static_cast<int>(msg.size), 0, cbParam, cb)) != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:send %s(%lld===>%s:%d),len=%d", rc, Wt::kPeerNotifyName,
                       static_cast<long long>(ch.GetSid()), address.c_str(), port, static_cast<int>(msg.size));
        } else if (!Wt::kNotifyAnswered) {
            // ZVP: the server does not answer.
        } else if ((rc = ReceiveReply(ch, codec, sock, hdr, body, cbParam, cb, func, address, p)) != mox::kOk) {
            // logged
        } else if (hdr.Type() == kPeerInfo) {
            rc = codec.Process(&ch, kPeerInfo, body.data, body.size, nullptr);
            if (rc != mox::kOk) WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:process msg(0x%X)", rc, kPeerInfo);
        } else if (hdr.Type() == kAlert) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error:alert=>ignored");
            rc = kErrWait;
        } else {
            WORKER_LOG(MOX_LOG_EOPR, func, "error:unexpected msg(0x%X)", hdr.Type());
            rc = mox::kOk;
        }
        BINReset(&msg);
        BINReset(&body);
        sock.Close();
        return rc;
    }

private:
    // The oldest and newest video times of the queue, whatever its time type.
    template <class Q, class B, class T>
    static MoxResult VideoSpan(Q& q, MoxResult (B::*fn)(unsigned int, T*, T*, T*), int64_t& oldest, int64_t& newest)
    {
        T a{}, b{};
        const MoxResult rc = (q.*fn)(1, &a, nullptr, &b);
        oldest = static_cast<int64_t>(a);
        newest = static_cast<int64_t>(b);
        return rc;
    }
    // The worker ends the channel's starting count once registered.
    static int StartDetached(void* (*proc)(void*), Ch* ch)
    {
        ch->BeginWorkerStart();
        CMoxThread* t = getCMoxThread();
        const int rc = t != nullptr ? t->Create(nullptr, 0, proc, ch, 0, MOX_THREAD_DETACHED | MOX_THREAD_RECORD)
                                    : ENOMEM;
        if (rc != 0) {
            delete t;
            ch->EndWorkerStart();
        }
        return rc;
    }
    static bool TakeRecord(void* param, Ch*& ch, CMoxThread*& thread)
    {
        auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
        ch = record != nullptr ? static_cast<Ch*>(record->arg) : nullptr;
        thread = record != nullptr ? record->thread : nullptr;
        if (ch != nullptr && thread != nullptr && ch->StopEvent() != nullptr) return true;
        if (thread != nullptr && (thread->flags & MOX_THREAD_DETACHED) != 0) delete thread;
        if (ch != nullptr) ch->EndWorkerStart();  // every worker is counted as starting
        return false;
    }
    // At least a second per cycle: a period of 0 would hammer the server.
    static uint32_t WaitMs(uint32_t periodSec) { return (periodSec < 1 ? 1u : periodSec) * 1000u; }
    static void SetTimeouts(CMoxSocket& s, uint32_t send, uint32_t recv, uint32_t conn)
    {
        s.m_nSendTimeout = send;
        s.m_nRecvTimeout = recv;
        s.m_nConnTimeout = conn;
        s.m_nWaitTimeout = 100;
    }
    static std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }

    // The reply's header (checked against the channel id) and its body.
    static MoxResult ReceiveReply(Ch& ch, Codec& codec, CMoxSocket& sock, TMsgHeader<G>& hdr, _BIN& body,
                                  void* cbParam, MoxSockAbortCB cb, const char* func, const std::string& host,
                                  uint16_t port)
    {
        MoxResult rc = sock.RecvDataWithCB(hdr.raw, static_cast<int>(sizeof hdr.raw), 0, cbParam, cb);
        if (rc != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:receive header(%s:%d)", rc, host.c_str(), port);
            return rc;
        }
        if ((rc = codec.CheckMsg(ch.GetChannelID(), &hdr)) != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:invalid msg", rc);
            return rc;
        }
        const uint32_t len = hdr.BodyLength();
        if (len == 0) return mox::kOk;
        if ((rc = static_cast<MoxResult>(BINAlloc(&body, len, 0))) != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:memory allocation(len=%u)", rc, len);
            return rc;
        }
        rc = sock.RecvDataWithCB(body.data, static_cast<int>(len), 0, cbParam, cb);
        if (rc != mox::kOk)
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:receive data(%s:%d),len=%u", rc, host.c_str(), port, len);
        return rc;
    }

    // The peer a gossip message came from: its link's record when the link
    // is a peer record, else its remote address under the member's ids.
    static MsgPeerRecord SenderOf(TPeerLinkOps<G>& link, const MsgPeerRecord& member)
    {
        if (auto* peer = dynamic_cast<TPeer<G>*>(&link)) return peer->ToRecord();
        MsgPeerRecord r;
        r.chid = member.chid;
        r.peerId = member.peerId;
        std::string addr;
        if (link.GetRemoteAddress(addr)) (addr.find(':') != std::string::npos ? r.ipv6 : r.ipv4) = addr;
        return r;
    }

    static TMemberRecord<G> RecordOf(const TPeerMemberInfo<G>& m)
    {
        TMemberRecord<G> r;
        static_cast<MsgPeerRecord&>(r) = m.ToRecord();
        r.serial = m.GetStamp();
        r.bandwidth = const_cast<TPeerMemberInfo<G>&>(m).GetBandwidth();
        r.members = m.GetMemberCount();
        r.ttl = const_cast<TPeerMemberInfo<G>&>(m).GetTTL();
        r.firstSeq = m.GetBufferMapFirst();
        r.lastSeq = m.GetBufferMapLast();
        r.depth = m.GetDepth();
        r.isp = m.GetISPIndex();
        return r;
    }

    // MEMBER_INFO and MEMBER_INFO_EX of the record to QRX_MEMBER_INFO_RANDOM_TARGET_NUM / 2
    // random parents and as many random children, never to
    // the server or the `skip` peers.
    static void Spread(Ch& ch, const TMemberRecord<G>& rec, std::vector<MsgPeerRecord> skip, const char* what,
                       const char* func)
    {
        Codec codec(false);
        TMemberRecord<G> arg = rec;
        TMsgHeader<G> h1{}, h2{};
        _BIN b1{}, b2{};
        const MoxResult c1 = codec.Create(&ch, kMemberInfo, &h1, &b1, &arg);
        const MoxResult c2 = codec.Create(&ch, kMemberInfoEx, &h2, &b2, &arg);
        if (c1 != mox::kOk || c2 != mox::kOk) {
            WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:create %s", c1 | c2, Wt::kMemberInfoName);
        } else {
            skip.push_back(ch.GetServerPeer());
            const int n = Config::Param(ESysParam::QRX_MEMBER_INFO_RANDOM_TARGET_NUM) / 2;
            if (auto* parents = ch.GetParents()) {
                const MoxResult rc = parents->RandomBroadcastMsgEx(&h1, &b1, &h2, &b2, &skip, n);
                if (rc != mox::kOk) WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:%s to parents", rc, what);
            }
            if (auto* childs = ch.GetChilds()) {
                const MoxResult rc = childs->RandomBroadcastMsgEx(&h1, &b1, &h2, &b2, &skip, n);
                if (rc != mox::kOk) WORKER_LOG(MOX_LOG_EOPR, func, "error[0x%08X]:%s to children", rc, what);
            }
        }
        BINReset(&b1);
        BINReset(&b2);
    }
};

#undef WORKER_LOG

// A viewer channel's open, both generations (CQRXChannel::Open,
// CZVPChannel::Open): the viewer start to the server (following a
// redirection through the codec's reader, which opens the same channel
// again with type 1), the channel description, one in-stream per
// sub-stream, the peer list, the start position, the choice of parents with
// bounded retries, the workers, and the announcement to the server.
//
// Contract:
// - Runs on the caller's thread, synchronously; a redirection nests an open
//   on the same thread (the reader's depth guard ends a loop).
// - 0 only when the viewer has joined (or a nested open joined it): an
//   ALERT with code 0 fails with 0xE0000000, and a sub-stream left without a
//   parent after the last retry fails with 0xE0000701 (or the last code).
// - On every path but the argument check the alternative servers and the
//   failed peers are emptied and the VIEWER_START counter is 0 at the end.
//   A failure stops the candidates, parents and children; in-streams and
//   started workers are left to the channel's stop. A redirection's attempt
//   drops its parent links instead of stopping the parents: the reader may
//   try the next address.
// - The entry password is never logged.
//
// Ch is the channel template (TChannel<G>).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CMoxSocket.h"
#include "CMoxValueChecker.h"
#include "CStdStr.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/channel/ChannelEvents.h"
#include "core/channel/TChannelPeerWorkers.h"
#include "core/channel/TDataGathering.h"
#include "core/overlay/COverlaySettings.h"
#include "core/overlay/TPeerInStream.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/CMsgRedirectDepth.h"
#include "core/wire/MsgLog.h"
#include "core/wire/MsgPeerRecord.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgValueArg.h"

template <class G>
class TDataGathering;

#define OPEN_LOG(level, fmt, ...) MSG_LOGA(level, Ch::Tr::kLogFile, "Open", fmt __VA_OPT__(, ) __VA_ARGS__)

// What differs between the generations' opens.
template <class G>
struct TViewerOpenTraits;
template <>
struct TViewerOpenTraits<QRXGeneration> {
    static constexpr uint16_t kViewerStart = 0x49;
    static constexpr const char* kViewerStartName = "QRX_VIEWER_START";
    static constexpr uint16_t kListReq = 0x67;
    static constexpr const char* kListReqName = "QRX_LIST_REQ";
    static constexpr int64_t kAttrAdded = 0;
    // Type 1 remembers the id before the redirection; type 2 skips the
    // server-candidate replacement; the fast-switch parameter may drop the
    // start wait.
    static constexpr bool kRemembersPreviousId = true;
    static constexpr bool kJoinBySeq = true;
    static constexpr bool kFastSwitch = true;
};
template <>
struct TViewerOpenTraits<ZVPGeneration> {
    static constexpr uint16_t kViewerStart = 0x45;
    static constexpr const char* kViewerStartName = "ZVP_VIEWER_START";
    static constexpr uint16_t kListReq = 0x51;
    static constexpr const char* kListReqName = "ZVP_LIST_REQ";
    static constexpr int64_t kAttrAdded = 0x1000;
    static constexpr bool kRemembersPreviousId = false;
    static constexpr bool kJoinBySeq = false;
    static constexpr bool kFastSwitch = false;
};

template <class Ch>
class TViewerOpen {
public:
    using G = typename Ch::Generation;
    using Seq = typename G::Seq;
    using Config = TEngineConfig<G>;
    using Ot = TViewerOpenTraits<G>;
    using Codec = typename Ch::Tr::Codec;

    enum EOpenType { kOrdinary = 0, kRedirected = 1, kBySeq = 2 };

    static constexpr uint16_t kAlert = 0x06;
    static constexpr uint16_t kChannelInfo = 0x34;
    static constexpr uint16_t kRedirectInfo = 0x35;
    static constexpr uint16_t kChannelInfoEx = 0x4A;
    static constexpr uint16_t kRedirectInfoEx = 0x4B;
    static constexpr uint16_t kListRes = 0x52;
    static constexpr uint16_t kListResEx = 0x68;
    static constexpr MoxResult kErrNoFilteredPeer = 0xE0000703;
    static constexpr MoxResult kErrNoParent = 0xE0000701;
    static constexpr int64_t kAttrDummy = 0x80;
    static constexpr uint64_t kBroptDummy = 0x80000;
    static constexpr uint32_t kP2PAnchored = 1u << 9;
    static constexpr uint32_t kP2PNeighborServers = 1u << 15;
    static constexpr int kRetryPasses = 5;
    static constexpr int kRetryToServer = 3;
    static constexpr int64_t kStartBehindLast = 60;

    // Called at the end of each step of a successful open ("join", "list",
    // "candidates", "parents", "workers"): a benchmark breaks the open down
    // with it. Null (no call) unless one is installed.
    using StepHook = void (*)(const char* step);
    static void SetStepHook(StepHook hook) { StepSlot().store(hook); }

    static MoxResult Open(Ch& ch, const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t chid,
                          int64_t attr, const char* pwd, void* cbParam, ChannelEventCallback cb, int type)
    {
        if ((!CMoxValueChecker::String(host) && !CMoxValueChecker::String(host6)) ||
            !CMoxValueChecker::Port(port)) {
            OPEN_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        if (MoxResult rc = ch.RefuseLight()) return rc;
        TViewerOpen run(ch, type);
        return run.End(run.Steps(host, host6, port, chid, attr, pwd, cbParam, cb));
    }

    // The body of an ALERT whose header was received on the server socket:
    // the server's code (0xE0000007 for a body shorter than the code).
    static MoxResult ProcessAlert(Ch& ch, const TMsgHeader<G>* hdr)
    {
        constexpr const char* func = "process_Alert";
        if (hdr == nullptr) {
            MSG_LOGA(MOX_LOG_EOPR, Ch::Tr::kLogFile, func, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        MSG_LOGA(MOX_LOG_INFO, Ch::Tr::kLogFile, func, "start");
        CMoxSocket* sock = ch.ServerSocket();
        const auto server = ch.GetServer();
        const uint32_t len = hdr->BodyLength();
        _BIN body{};
        MoxResult rc;
        if (len < 4) {
            rc = mox::kErrBadLength;
            MSG_LOGA(MOX_LOG_EOPR, Ch::Tr::kLogFile, func, "error[0x%08X]:short alert(len=%u)", rc, len);
        } else if ((rc = static_cast<MoxResult>(BINAlloc(&body, len, 0))) != mox::kOk) {
            MSG_LOGA(MOX_LOG_EOPR, Ch::Tr::kLogFile, func, "error[0x%08X]:memory allocation(len=%u)", rc, len);
        } else if ((rc = sock->RecvData(body.data, static_cast<int>(len), 0)) != mox::kOk) {
            MSG_LOGA(MOX_LOG_EOPR, Ch::Tr::kLogFile, func, "error[0x%08X]:receive data(%s:%d),len=%u", rc,
                     server.GetIP().c_str(), server.port, len);
        } else {
            const unsigned char* b = body.data;
            rc = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
            MSG_LOGA(MOX_LOG_INFO, Ch::Tr::kLogFile, func, "error[0x%08X]:alert from server", rc);
        }
        BINReset(&body);
        sock->Close();
        MSG_LOGA(MOX_LOG_INFO, Ch::Tr::kLogFile, func, "end[0x%08X]", rc);
        return rc;
    }

private:
    TViewerOpen(Ch& ch, int type) : ch_(ch), type_(type), codec_(*ch.MsgCodec()), sock_(*ch.ServerSocket()) {}

    // Steps 2 to the finish; a failure has run Fail already.
    MoxResult Steps(const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t chid, int64_t attr,
                    const char* pwd, void* cbParam, ChannelEventCallback cb)
    {
        OPEN_LOG(MOX_LOG_INFO, "start:svr=[%s(%s)]:%d,ch=%lld,attr=0x%016llX", Narrow(host).c_str(),
                 Narrow(host6).c_str(), port, static_cast<long long>(chid), static_cast<unsigned long long>(attr));
        // A fresh address record: what the last server had must not stay.
        CStdStrW v4, v6;
        if (CMoxValueChecker::String(host)) (void)CMoxSocket::GetAvailableHostIPEx(host, v4, v6);
        if (CMoxValueChecker::String(host6)) (void)CMoxSocket::GetAvailableHostIPEx(host6, v4, v6);
        ipv4_ = Narrow(v4.c_str());
        ipv6_ = Narrow(v6.c_str());
        port_ = port;
        OPEN_LOG(MOX_LOG_INFO, "resolved server info=[%s(%s)]:%d", ipv4_.c_str(), ipv6_.c_str(), port);

        givenId_ = chid;
        prevId_ = type_ == kRedirected && Ot::kRemembersPreviousId ? ch_.GetChannelID() : -1;
        ch_.SetChannelID(chid);
        ch_.SetViewerAttr(static_cast<typename Ch::Attr>(attr | Ot::kAttrAdded));
        if (pwd != nullptr) ch_.Info().SetEntryPassword(pwd);
        if (cbParam != nullptr) ch_.SetCBParam(cbParam);
        if (cb != nullptr) ch_.SetCallback(cb);
        ch_.SetServer(ipv4_, ipv6_, port_);
        if (auto* pool = ch_.GetCandidatePool()) pool->Start();

        // The viewer start and its answer.
        uint16_t type = 0;
        if (MoxResult rc = Exchange(Ot::kViewerStart, Ot::kViewerStartName, "VIEWER_START", true)) return Fail(rc);
        type = hdr_.Type();
        if (type == kChannelInfo || type == kChannelInfoEx) {
            ch_.SetSubStreamCount(hdr_.Depth());
        } else if (type == kAlert) {
            MoxResult rc = ProcessAlert(ch_, &hdr_);
            // A code of 0 carries no join: it is no success.
            return Fail(rc != mox::kOk ? rc : channel::kErrRefused);
        } else if (type != kRedirectInfo && type != kRedirectInfoEx) {
            OPEN_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X)", type);
            return Fail(mox::kErrNoCodec);
        }
        if (MoxResult rc = ReceiveBody()) return Fail(rc);
        if (MoxResult rc = codec_.Process(&ch_, type, body_.data, body_.size, nullptr)) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:process msg(0x%X)", rc, type);
            return Fail(rc);
        }
        if (type == kRedirectInfo || type == kRedirectInfoEx) return mox::kOk;  // a nested open joined
        Mark("join");

        if (ch_.IsDummy()) {
            OPEN_LOG(MOX_LOG_INFO, "dummy user");
            return Finish();
        }
        if ((ch_.Info().GetBropt() & kBroptDummy) != 0) {
            OPEN_LOG(MOX_LOG_INFO, "dummy broadcast");
            ch_.SetViewerAttr(static_cast<typename Ch::Attr>(static_cast<int64_t>(ch_.GetViewerAttr()) | kAttrDummy));
            return Finish();
        }
        n_ = ch_.GetSubStreamCount();
        ch_.RetireInStreams();  // a failed attempt at an earlier address left its set
        for (int i = 0; i < n_; ++i) ch_.AddInStream(std::make_unique<TPeerInStream<G>>(ch_, i));

        // The peer list.
        if (MoxResult rc = Exchange(Ot::kListReq, Ot::kListReqName, Ot::kListReqName, false)) return Fail(rc);
        type = hdr_.Type();
        if (type != kListRes && type != kListResEx) {
            OPEN_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X,[0x%X/0x%X])", type, kListRes, kListResEx);
            return Fail(mox::kErrNoCodec);
        }
        if (MoxResult rc = ReceiveBody()) return Fail(rc);
        MsgPeerListArg listed;
        if (MoxResult rc = codec_.Process(&ch_, type, body_.data, body_.size, &listed)) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:process msg(0x%X)", rc, type);
            return Fail(rc);
        }
        listed_ = std::move(listed.value);
        Mark("list");

        if (MoxResult rc = ChooseParents()) return Fail(rc);
        Mark("candidates");
        if (MoxResult rc = ConnectStreams()) return Fail(rc);
        Mark("parents");
        if (MoxResult rc = StartWorkers()) return Fail(rc);
        Mark("workers");
        return Finish();
    }

    static std::atomic<StepHook>& StepSlot()
    {
        static std::atomic<StepHook> slot{nullptr};
        return slot;
    }
    static void Mark(const char* step)
    {
        if (StepHook hook = StepSlot().load(std::memory_order_relaxed)) hook(step);
    }

    // Steps 19 to 23: start position, candidates, the server places.
    MoxResult ChooseParents()
    {
        Seq startSeq = ch_.GetStartSeq();
        const int64_t startTime = ch_.GetStartTime();
        if (startTime > 0) {
            (void)ch_.ConvertVideoTimeToSeq(Widen(ch_.GetServer().GetIP()).c_str(), port_, startTime, &startSeq);
            OPEN_LOG(MOX_LOG_INFO, "seq:%lld=>%lld", static_cast<long long>(startTime),
                     static_cast<long long>(startSeq));
            if (startSeq == 0) startSeq = static_cast<Seq>(ch_.GetServerLastSeq() - kStartBehindLast);
            ch_.SetStartPosition(startSeq, startTime, ch_.IsStartByTime());
        }
        auto* pool = ch_.GetCandidatePool();
        if (pool == nullptr) return channel::kErrRefused;
        pool->SetServerInfo(ch_.GetChannelID(), ipv4_, ipv6_, port_, ch_.GetServerFirstSeq(), ch_.GetServerLastSeq());
        if (MoxResult rc = pool->AddCandidates(listed_)) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:add peers", rc);
            return rc;
        }
        const bool anchored = (Config::P2PMode() & kP2PAnchored) != 0;
        if (startSeq > 0) {
            const bool fast = Ot::kFastSwitch && Config::Param(ESysParam::QRX_ADAPTIVE_STREAMING_FAST_SWITCH) != 0;
            CEngineClock::SleepMs(fast ? 0 : 500);
        } else if (!listed_.empty()) {
            // Never more than were listed: a list of one would otherwise be
            // waited on to the end even when its peer qualifies at once.
            const size_t target = std::min(listed_.size(), listed_.size() <= 5 ? size_t(2) : listed_.size() / 2);
            // A stop of the opening channel ends the wait.
            const int passes = COverlaySettings::OpenCandidateWaitPasses();
            for (int pass = 0; pass < passes && !ch_.IsStopped(); ++pass) {
                CEngineClock::SleepMs(1);
                std::vector<MsgPeerRecord> scratch;
                Seq ignored{};
                (void)pool->GetCandidatesEx(scratch, ignored, anchored ? 6 : 5);
                if (scratch.size() >= static_cast<size_t>(n_ / 2) || scratch.size() >= target) break;
            }
        }
        MoxResult rc = pool->GetCandidatesEx(cands_, initReq_, anchored ? 2 : 1);
        const bool again = Config::Param(ESysParam::QRX_GET_CANDIDATES_AGAIN) == 1;
        if (rc == kErrNoFilteredPeer && again) {
            initReq_ = 0;
            cands_.clear();
            rc = pool->GetCandidatesEx(cands_, initReq_, 1);
        }
        if (rc != mox::kOk && !(rc == kErrNoFilteredPeer && !again)) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:get candidates", rc);
            return rc;
        }
        ReplaceServerCandidates();
        if (startSeq > 0) {
            OPEN_LOG(MOX_LOG_INFO, "init req seq changed(%lld=>%lld)", static_cast<long long>(initReq_),
                     static_cast<long long>(startSeq));
            initReq_ = startSeq;
        }
        ch_.SetInitialRequestSeq(initReq_);
        return mox::kOk;
    }

    // More server places than half the sub-streams go to the neighbour
    // servers the peer list named, in their order.
    void ReplaceServerCandidates()
    {
        if ((Config::OpMode() & 0x1) != 0 || (Ot::kJoinBySeq && type_ == kBySeq) ||
            (Config::P2PMode() & kP2PNeighborServers) == 0)
            return;
        const MsgPeerRecord server = ch_.GetServerPeer();
        std::vector<size_t> at;
        for (size_t i = 0; i < cands_.size(); ++i)
            if (cands_[i].IsEqual(server)) at.push_back(i);
        OPEN_LOG(MOX_LOG_INFO, "[nbr] # of server candidate=%d", static_cast<int>(at.size()));
        const size_t half = static_cast<size_t>(n_ / 2);
        if (at.size() <= half) return;
        const std::vector<MsgPeerRecord> alts = ch_.GetAltServers();
        const size_t surplus = at.size() - half;
        for (size_t k = 0; k < surplus && k < alts.size(); ++k) {
            MsgPeerRecord& old = cands_[at[k]];
            OPEN_LOG(MOX_LOG_INFO, "[nbr] replace %s with %s", old.GetString().c_str(), alts[k].GetString().c_str());
            old = alts[k];
        }
    }

    // Step 24: the sub-streams to their parents, with bounded retries.
    MoxResult ConnectStreams()
    {
        auto* parents = ch_.GetParents();
        if (parents == nullptr) return channel::kErrRefused;
        std::vector<TInStream<G>*> streams;
        ch_.ForEachInStream([&streams](TInStream<G>& s) { streams.push_back(&s); });
        MoxResult rc = parents->OpenAllStreams(streams, cands_, initReq_);
        if (rc == mox::kOk) return mox::kOk;
        OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:open streams", rc);
        parents->Start();
        std::vector<MsgPeerRecord> failed;  // this open's failed peers, as the channel keeps them
        std::vector<TInStream<G>*> unset;
        for (size_t i = 0; i < streams.size(); ++i) {
            if (!IsUnset(*streams[i])) continue;
            unset.push_back(streams[i]);
            if (i < cands_.size()) AddFailed(failed, cands_[i]);
        }
        cands_.clear();
        auto* pool = ch_.GetCandidatePool();
        for (int pass = 1; pass <= kRetryPasses; ++pass) {
            std::vector<MsgPeerRecord> fresh;
            const int64_t gapSec = ch_.GetQueueTimeGap() / 10000000;
            const int qtime = static_cast<int>(std::clamp<int64_t>(gapSec, 4, 6) - 3);
            if (pool != nullptr)
                (void)pool->GetCandidateEx(-1, static_cast<Seq>(initReq_ - n_), qtime, nullptr, fresh,
                                           pass == kRetryPasses ? kRetryToServer : 0, failed, -1, ch_.GetMaxDepth());
            std::vector<TInStream<G>*> paired;
            std::vector<MsgPeerRecord> with;
            size_t next = 0;
            for (TInStream<G>* s : unset) {
                if (fresh.empty() || !IsUnset(*s)) continue;
                paired.push_back(s);
                with.push_back(fresh[next]);
                OPEN_LOG(MOX_LOG_INFO, "failed stream(%d)===>retrying to %s", s->GetIdx(),
                         fresh[next].GetString().c_str());
                next = (next + 1) % fresh.size();
            }
            OPEN_LOG(MOX_LOG_INFO, "now retrying...");
            rc = parents->OpenStream(paired, with, initReq_);
            std::vector<TInStream<G>*> still;
            for (size_t i = 0; i < unset.size(); ++i)
                if (IsUnset(*unset[i])) still.push_back(unset[i]);
            // Success only when no sub-stream is left without a parent.
            if (still.empty()) {
                OPEN_LOG(MOX_LOG_INFO, "retrying completed successfully");
                return mox::kOk;
            }
            for (size_t i = 0; i < paired.size(); ++i)
                if (IsUnset(*paired[i])) AddFailed(failed, with[i]);
            unset = std::move(still);
        }
        if (rc == mox::kOk) rc = kErrNoParent;
        OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:too many retrying", rc);
        return rc;
    }

    // Steps 25 and 26.
    MoxResult StartWorkers()
    {
        const bool full = (Config::OpMode() & 0x1) == 0;
        if (MoxResult rc = TDataGathering<G>::Start(ch_)) return rc;
        if (full) {
            if (MoxResult rc = TChannelPeerWorkers<Ch>::StartPeerList(ch_)) return rc;
            if (MoxResult rc = TChannelPeerWorkers<Ch>::StartSelfUpdate(ch_)) return rc;
        }
        ch_.ForEachInStream([](TInStream<G>& s) { s.Start(); });
        if (full) {
            if (auto* l = ch_.GetListener()) {
                if (MoxResult rc = l->Start()) OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:start listener", rc);
            }
        }
        if (auto* p = ch_.GetParents()) p->Start();
        if (full) {
            if (auto* c = ch_.GetChilds()) c->Start();
        }
        return mox::kOk;
    }

    // Step 27.
    MoxResult Finish()
    {
        ch_.Stat().Reset();
        (void)ch_.SelfNotify(true);
        if (const uint32_t err = ch_.GetError()) return Fail(err);
        ch_.SetJoined();
        const std::string me = ch_.CompleteOwnRecord();
        OPEN_LOG(MOX_LOG_INFO, "my info=%lld,%s", static_cast<long long>(ch_.GetChannelID()), me.c_str());
        return mox::kOk;
    }

    MoxResult Fail(MoxResult rc)
    {
        sock_.Close();
        if (auto* c = ch_.GetChilds()) c->Stop(0);
        if (auto* p = ch_.GetCandidatePool()) p->Stop();
        if (auto* p = ch_.GetParents()) {
            // An attempt of a redirection reader, which may try the next
            // address on this channel: its links end, the collection stays
            // usable. The open that started the reader stops it for good when
            // every address fails.
            if (type_ == kRedirected && CMsgRedirectDepth::Current() > 0)
                p->DropAllParents(0);
            else
                p->Stop(0);
        }
        return rc;
    }

    MoxResult End(MoxResult rc)
    {
        BINReset(&msg_);
        BINReset(&body_);
        ch_.ClearAltServers();
        ch_.RemoveAllFailedPeer();
        ch_.ResetMessageCounter();
        OPEN_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // Builds `type`, connects the server socket afresh, sends, receives and
    // checks the reply's header against the channel id; only a header that
    // passed gives a redirected viewer start the id it answers under.
    MoxResult Exchange(uint16_t type, const char* createName, const char* sendName, bool viewerStart)
    {
        BINReset(&msg_);
        BINReset(&body_);
        MoxResult rc = codec_.Create(&ch_, type, &msg_, nullptr);
        if (rc != mox::kOk) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:create %s", rc, createName);
            return rc;
        }
        const std::string host = ch_.GetServer().GetIP();
        sock_.Close();
        Ch::SetSockTimeout(&sock_, 0);
        rc = host.empty() ? mox::kErrInvalidArgument : sock_.ConnectHost(Widen(host).c_str(), port_);
        if (rc != mox::kOk) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:connect(%s:%d)", rc, host.c_str(), port_);
            return rc;
        }
        if ((rc = sock_.SendData(msg_.data, static_cast<int>(msg_.size), 0)) != mox::kOk) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:send %s(%s:%d),len=%d", rc, sendName, host.c_str(), port_,
                     static_cast<int>(msg_.size));
            return rc;
        }
        if ((rc = sock_.RecvData(hdr_.raw, static_cast<int>(sizeof hdr_.raw), 0)) != mox::kOk) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive header(%s:%d)", rc, host.c_str(), port_);
            return rc;
        }
        if ((rc = codec_.CheckMsg(ch_.GetChannelID(), &hdr_)) != mox::kOk) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid msg", rc);
            return rc;
        }
        if (viewerStart && type_ == kRedirected) AdoptRedirection(host);
        return mox::kOk;
    }

    // Type 1: the chain grows by the id the server answers under (the
    // checked header's; its "none" keeps the id this open was given).
    void AdoptRedirection(const std::string& host)
    {
        if (ch_.GetFirstChannelIdInChain() == -1) {
            if (Ot::kRemembersPreviousId)
                ch_.AppendChannelIdToChain(prevId_ != -1 ? prevId_ : ch_.GetChannelID());
            else
                ch_.AppendChannelIdToChain(givenId_);
        }
        const int64_t id = hdr_.ChId64() != -1 ? hdr_.ChId64() : ch_.GetChannelID();
        ch_.SetChannelID(id);
        ch_.SetServer(ipv4_, ipv6_, port_);  // the server record takes the id too
        ch_.AppendChannelIdToChain(id);
        OPEN_LOG(MOX_LOG_INFO, "redirected to (%lld)=>(%lld)%s:%d", static_cast<long long>(prevId_),
                 static_cast<long long>(id), host.c_str(), port_);
    }

    MoxResult ReceiveBody()
    {
        const uint32_t len = hdr_.BodyLength();
        const std::string host = ch_.GetServer().GetIP();
        MoxResult rc = mox::kOk;
        if (len > 0 && (rc = static_cast<MoxResult>(BINAlloc(&body_, len, 0))) != mox::kOk) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:memory allocation(len=%u)", rc, len);
        } else if (len > 0 && (rc = sock_.RecvData(body_.data, static_cast<int>(len), 0)) != mox::kOk) {
            OPEN_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive data(%s:%d),len=%u", rc, host.c_str(), port_, len);
        }
        sock_.Close();
        return rc;
    }

    static bool IsUnset(TInStream<G>& s) { return s.GetParent().peerId == -1; }
    void AddFailed(std::vector<MsgPeerRecord>& failed, const MsgPeerRecord& p)
    {
        ch_.AddFailedPeer(p);
        failed.push_back(p);
    }
    static std::wstring Widen(const std::string& s) { return std::wstring(s.begin(), s.end()); }
    static std::string Narrow(const wchar_t* w)
    {
        std::string out;
        for (const wchar_t* p = w; p != nullptr && *p != 0; ++p) out.push_back(static_cast<char>(*p));
        return out;
    }

    Ch& ch_;
    const int type_;
    Codec& codec_;
    CMoxSocket& sock_;
    std::string ipv4_, ipv6_;
    uint16_t port_ = 0;
    int64_t givenId_ = -1;
    int64_t prevId_ = -1;
    int n_ = 0;
    _BIN msg_{};
    _BIN body_{};
    TMsgHeader<G> hdr_{};
    std::vector<MsgPeerRecord> listed_;
    std::vector<MsgPeerRecord> cands_;
    Seq initReq_{};
};

#undef OPEN_LOG

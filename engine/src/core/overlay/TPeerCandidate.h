// One candidate record (CQRXPeerCandidate / CZVPPeerCandidate): a peer that
// might become a parent, probed again and again with INFO_REQ / INFO_RES. The
// answer gives its buffer map, depth, loads and ISP; every few probes a block
// of filler bytes whose transfer time measures its upload bandwidth.
//
// Two drivers: Start runs a blocking probe thread of the candidate's own; or
// the pool's investigator (TCandidateInvestigator) drives the step operations
// (ActionSend, ActionRecvHeader, ActionRecvBody) over a non-blocking socket.
// Never both on one candidate.
//
// Ownership and threads: the pool owns candidates (std::shared_ptr). Stop
// only marks the candidate and sets its stop event; the probe thread notices
// through the event and the socket-abort callback (every connect, send and
// receive is polled with it), and the destructor joins it.
//
// Locks: the investigator calls the step operations, Reset and the probe
// state accessors under the pool's candidate lock, which is also what keeps
// them away from each other. The fields that the pool reads (bandwidths,
// counts, buffer map, loads...) are atomics, so a probe thread may write them
// while the pool reads without its lock; a reader may see one probe's values
// mixed with the previous one's.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>

#include "CMoxEvent.h"
#include "CMoxSocket.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/overlay/TCandidateHost.h"
#include "core/overlay/TCandidateSelection.h"
#include "core/overlay/TPeer.h"
#include "core/services/CBandwidthFilter.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TMsgCodec.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgOwner.h"
#include "core/wire/TMsgPeerProbe.h"

// The generation's candidate names and its stated differences.
template <class G>
struct TPeerCandidateNames;
template <>
struct TPeerCandidateNames<QRXGeneration> {
    static constexpr const char* kLogFile = "CQRXPeerCandidate";
    static constexpr const char* kInvestigatorLogFile = "CQRXPeerCandidates";
    // The request may name the filler length (bit 1), and an audio-only
    // viewer off a wired network asks for no filler at all.
    static constexpr bool kAsksLength = true;
    static constexpr bool kEconomicRule = true;
    // ActionUpdate takes the elapsed seconds measured before the answer was
    // processed; ZVP's takes none and reads the stopwatch after processing.
    static constexpr bool kUpdateTakesElapsed = true;
    // The investigator starts the stopwatch after the first send (ZVP: before).
    static constexpr bool kStopwatchBeforeSend = false;
};
template <>
struct TPeerCandidateNames<ZVPGeneration> {
    static constexpr const char* kLogFile = "CZVPPeerCandidate";
    static constexpr const char* kInvestigatorLogFile = "CZVPPeerCandidates";
    static constexpr bool kAsksLength = false;
    static constexpr bool kEconomicRule = false;
    static constexpr bool kUpdateTakesElapsed = false;
    static constexpr bool kStopwatchBeforeSend = true;
};

namespace peercand {
constexpr uint16_t kInfoReq = 0x58;
constexpr uint16_t kInfoRes = 0x59;
// Probe states.
constexpr uint32_t kIdle = 0, kConnecting = 1, kSending = 2, kRecvHeader = 3, kRecvBody = 4;
constexpr MoxResult kErrUnexpected = 0xE0000005;
constexpr MoxResult kErrThread = 0xE0000006;
constexpr MoxResult kErrWait = 0xE0000007;
constexpr MoxResult kErrRecv = 0xE1030000;
constexpr MoxResult kErrSend = 0xE1040000;
// The socket time-outs of a candidate.
constexpr uint32_t kSockTimeoutMs = 3000;
constexpr uint32_t kSockWaitMs = 500;
// The measurement: a floor under the elapsed time (a loopback probe can take
// a few microseconds, or be timed at 0) and a cap on the result.
constexpr uint64_t kMinElapsedUs = 1000;
constexpr uint32_t kMaxKbps = 102400;
// The first probe of a thread that starts before the open is spread over
// 0..400 ms in steps of 100.
constexpr uint32_t kSpreadSteps = 5, kSpreadStepMs = 100;
}  // namespace peercand

#define CAND_LOG(level, fmt, ...) MSG_LOGA(level, Names::kLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// Microseconds on the monotonic clock; Start, then End as often as wanted.
class CProbeStopwatch {
public:
    void Start() { start_ = std::chrono::steady_clock::now(); }
    uint64_t EndUs() const
    {
        const auto d = std::chrono::steady_clock::now() - start_;
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

template <class G>
class TPeerCandidate : public TPeer<G>, public TProbeCandidate<G>, public TMsgOwner<G> {
public:
    using Seq = typename G::Seq;
    using Names = TPeerCandidateNames<G>;
    using Header = TMsgHeader<G>;
    using Config = TEngineConfig<G>;
    using Probe = TMsgPeerProbe<G>;

    TPeerCandidate(const MsgPeerRecord& peer, TCandidateHost<G>& host)
        : TPeer<G>(peer), host_(host), stopEvent_(true), codec_(true)
    {
        const int32_t period = Config::Param(ESysParam::QRX_INFO_DEF_PERIOD);
        period_.store(period > 0 ? period : 0);
        const uint64_t now = CEngineClock::TickMs();
        lastUpdate_.store(now);
        lastProbeEnd_ = connectStart_ = sendStart_ = recvStart_ = now;
        CMoxSocket& s = this->GetSocket();
        s.m_nSendTimeout = peercand::kSockTimeoutMs;
        s.m_nRecvTimeout = peercand::kSockTimeoutMs;
        s.m_nConnTimeout = peercand::kSockTimeoutMs;
        s.m_nWaitTimeout = peercand::kSockWaitMs;
        attr_.store(this->TPeer<G>::GetAttr());
    }

    ~TPeerCandidate() override
    {
        Stop();
        if (threads_.load() != 0)
            CAND_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
        else
            CAND_LOG(MOX_LOG_INFO, "thread clear");
        // The thread ends through the stop event and the abort callback.
        if (thread_.joinable()) thread_.join();
        Reset();
    }

    TPeerCandidate(const TPeerCandidate&) = delete;
    TPeerCandidate& operator=(const TPeerCandidate&) = delete;

    // ---- TMsgOwner: the probe codec's context ----
    TMsgChannel<G>* GetMsgChannel() override { return host_.GetCandidateMsgChannel(); }
    bool IsAlreadyStopped() override
    {
        if (!stopped_.load()) return false;
        CAND_LOG(MOX_LOG_INFO, "already stopped");
        return true;
    }
    std::string GetString() { return TPeer<G>::GetString(); }

    // ---- life ----
    // Starts the blocking probe thread: 0, 0xE0000006 when it cannot be
    // created, 0xE0000101 after Stop; a second Start leaves the running thread.
    [[nodiscard]] MoxResult Start()
    {
        CAND_LOG(MOX_LOG_INFO, "start");
        MoxResult rc = mox::kOk;
        if (stopped_.load()) {
            rc = mox::kErrAlreadyStopped;
        } else if (!thread_.joinable()) {
            threads_.fetch_add(1);
            try {
                thread_ = std::thread([this] { ProbeThread(); });
            } catch (...) {
                threads_.fetch_sub(1);
                CAND_LOG(MOX_LOG_EOPR, "error[%u]:create monitoring thread", static_cast<unsigned>(errno));
                rc = peercand::kErrThread;
            }
        }
        CAND_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }
    // Marks the candidate stopped and wakes its probe thread; idempotent.
    void Stop()
    {
        CAND_LOG(MOX_LOG_INFO, "start");
        if (IsAlreadyStopped()) return;
        stopped_.store(true);
        stopEvent_.Set();
        CAND_LOG(MOX_LOG_INFO, "end");
    }
    bool IsStopped() const { return stopped_.load(); }
    // No probe thread runs (the pool may delete a stopped candidate).
    bool IsClear() const { return threads_.load() == 0; }

    // Ends the current probe step: clears the request, buffers and step
    // counters, stamps the step times with now, closes the connection.
    void Reset()
    {
        this->probeFlags = 0;
        this->payloadLen = 0;
        state_ = peercand::kIdle;
        const uint64_t now = CEngineClock::TickMs();
        lastProbeEnd_ = connectStart_ = sendStart_ = recvStart_ = now;
        toSend_ = toRecv_ = 0;
        BINReset(&sendBuf_);
        BINReset(&bodyBuf_);
        hdr_ = Header{};
        this->GetSocket().Close();
    }

    // The socket layer's abort test: -1 once the candidate is stopped.
    static int cb_moxsock(void* candidate)
    {
        if (candidate == nullptr) return 0;
        return static_cast<TPeerCandidate*>(candidate)->stopped_.load() ? -1 : 0;
    }

    // ---- the measurement ----
    // kbit/s (1024 bits) of `bytes` moved in `elapsedUs`: the elapsed time is
    // taken as at least kMinElapsedUs and the result capped at kMaxKbps.
    static uint32_t MeasureKbps(uint64_t bytes, uint64_t elapsedUs)
    {
        const uint64_t us = elapsedUs < peercand::kMinElapsedUs ? peercand::kMinElapsedUs : elapsedUs;
        const double kbps = static_cast<double>(bytes) * 8.0 * 1e6 / static_cast<double>(us) / 1024.0;
        if (!(kbps < static_cast<double>(peercand::kMaxKbps))) return peercand::kMaxKbps;
        return static_cast<uint32_t>(kbps);
    }
    // Microseconds of a time in seconds; NaN, negative and huge values come
    // out as 0 or a bounded figure, never as an undefined conversion.
    static uint64_t SecondsToUs(double seconds)
    {
        const double us = seconds * 1e6;
        if (!(us > 0.0)) return 0;
        if (!(us < 1e15)) return 1'000'000'000'000'000ULL;
        return static_cast<uint64_t>(us);
    }

    // Whether probe number `counter` (0 first) of a probe thread asks for
    // filler bytes. A gap below 1 is taken as 1: every probe measures.
    static bool IsPayloadProbe(uint32_t counter)
    {
        const int32_t gap = Config::Param(ESysParam::QRX_INFO_DEF_PAYLOAD_CHECK_GAP);
        if (gap < 1) return true;
        return counter % static_cast<uint32_t>(gap) == 0;
    }

    // ---- the step operations (investigator, under the pool's lock) ----
    // Sends the unsent rest of the request once.
    [[nodiscard]] MoxResult ActionSend()
    {
        const int fd = this->GetSocket().GetSocket();
        const uint32_t off = sendBuf_.size - toSend_;
        const ssize_t n =
            fd == -1 ? -1 : ::send(fd, sendBuf_.data + off, toSend_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            const int err = fd == -1 ? EBADF : errno;
            if (CMoxSocket::WouldBlock(err)) {
                CAND_LOG(MOX_LOG_INFO, "not yet:waiting for sending(%s)", GetString().c_str());
                return mox::kOk;
            }
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:(%d)sending msg(%s)", 0xFFFFFFFFu, err, GetString().c_str());
            Reset();
            return peercand::kErrSend;
        }
        toSend_ -= static_cast<uint32_t>(n);
        if (toSend_ == 0) {
            state_ = peercand::kRecvHeader;
            toRecv_ = static_cast<uint32_t>(G::kHeaderSize);
            recvStart_ = CEngineClock::TickMs();
        } else {
            state_ = peercand::kSending;
        }
        return mox::kOk;
    }

    // Receives what has come of the answer's header; when whole, checks it
    // and makes room for the body.
    [[nodiscard]] MoxResult ActionRecvHeader()
    {
        const uint32_t want = toRecv_;
        const ssize_t n = RecvSome(hdr_.raw + (G::kHeaderSize - want), want);
        if (n <= 0) return RecvFailed(n, "header");
        toRecv_ -= static_cast<uint32_t>(n);
        if (toRecv_ > 0) {
            state_ = peercand::kRecvHeader;
            return mox::kOk;
        }
        MoxResult rc = codec_.CheckMsgEx(ExpectedChid(), &hdr_, VersionByte());
        if (rc != mox::kOk) {
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid msg", rc);
            Reset();
            return rc;
        }
        const uint32_t len = hdr_.BodyLength();
        if (len == 0) return FinishBody();  // nothing more to wait for
        if (BINAlloc(&bodyBuf_, len, 0) != 0) {
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:memory allocation(len=%lu)", mox::kErrMemory,
                     static_cast<unsigned long>(len));
            Reset();
            return mox::kErrMemory;
        }
        state_ = peercand::kRecvBody;
        toRecv_ = len;
        recvStart_ = CEngineClock::TickMs();
        return mox::kOk;
    }

    // Receives what has come of the body; when whole, processes the answer,
    // measures and ends the probe.
    [[nodiscard]] MoxResult ActionRecvBody()
    {
        const uint32_t want = toRecv_;
        const ssize_t n = RecvSome(bodyBuf_.data + (bodyBuf_.size - want), want);
        if (n <= 0) return RecvFailed(n, "body");
        toRecv_ -= static_cast<uint32_t>(n);
        if (toRecv_ > 0) {
            state_ = peercand::kRecvBody;
            return mox::kOk;
        }
        return FinishBody();
    }

    // Applies the measurement of one answered probe (0.0: read the stopwatch).
    template <class N = Names>
        requires N::kUpdateTakesElapsed
    MoxResult ActionUpdate(double elapsed)
    {
        const uint64_t us = elapsed == 0.0 ? watch_.EndUs() : SecondsToUs(elapsed);
        Measure(us);
        LogResult(true);
        return mox::kOk;
    }
    template <class N = Names>
        requires(!N::kUpdateTakesElapsed)
    MoxResult ActionUpdate()
    {
        Measure(watch_.EndUs());
        LogResult(true);
        return mox::kOk;
    }

    // ---- what the investigator reads and sets (under the pool's lock) ----
    uint32_t GetProbeState() const { return state_; }
    // True when an idle candidate's next probe is due: new, or a probe period
    // after the last probe ended.
    bool IsProbeDue(uint64_t now) const
    {
        return probeNow_ || (now > lastProbeEnd_ && now - lastProbeEnd_ > uint64_t(period_.load()) * 1000);
    }
    // Starts a non-blocking connection: 0 (maybe still in progress) and the
    // state 1; else the socket's code, recorded, and the candidate Reset.
    [[nodiscard]] MoxResult BeginConnect(uint64_t now)
    {
        probeNow_ = false;
        const std::string ip = this->GetIP();
        const std::wstring wip(ip.begin(), ip.end());
        CMoxSocket& s = this->GetSocket();
        s.Close();
        const MoxResult rc = s.CreateConnectedSock(wip.c_str(), this->GetPort());
        if (rc != mox::kOk) {
            RecordConnectError(s.GetSavedError() != 0 ? s.GetSavedError() : ECONNREFUSED);
            Reset();
            return rc;
        }
        state_ = peercand::kConnecting;
        connectStart_ = sendStart_ = recvStart_ = now;
        return mox::kOk;
    }
    // The investigator's count of connected probes: its value before the increment.
    uint32_t NextProbeCounter() { return probeCounter_++; }
    uint32_t GetProbeCounter() const { return probeCounter_; }
    void SetPayloadRequest(uint32_t flags, uint32_t len)
    {
        this->probeFlags = flags;
        this->payloadLen = len;
    }
    // Builds INFO_REQ into the send buffer; the send start is now.
    [[nodiscard]] MoxResult BuildRequest(uint64_t now)
    {
        BINReset(&sendBuf_);
        const MoxResult rc = codec_.Create(this, peercand::kInfoReq, &sendBuf_, AsProbe());
        if (rc != mox::kOk) return rc;
        toSend_ = sendBuf_.size;
        sendStart_ = now;
        state_ = peercand::kSending;
        return mox::kOk;
    }
    void StartStopwatch() { watch_.Start(); }
    uint64_t GetConnectStart() const { return connectStart_; }
    uint64_t GetSendStart() const { return sendStart_; }
    uint64_t GetRecvStart() const { return recvStart_; }
    uint64_t GetLastProbeEnd() const { return lastProbeEnd_; }
    bool IsProbeNow() const { return probeNow_; }

    // A connection attempt's outcome: 0 for a connection, else its errno. A
    // refused one makes IsConnInTrouble true until a connection succeeds.
    void RecordConnectError(int err) { connectErr_.store(err); }
    int GetLastConnectError() const { return connectErr_.load(); }
    bool IsConnInTrouble() const { return connectErr_.load() == ECONNREFUSED; }

    // ---- the record's fields ----
    int GetProbePeriod() const { return period_.load(); }
    void SetProbePeriod(int seconds) { period_.store(seconds > 0 ? seconds : 0); }
    uint32_t GetFilteredBW() const { return filteredBW_.load(); }
    uint32_t GetMeasuredBW() const { return measuredBW_.load(); }
    uint32_t GetCurBW() const { return curBW_.load(); }
    // The pool's bandwidth book (CalibrateBW keeps it within 0..102400).
    void SetCurBW(uint32_t kbps) { curBW_.store(kbps); }
    uint32_t GetSampleCount() const { return samples_.load(); }
    uint32_t GetUpdateCount() const { return updates_.load(); }
    uint64_t GetLastUpdateTick() const { return lastUpdate_.load(); }
    Seq GetFirstSeq() const { return firstSeq_.load(); }
    Seq GetLastSeq() const { return lastSeq_.load(); }
    int GetDepth() const { return depth_.load(); }
    int GetServing() const { return serving_.load(); }
    uint32_t GetIsp() const { return isp_.load(); }
    int GetCpuLoad() const { return cpu_.load(); }
    int GetMemLoad() const { return mem_.load(); }
    // The attribute: the listed one until an answer names it.
    uint64_t GetAttr() const { return attr_.load(); }
    MsgPeerRecord ToRecord() const
    {
        MsgPeerRecord r = TPeer<G>::ToRecord();
        r.attr = attr_.load();
        return r;
    }
    // One bandwidth measurement (kbit/s, at most kMaxKbps as MeasureKbps
    // gives it): the filter takes it, and the filtered average becomes the
    // current bandwidth again. Each payload probe's update step calls it;
    // the caller is the candidate's only measuring thread.
    void AddBandwidthSample(uint32_t kbps)
    {
        measuredBW_.store(kbps);
        samples_.fetch_add(1);
        filter_.Add(static_cast<int>(kbps));
        const int v = filter_.GetValue();
        const uint32_t filtered = v > 0 ? static_cast<uint32_t>(v) : 0;
        filteredBW_.store(filtered);
        curBW_.store(filtered);
    }
    float GetScore() const { return score_.load(); }
    void SetScore(float s) { score_.store(s); }
    int GetBWScore() const { return bwScore_.load(); }
    void SetBWScore(int s) { bwScore_.store(s); }
    TCandidateHost<G>& GetHost() { return host_; }

    // Fuzzing and tests: the reply handling without a socket — a header as
    // received, then a body. Same checks and effects as the step operations.
    [[nodiscard]] MoxResult HandleReply(const unsigned char* header, const unsigned char* body, uint32_t bodyLen)
    {
        std::memcpy(hdr_.raw, header, G::kHeaderSize);
        MoxResult rc = codec_.CheckMsgEx(ExpectedChid(), &hdr_, VersionByte());
        if (rc != mox::kOk) {
            Reset();
            return rc;
        }
        if (hdr_.BodyLength() != bodyLen) {
            Reset();
            return mox::kErrBadLength;
        }
        BINReset(&bodyBuf_);
        if (bodyLen != 0 && BINSet(&bodyBuf_, body, bodyLen) != 0) {
            Reset();
            return mox::kErrMemory;
        }
        return FinishBody();
    }

private:
    TProbeCandidate<G>* AsProbe() { return static_cast<TProbeCandidate<G>*>(this); }
    long long ExpectedChid()
    {
        TMsgChannel<G>* ch = GetMsgChannel();
        return ch ? static_cast<long long>(ch->GetChannelID()) : -1;
    }
    uint8_t VersionByte()
    {
        TMsgChannel<G>* ch = GetMsgChannel();
        return ch ? ch->GetVersionByte() : G::kVersion;
    }

    ssize_t RecvSome(unsigned char* p, uint32_t len)
    {
        const int fd = this->GetSocket().GetSocket();
        if (fd == -1) {
            errno = EBADF;
            return -1;
        }
        return ::recv(fd, p, len, MSG_DONTWAIT);
    }
    // A receive of 0 is the candidate closing: the probe fails at once.
    MoxResult RecvFailed(ssize_t n, const char* what)
    {
        const int err = n == 0 ? 0 : errno;
        if (n < 0 && CMoxSocket::WouldBlock(err)) {
            CAND_LOG(MOX_LOG_INFO, "not yet:waiting for receiving(%s)", GetString().c_str());
            return mox::kOk;
        }
        CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:(%d)receiving %s(%s)", static_cast<unsigned>(n), err, what,
                 GetString().c_str());
        Reset();
        return peercand::kErrRecv;
    }
    MoxResult FinishBody()
    {
        const uint64_t elapsedUs = watch_.EndUs();
        const uint16_t type = hdr_.Type();
        const MoxResult rc = ProcessAnswer(type, bodyBuf_);
        if (rc != mox::kOk) {
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:process msg(0x%X)", rc, type);
            Reset();
            return rc;
        }
        TakeAnswer();
        if constexpr (Names::kUpdateTakesElapsed) {
            // A stopwatch read of exactly 0 s stands for the floor, not for "read again".
            (void)ActionUpdate(elapsedUs == 0 ? 1e-9 : static_cast<double>(elapsedUs) / 1e6);
        } else {
            (void)ActionUpdate();
        }
        Reset();
        return mox::kOk;
    }

    // Only INFO_RES answers a probe: another message would count as an
    // update without one (or reach readers meant for other links).
    MoxResult ProcessAnswer(uint16_t type, const _BIN& body)
    {
        if (type != peercand::kInfoRes) {
            CAND_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X,0x%X)", peercand::kInfoRes, type);
            return peercand::kErrUnexpected;
        }
        return codec_.Process(this, type, body.data, body.size, AsProbe());
    }

    // Copies what the INFO_RES reader stored into the record's fields.
    void TakeAnswer()
    {
        const TProbeProps<G>& p = this->props;
        firstSeq_.store(p.firstSeq);
        lastSeq_.store(p.lastSeq);
        depth_.store(p.depth);
        serving_.store(p.serving);
        cpu_.store(p.cpu);
        mem_.store(p.mem);
        isp_.store(p.isp);
        attr_.store(static_cast<uint64_t>(p.attr) & TPeer<G>::Traits::kAttrMask);
    }
    void Measure(uint64_t elapsedUs)
    {
        if ((this->probeFlags & Probe::kFlagPayload) && this->payloadLen != 0) {
            AddBandwidthSample(MeasureKbps(this->payloadLen, elapsedUs));
            servingAtSample_.store(serving_.load());
        } else if (samples_.load() != 0) {
            // An answer without filler (the node gives it at most once per
            // window) measured nothing, but its serving count is fresh: the
            // sub-streams the node took on since it was measured draw on the
            // uplink the measurement saw free, whoever asked for them. Left
            // unbooked, every child of the window reads the same idle figure
            // and a parent ends up serving past its uplink.
            const uint32_t was = curBW_.load();
            const uint32_t now = TCandidateSelection<G>::BookedBW(filteredBW_.load(), servingAtSample_.load(),
                                                                 serving_.load(), host_.GetMinBW());
            curBW_.store(now);
            if (now != was)
                CAND_LOG(MOX_LOG_INFO, "[%s]curBW:%d===>%d(nServing=%d,%d)", GetString().c_str(),
                         static_cast<int>(was), static_cast<int>(now), servingAtSample_.load(), serving_.load());
        }
        updates_.fetch_add(1);
        lastUpdate_.store(CEngineClock::TickMs());
    }
    void LogResult(bool withPayloadLen)
    {
        if (!g_pLog->isEnabled(MOX_LOG_INFO)) return;
        const std::string d = GetString();
        char bm[64];
        if constexpr (G::kCheckSignedValues)
            std::snprintf(bm, sizeof bm, "%lld,%lld", static_cast<long long>(firstSeq_.load()),
                          static_cast<long long>(lastSeq_.load()));
        else
            std::snprintf(bm, sizeof bm, "%u,%u", static_cast<unsigned>(firstSeq_.load()),
                          static_cast<unsigned>(lastSeq_.load()));
        char pl[32] = "";
        if (withPayloadLen && Names::kUpdateTakesElapsed)
            std::snprintf(pl, sizeof pl, ",payloadLen=%d", static_cast<int>(this->payloadLen));
        CAND_LOG(MOX_LOG_INFO,
                 G::kCheckSignedValues ? "[%s]upBW=%d,aveBW=%d%s,BM:[%s],tmLastUpdate=%llu,depth=%d,nServing=%d,"
                                         "attr=%016llX,isp=%d"
                                       : "[%s]upBW=%d,aveBW=%d%s,BM:[%s],tmLastUpdate=%llu,depth=%d,nServing=%d,"
                                         "attr=%08llX,isp=%d",
                 d.c_str(), static_cast<int>(measuredBW_.load()), static_cast<int>(filteredBW_.load()), pl, bm,
                 static_cast<unsigned long long>(lastUpdate_.load()), depth_.load(), serving_.load(),
                 static_cast<unsigned long long>(attr_.load()), static_cast<int>(isp_.load()));
    }

    // ---- the blocking probe thread ----
    void ProbeThread()
    {
        CProbeStopwatch watch;
        std::minstd_rand rnd(static_cast<uint32_t>(std::time(nullptr)) ^
                             static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)));
        CAND_LOG(MOX_LOG_INFO, "start:%s", GetString().c_str());
        uint32_t counter = 0;
        MoxResult last = mox::kOk;
        bool first = true;
        for (;;) {
            this->probeFlags = 0;
            this->GetSocket().Close();
            uint32_t delay = static_cast<uint32_t>(period_.load()) * 1000;
            if (first) {
                delay = 0;
                if (!host_.IsOpenCompleted()) {
                    delay = static_cast<uint32_t>(rnd() % peercand::kSpreadSteps) * peercand::kSpreadStepMs;
                    CAND_LOG(MOX_LOG_INFO, "time distribution=%lu[ms]", static_cast<unsigned long>(delay));
                }
                first = false;
            }
            const int w = delay == 0 && !stopped_.load() ? 1 : CEngineClock::WaitMs(stopEvent_, delay);
            if (w == 0) {
                CAND_LOG(MOX_LOG_INFO, "stop:i got it");
                break;
            }
            if (w != 1) {
                CAND_LOG(MOX_LOG_EOPR, "error[%u]:wait for object", static_cast<unsigned>(errno));
                last = peercand::kErrWait;
                break;
            }
            if (counter == 1 && last != mox::kOk) {
                CAND_LOG(MOX_LOG_INFO, "try to check payload AGAIN");
                counter = 0;
            }
            if (IsPayloadProbe(counter)) this->probeFlags |= Probe::kFlagPayload;
            ++counter;
            last = ProbeOnce(watch);
        }
        this->GetSocket().Close();
        CAND_LOG(MOX_LOG_INFO, "end[0x%08X]", last);
        threads_.fetch_sub(1);
    }

    // One blocking probe; every wait is polled with the abort callback.
    MoxResult ProbeOnce(CProbeStopwatch& watch)
    {
        _BIN req{};
        _BIN body{};
        Header hdr{};
        MoxResult rc = Exchange(watch, req, hdr, body);
        BINReset(&req);
        BINReset(&body);
        this->GetSocket().Close();
        return rc;
    }
    MoxResult Exchange(CProbeStopwatch& watch, _BIN& req, Header& hdr, _BIN& body)
    {
        const std::string desc = GetString();
        MoxResult rc = codec_.Create(this, peercand::kInfoReq, &req, AsProbe());
        if (rc != mox::kOk) {
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:creating HS_MSG_QRX_INFO_REQ", rc);
            return rc;
        }
        CMoxSocket& s = this->GetSocket();
        const std::string ip = this->GetIP();
        const std::wstring wip(ip.begin(), ip.end());
        rc = s.ConnectHostWithCB(wip.c_str(), this->GetPort(), this, &cb_moxsock);
        if (rc != mox::kOk) {
            RecordConnectError(s.GetSavedError() != 0 ? s.GetSavedError() : ECONNREFUSED);
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:connect(%s)", rc, desc.c_str());
            return rc;
        }
        RecordConnectError(0);
        watch.Start();
        rc = s.SendDataWithCB(req.data, static_cast<int>(req.size), 0, this, &cb_moxsock);
        if (rc != mox::kOk) {
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:sending HS_MSG_QRX_INFO_REQ,len=%u(%s)", rc, req.size, desc.c_str());
            return rc;
        }
        rc = s.RecvDataWithCB(hdr.raw, static_cast<int>(G::kHeaderSize), 0, this, &cb_moxsock);
        if (rc != mox::kOk) {
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:receiving header(%s)", rc, desc.c_str());
            return rc;
        }
        rc = codec_.CheckMsgEx(ExpectedChid(), &hdr, VersionByte());
        if (rc != mox::kOk) {
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid msg", rc);
            return rc;
        }
        const uint32_t len = hdr.BodyLength();
        if (len > 0) {
            if (BINAlloc(&body, len, 0) != 0) {
                CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:memory allocation(len=%u)", mox::kErrMemory, len);
                return mox::kErrMemory;
            }
            rc = s.RecvDataWithCB(body.data, static_cast<int>(len), 0, this, &cb_moxsock);
            if (rc != mox::kOk) {
                CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive data(%s),len=%u", rc, desc.c_str(), len);
                return rc;
            }
        }
        rc = ProcessAnswer(hdr.Type(), body);
        if (rc != mox::kOk) {
            CAND_LOG(MOX_LOG_EOPR, "error[0x%08X]:process msg(0x%X)", rc, hdr.Type());
            return rc;
        }
        const uint64_t us = watch.EndUs();
        TakeAnswer();
        Measure(us);
        LogResult(false);
        return mox::kOk;
    }

    TCandidateHost<G>& host_;
    CMoxEvent stopEvent_;
    std::atomic<int> period_{5};
    TMsgCodec<G> codec_;
    CBandwidthFilter filter_;
    std::atomic<uint32_t> filteredBW_{0};
    std::atomic<uint32_t> samples_{0};
    std::atomic<uint32_t> updates_{0};
    std::atomic<uint32_t> measuredBW_{0};
    std::atomic<Seq> firstSeq_{0};
    std::atomic<Seq> lastSeq_{0};
    std::atomic<uint64_t> lastUpdate_{0};
    std::atomic<float> score_{0.0f};
    std::atomic<uint32_t> curBW_{0};
    std::atomic<int> depth_{0};
    std::atomic<int> bwScore_{0};
    std::atomic<int> serving_{0};
    std::atomic<int> servingAtSample_{0};  // the serving count of the last filler answer
    std::atomic<uint32_t> isp_{0};
    std::atomic<int> mem_{0};
    std::atomic<int> cpu_{0};
    std::atomic<uint64_t> attr_{0};
    std::atomic<int> connectErr_{0};
    // The investigator's probe state (under the pool's lock).
    uint32_t state_ = peercand::kIdle;
    uint64_t lastProbeEnd_ = 0, connectStart_ = 0, sendStart_ = 0, recvStart_ = 0;
    uint32_t toSend_ = 0, toRecv_ = 0;
    uint32_t probeCounter_ = 0;
    _BIN sendBuf_{};
    _BIN bodyBuf_{};
    Header hdr_{};
    bool probeNow_ = true;
    CProbeStopwatch watch_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> threads_{0};
    std::thread thread_;
};

#undef CAND_LOG

// Compiled once, in TPeerCandidateInstances.cpp.
extern template class TPeerCandidate<QRXGeneration>;
extern template class TPeerCandidate<ZVPGeneration>;

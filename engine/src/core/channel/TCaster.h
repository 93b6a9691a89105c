// The broadcaster uplink of a single-source broadcast channel, both
// generations (CQRXCaster, CZVPCaster): the opening dialogue with the media
// server (BROADCAST_START(_EX), answered by CHANNEL_ON, an alert, a
// redirection or a system notice), the broadcast information, the stop and
// the small operations of the channel and the C interface. The send queue is
// TCasterQueue, the connection CUplinkSocket, the send and listen threads
// TCasterSender and TCasterListener.
//
// Contract:
// - The channel owns the caster and outlives it; it calls Shutdown before it
//   frees the caster or what the workers use. Shutdown joins the send thread,
//   which joins the listen thread: no worker ever touches a freed caster.
// - Open runs on the caller's thread at the start, on the send thread for a
//   reconnect and on the listen thread for a redirection read on the uplink,
//   each time on a connection of its own; only an accepted connection
//   (CHANNEL_ON) becomes the uplink. The first accepted start starts the send
//   thread; a reconnect or a redirection keeps the threads that run.
// - Every whole message goes out under the uplink's one write lock; the
//   channel-information lock is taken only while the property list is built.
// - The last error is the first error of the uplink: a later one never
//   replaces it; a successful reconnect clears it.
// - Every blocking socket call takes an abort callback (the caster's shutdown
//   and, where it applies, the stop or the channel's stop, and on QRX a
//   multi-source master's stop), so a stop ends a worker within one 50 ms
//   slice and a send.
// - The entry password and the cast token never reach the log; BROADCAST_INFO
//   is logged by its writer with the password masked.
#pragma once

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CMoxSocket.h"
#include "CMoxThread.h"
#include "CMoxThreadManager.h"
#include "CStdStr.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "MoxSockResult.h"
#include "core/channel/CCasterSettings.h"
#include "core/channel/CCasterWatchdog.h"
#include "core/channel/CUplinkSocket.h"
#include "core/channel/TCasterQueue.h"
#include "core/channel/TCasterTraits.h"
#include "core/channel/TCasterWorkers.h"
#include "core/channel/TChannel.h"
#include "core/services/CEngineClock.h"
#include "core/services/CServiceValues.h"
#include "core/services/TBroadcastInfoProps.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"
#include "core/wire/PeerMsgTypes.h"
#include "core/wire/TMsgHeader.h"
#include "core/wire/TMsgValueArg.h"

#define CAST_LOG(level, fmt, ...) MSG_LOGA(level, Ct::kLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TCaster : public TChannelCaster<G> {
public:
    using Channel = TChannel<G>;
    using Ct = TCasterTraits<G>;
    using Codec = typename TChannelTraits<G>::Codec;
    using Queue = TCasterQueue<G>;
    using Config = TEngineConfig<G>;
    using Header = TMsgHeader<G>;
    using Timings = CCasterSettings::Timings;

    // The queue-size setting at construction (only stored and reported).
    static constexpr int kDefaultQueueSize = 102400;
    // Results of the start and of the uplink.
    static constexpr MoxResult kErrSysNotice = 0xE0000211;    // the server answered the start with a notice
    static constexpr MoxResult kErrSourceQuiet = 0xE0000022;  // no unit for longer than the watchdog allows
    static constexpr MoxResult kErrCastGaveUp = 0xE0000019;   // the cast stop code after a failed reconnect
    static constexpr MoxResult kErrCutDown = mox::kSockSend;  // the connection dropped on purpose
    // Message types of the dialogue.
    static constexpr uint16_t kAlert = 0x06;
    static constexpr uint16_t kChannelOn = 0x32;
    static constexpr uint16_t kRedirectInfo = 0x35;
    static constexpr uint16_t kRedirectInfoEx = 0x4B;
    static constexpr uint16_t kBroadcastInfo = 0x38;
    static constexpr uint16_t kBroadcastStopEx = 0x42;
    static constexpr uint16_t kSysNotify = 0x71;
    // Option-word bits the uplink reads.
    static constexpr uint64_t kBroptRetry = 0x200;
    static constexpr uint64_t kBroptInfoAtStart = 0x10000000;
    // The hold-on notice's code.
    static constexpr uint32_t kNoticeHoldOn = 4;
    // The sub-stream limits of peer-to-peer-mode bit 20.
    static constexpr uint16_t kQualityLimit8 = 1000;
    static constexpr uint16_t kQualityLimit4 = 500;

    // A socket code of the uplink (0xE1000000..0xE10E0000): the send thread reconnects.
    static constexpr bool IsSocketError(MoxResult rc) { return rc >= 0xE1000000u && rc <= 0xE10E0000u; }

    explicit TCaster(Channel& ch)
        : ch_(ch),
          timings_(CCasterSettings::GetTimings()),
          codec_(false),
          queue_(CCasterSettings::QueueBytes(), Ct::kLogFile),
          lastSend_(CEngineClock::TickMs())
    {
    }
    ~TCaster() override { Shutdown(); }  // the members then close the uplink and free the queue
    TCaster(const TCaster&) = delete;
    TCaster& operator=(const TCaster&) = delete;

    // ---- TMsgCaster ----
    void GetBroadcastInfo(uint32_t* seq, std::string* settings) override
    {
        std::lock_guard<std::mutex> g(infoLock_);
        if (seq != nullptr) *seq = infoSeq_;
        if (settings != nullptr) *settings = propText_;
    }

    // The opening dialogue with the server at host (or host6) and port.
    [[nodiscard]] MoxResult Open(const char* host, const char* host6, uint16_t port) override
    {
        const bool has4 = host != nullptr && host[0] != '\0';
        const bool has6 = host6 != nullptr && host6[0] != '\0';
        if (!has4 && !has6) {
            CAST_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        const std::string h4 = has4 ? host : "", h6 = has6 ? host6 : "";
        CAST_LOG(MOX_LOG_INFO, "start([%s(%s)]:%d,ch=%lld)", h4.c_str(), h6.c_str(), port,
                 static_cast<long long>(ch_.GetChannelID()));
        if (shutdown_.load()) {
            CAST_LOG(MOX_LOG_EOPR, "error:caster shut down");
            return mox::kErrAlreadyStopped;
        }
        LimitSubStreams();
        const CStdStrW wide4 = Widen(h4), wide6 = Widen(h6);
        const CStdStrW picked = Ct::PickIP(has4 ? wide4.c_str() : nullptr, has6 ? wide6.c_str() : nullptr);
        const std::string where = Narrow(picked.c_str());
        auto sock = std::make_unique<CMoxSocket>(Config::Param(ESysParam::QRX_SUPPORT_IPV6) != 0);
        sock->m_nSendTimeout = timings_.sendMs;
        sock->m_nRecvTimeout = timings_.recvMs;
        sock->m_nConnTimeout = timings_.connectMs;
        sock->m_nWaitTimeout = timings_.selectMs;

        // No address of a family the machine has: nothing to connect to.
        MoxResult rc =
            picked.empty() ? mox::kErrNoAddress : sock->ConnectHostWithCB(picked.c_str(), port, this, &AbortOpen);
        _BIN msg{};
        Header hdr{};
        if (rc != mox::kOk) {
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:connect(%s:%d)", rc, where.c_str(), port);
        } else if ((rc = codec_.Create(&ch_, Ct::kStartType, &msg, nullptr)) != mox::kOk) {
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:create QRX_BROADCAST_START", rc);
        } else if ((rc = sock->SendDataWithCB(msg.data, static_cast<int>(msg.size), 0, this, &AbortOpen)) !=
                   mox::kOk) {
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:send QRX_BROADCAST_START(%s:%d),len=%d", rc, where.c_str(), port,
                     static_cast<int>(msg.size));
        } else if ((rc = sock->RecvDataWithCB(hdr.raw, static_cast<int>(sizeof hdr.raw), 0, this, &AbortOpen)) !=
                   mox::kOk) {
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive header(%s:%d)", rc, where.c_str(), port);
        } else if ((rc = codec_.CheckMsgEx(ch_.GetChannelID(), &hdr, ch_.GetVersionByte())) != mox::kOk) {
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:invalid msg", rc);
        } else {
            rc = Reply(hdr, sock, h4, h6, port, where);
        }
        BINReset(&msg);
        if (sock) sock->Close();  // still here unless the start was accepted
        CAST_LOG(MOX_LOG_INFO, "end[0x%08X]:ch=%lld", rc, static_cast<long long>(ch_.GetChannelID()));
        return rc;
    }

    // ---- TChannelCaster ----
    void Stop() override
    {
        CAST_LOG(MOX_LOG_INFO, "start");
        queue_.SetStop();
        CAST_LOG(MOX_LOG_INFO, "end");
    }
    void Shutdown() override
    {
        {
            std::lock_guard<std::mutex> g(shutdownMu_);
            shutdown_.store(true);
        }
        shutdownCv_.notify_all();
        queue_.SetStop();
        uplink_.Shutdown();
        std::unique_ptr<CMoxThread> t;
        {
            std::lock_guard<std::mutex> g(threadLock_);
            t = std::move(sendThread_);
        }
        if (!t) return;
        if (OnOwnWorker()) {
            // A worker cannot wait for itself; its owner must not free the caster now.
            CAST_LOG(MOX_LOG_EOPR, "error:shut down from the caster's own thread");
            std::lock_guard<std::mutex> g(threadLock_);
            sendThread_ = std::move(t);
            return;
        }
        if (t->Join(kShutdownWaitMs) != 0) {
            CAST_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
            (void)t->Join();
        } else {
            CAST_LOG(MOX_LOG_INFO, "thread clear");
        }
    }
    [[nodiscard]] MoxResult AddData(TMediaDataEx<G>* unit) override { return queue_.Add(unit); }
    void SetStopError(uint32_t code) override
    {
        CAST_LOG(MOX_LOG_INFO, "stopError=0x%08X", code);
        stopError_.store(code);
    }
    void CutDown() override { cutDown_.store(true); }
    void SetCurrentUserNum(int n) override { currentUsers_.store(n); }

    // ---- the rest of the caster's operations ----
    void Close()
    {
        CAST_LOG(MOX_LOG_INFO, "start");
        Stop();
        CAST_LOG(MOX_LOG_INFO, "end");
    }
    // Builds the property list of the description and sends BROADCAST_INFO
    // with the next information sequence number. Failures are only logged.
    void UpdateBroadcastInfo() override
    {
        // Numbers go out in the order they are given.
        std::lock_guard<std::mutex> order(infoOrder_);
        CAST_LOG(MOX_LOG_INFO, "start");
        {
            std::lock_guard<std::mutex> g(infoLock_);
            propText_.clear();
            ++infoSeq_;
        }
        const std::string text = BuildProperties();
        {
            std::lock_guard<std::mutex> g(infoLock_);
            propText_ = text;
        }
        _BIN msg{};
        MoxResult rc = codec_.Create(&ch_, kBroadcastInfo, &msg, static_cast<TMsgCaster<G>*>(this));
        if (rc != mox::kOk) {
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:create QRX_BROADCAST_INFO", rc);
        } else if ((rc = SendWhole(msg, 0, &AbortInfo)) != mox::kOk) {
            const ChannelPeerAddr server = ch_.GetServer();
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:send QRX_BROADCAST_INFO([%s]:%d),len=%d", rc,
                     server.GetIP().c_str(), server.port, static_cast<int>(msg.size));
        }
        BINReset(&msg);
        CAST_LOG(MOX_LOG_INFO, "end");
    }
    void SetQueueSize(int size) override
    {
        if (size > 0) queueSize_.store(size);
    }
    int GetQueueSize() const override { return queueSize_.load(); }
    // Milliseconds of media time between the oldest and the newest queued
    // unit of the data type.
    uint32_t GetQueueTime(uint32_t type) override { return queue_.QueueTimeMs(type); }
    // The watchdog; with a hold-on due, the notice goes out here (send thread).
    bool IsValidDataGenerating()
    {
        uint64_t now = 0, last = 0;
        const CCasterWatchdog::EVerdict verdict = Judge(&now, &last);
        if (verdict == CCasterWatchdog::EVerdict::HoldOnDue) SendHoldOn(now, last);
        return verdict != CCasterWatchdog::EVerdict::Stopped;
    }
    int GetCurrentUserNum() const override { return currentUsers_.load(); }
    typename G::Seq GetLastSeq() override { return queue_.GetLastSeq(); }
    void SetLastSeq(typename G::Seq seq) override { queue_.SetLastSeq(seq); }
    bool HasWorkers() const override { return senderRunning_.load(); }
    bool IsOwnWorkerThread() const override { return OnOwnWorker(); }

    // ---- state, for the channel, the C interface and tests ----
    MoxResult GetLastError() const { return lastError_.load(); }
    uint32_t GetStopError() const { return stopError_.load(); }
    uint32_t GetInfoSeq()
    {
        std::lock_guard<std::mutex> g(infoLock_);
        return infoSeq_;
    }
    Queue& SendQueue() { return queue_; }
    bool IsCutDownPending() const { return cutDown_.load(); }

private:
    template <class C>
    friend class TCasterSender;
    template <class C>
    friend class TCasterListener;
    using Sender = TCasterSender<TCaster>;

    // Shutdown's wait before it logs that the send thread is still alive.
    static constexpr uint32_t kShutdownWaitMs = 1000;

    // ---- the dialogue ----
    // Handles the reply whose header was checked; sock is taken when the
    // start is accepted.
    MoxResult Reply(const Header& hdr, std::unique_ptr<CMoxSocket>& sock, const std::string& h4,
                    const std::string& h6, uint16_t port, const std::string& where)
    {
        const uint16_t type = hdr.Type();
        const uint32_t len = hdr.BodyLength();
        switch (type) {
        case kAlert:
            return process_Alert(&hdr, *sock);
        case kChannelOn: {
            // The acceptance has no body; one announced anyway is read and
            // dropped, so that the uplink stays in step.
            std::vector<unsigned char> body;
            MoxResult rc = ReceiveBody(*sock, len, &body, where, port);
            if (rc != mox::kOk) return rc;
            if (len != 0) CAST_LOG(MOX_LOG_WARN, "body of channel-on discarded(len=%u)", len);
            return Accept(hdr, std::move(sock), h4, h6, port);
        }
        case kRedirectInfo:
        case kRedirectInfoEx:
        case kSysNotify: {
            std::vector<unsigned char> body;
            MoxResult rc = ReceiveBody(*sock, len, &body, where, port);
            if (rc != mox::kOk) return rc;
            // A redirection opens this caster again on each target in turn.
            rc = codec_.Process(&ch_, type, body.data(), len, nullptr);
            if (rc != mox::kOk) {
                CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:process msg(0x%X)", rc, type);
                return rc;
            }
            return type == kSysNotify ? kErrSysNotice : mox::kOk;
        }
        default:
            CAST_LOG(MOX_LOG_EOPR, "error:unexpected msg(0x%X)", type);
            return mox::kErrNoCodec;
        }
    }

    // An ALERT answering the start: the server's code. A body shorter than
    // the code is refused (0xE0000007), as the codec's ALERT reader does; a
    // code of 0 gives 0xE0000000, so that a start never answers 0 without
    // CHANNEL_ON.
    MoxResult process_Alert(const Header* hdr, CMoxSocket& sock)
    {
        if (hdr == nullptr) {
            CAST_LOG(MOX_LOG_EOPR, "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        const ChannelPeerAddr server = ch_.GetServer();
        const uint32_t len = hdr->BodyLength();
        std::vector<unsigned char> body;
        MoxResult rc = ReceiveBody(sock, len, &body, server.GetIP(), server.port);
        if (rc == mox::kOk) {
            CMoxByteReader r(body.data(), body.size());
            const uint32_t code = r.GetU32();
            if (!r.ok()) {
                CAST_LOG(MOX_LOG_EOPR, "error:alert too short(len=%u)", len);
                rc = mox::kErrBadLength;
            } else {
                rc = code != 0 ? code : channel::kErrRefused;
                CAST_LOG(MOX_LOG_INFO, "error[0x%08X]:alert from server", code);
            }
        }
        sock.Close();
        return rc;
    }

    // CHANNEL_ON: the channel takes the id and the resolved server, the
    // connection becomes the uplink, and the send thread starts (a reconnect
    // or a redirection on the uplink keeps the threads that run).
    MoxResult Accept(const Header& hdr, std::unique_ptr<CMoxSocket> sock, const std::string& h4,
                     const std::string& h6, uint16_t port)
    {
        ch_.SetChannelID(hdr.ChId64());
        ch_.SetSid(-2);
        std::string v4, v6;
        Resolve(h4, &v4, &v6);
        Resolve(h6, &v4, &v6);
        ch_.SetServer(v4, v6, port);
        CAST_LOG(MOX_LOG_INFO, "resolved server info=[%s(%s)]:%d", v4.c_str(), v6.c_str(), port);
        uplink_.Install(std::move(sock));
        if (!OnOwnWorker()) {
            const MoxResult rc = StartSender();
            if (rc != mox::kOk) return rc;
        }
        const uint64_t bropt = ch_.Info().GetBropt();
        if ((bropt & kBroptInfoAtStart) && !(bropt & kBroptRetry)) UpdateBroadcastInfo();
        return mox::kOk;
    }

    MoxResult StartSender()
    {
        std::lock_guard<std::mutex> g(threadLock_);
        if (sendThread_) return mox::kOk;  // an earlier accepted start of this open runs it
        std::unique_ptr<CMoxThread> t(getCMoxThread());
        senderRunning_.store(true);  // before the thread exists: HasWorkers never misses it
        const int err = t ? t->Create(nullptr, 0, &Sender::Proc, this, 0, MOX_THREAD_RECORD) : -1;
        if (err != 0) {
            senderRunning_.store(false);
            CAST_LOG(MOX_LOG_EOPR, "error[%u]:create casting thread", static_cast<unsigned>(err));
            uplink_.Close();
            return mox::kErrStartService;
        }
        sendThread_ = std::move(t);
        return mox::kOk;
    }

    // Reads an announced body (len may be 0) into *body.
    MoxResult ReceiveBody(CMoxSocket& sock, uint32_t len, std::vector<unsigned char>* body, const std::string& where,
                          uint16_t port)
    {
        body->clear();
        if (len == 0) return mox::kOk;
        _BIN buf{};
        MoxResult rc = static_cast<MoxResult>(BINAlloc(&buf, len, 0));
        if (rc != mox::kOk) {
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:memory allocation(len=%u)", rc, len);
            return rc;
        }
        rc = sock.RecvDataWithCB(buf.data, static_cast<int>(len), 0, this, &AbortOpen);
        if (rc != mox::kOk)
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:receive data(%s:%d),len=%u", rc, where.c_str(), port, len);
        else
            body->assign(buf.data, buf.data + len);
        BINReset(&buf);
        return rc;
    }

    // Peer-to-peer-mode bit 20: a low video quality limits the sub-streams.
    void LimitSubStreams()
    {
        if (!(Config::P2PMode() & p2pmode::kLimitSubStreams)) return;
        const uint16_t qv = ch_.Info().Read([](const _CHANNEL_INFO& ci) -> uint16_t { return ci.qV; });
        const int n = ch_.GetSubStreamCount();
        if (qv <= kQualityLimit4)
            ch_.SetSubStreamCount(std::min(n, 4));
        else if (qv <= kQualityLimit8)
            ch_.SetSubStreamCount(std::min(n, 8));
    }

    // The addresses of a host; what is found replaces what an earlier host gave.
    static void Resolve(const std::string& host, std::string* v4, std::string* v6)
    {
        if (host.empty()) return;
        CStdStrW a4, a6;
        (void)CMoxSocket::GetAvailableHostIPEx(Widen(host).c_str(), a4, a6);
        if (!a4.empty()) *v4 = Narrow(a4.c_str());
        if (!a6.empty()) *v6 = Narrow(a6.c_str());
    }

    // ---- broadcast information ----
    std::string BuildProperties()
    {
        using Props = TBroadcastInfoProps<G>;
        Props p;
        ch_.Info().Read([&p, this](const _CHANNEL_INFO& ci) {
            p.category = ci.cat;
            p.mv = ci.maxVw;
            p.maxWarning = ci.maxWarning;
            p.option = static_cast<typename Props::Option>(ci.bropt);
            p.resHor = ci.resH;
            p.resVer = ci.resV;
            p.qualityV = ci.qV;
            p.fps = ci.fps;
            p.playlist = static_cast<int>(ci.playlist);
            p.title = Field(ci.title, sizeof(ci.title));
            p.desc = Field(ci.desc, sizeof(ci.desc));
            p.password = ch_.Info().GetEntryPassword();
            return 0;
        });
        return p.Build();
    }
    static std::string Field(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

    // ---- the watchdog ----
    // The verdict on the engine clock (the time and the last-send time used
    // go to *now and *last); a stopped source is logged.
    CCasterWatchdog::EVerdict Judge(uint64_t* now, uint64_t* last)
    {
        if constexpr (!Ct::kHasWatchdog) {
            return CCasterWatchdog::EVerdict::Coming;
        } else {
            *now = CEngineClock::TickMs();
            *last = lastSend_.load();
            const auto verdict = CCasterWatchdog::Judge(*now, *last, Config::Param(ESysParam::QRX_GAP_VALID_DATA_GEN),
                                                        (Config::OpMode() & opmode::kBit0) != 0,
                                                        Config::Param(ESysParam::QRX_GEN_DUMMY_HOLD_ON) != 0);
            if (verdict == CCasterWatchdog::EVerdict::Stopped)
                CAST_LOG(MOX_LOG_INFO, "valid data NOT generating(cur=%lld,last=%lld,diff=%lld)",
                         static_cast<long long>(*now), static_cast<long long>(*last),
                         static_cast<long long>(*now - *last));
            return verdict;
        }
    }
    // Whether the source stopped producing units (no notice is sent).
    bool IsSourceQuiet()
    {
        uint64_t now = 0, last = 0;
        return Judge(&now, &last) == CCasterWatchdog::EVerdict::Stopped;
    }

    // ---- the hold-on notice (QRX, operation-mode bit 0) ----
    void SendHoldOn(uint64_t now, uint64_t last)
    {
        MsgSysNotice notice;
        notice.timeStamp = static_cast<int64_t>(now);
        notice.code = kNoticeHoldOn;
        _BIN msg{};
        MoxResult rc = codec_.Create(&ch_, kSysNotify, &msg, &notice);
        if (rc != mox::kOk) {
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:create QRX_SYS_NOTIFY", rc);
        } else if ((rc = SendWhole(msg, 0, &AbortUnit)) != mox::kOk) {
            const ChannelPeerAddr server = ch_.GetServer();
            CAST_LOG(MOX_LOG_EOPR, "error[0x%08X]:send QRX_SYS_NOTIFY([%s]:%d),len=%d", rc, server.GetIP().c_str(),
                     server.port, static_cast<int>(msg.size));
        } else {
            lastSend_.store(now);
            CAST_LOG(MOX_LOG_INFO, "generating dummy hold_on(cur=%lld,last=%lld,diff=%lld)",
                     static_cast<long long>(now), static_cast<long long>(last), static_cast<long long>(now - last));
        }
        BINReset(&msg);
    }

    // A built message (header and body in one buffer) on the uplink.
    MoxResult SendWhole(const _BIN& msg, uint32_t sendTimeoutMs, MoxSockAbortCB cb)
    {
        const _BIN none{0, nullptr};
        return uplink_.Send(&msg, &none, sendTimeoutMs, this, cb);
    }

    // ---- the last error ----
    // Stores code unless an error is stored.
    void SetLastError(MoxResult code)
    {
        MoxResult expected = mox::kOk;
        lastError_.compare_exchange_strong(expected, code);
    }
    void ReplaceLastError(MoxResult code) { lastError_.store(code); }

    // ---- threads ----
    bool OnOwnWorker() const { return tlWorkerOf_ == this; }
    // Waits up to ms of real time, or until Shutdown; true when shut down.
    bool PauseMs(uint32_t ms)
    {
        std::unique_lock<std::mutex> lk(shutdownMu_);
        return shutdownCv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return shutdown_.load(); });
    }

    // ---- abort callbacks of the socket calls (non-zero ends the call) ----
    static int AbortOpen(void* p)
    {
        auto* c = static_cast<TCaster*>(p);
        return c->shutdown_.load() || c->ch_.IsStopped() || c->MasterStopped() ? -1 : 0;
    }
    // The master outlives its sub-channels (it deletes them), so the pointer
    // stays valid while this caster runs.
    bool MasterStopped() const
    {
        if constexpr (Ct::kMasterStopAborts) {
            const Channel* master = ch_.GetMaster();
            return master != nullptr && master->IsStopped();
        } else {
            return false;
        }
    }
    static int AbortInfo(void* p) { return AbortOpen(p); }
    static int AbortUnit(void* p)
    {
        auto* c = static_cast<TCaster*>(p);
        return AbortOpen(p) != 0 || c->queue_.IsStopSet() ? -1 : 0;
    }
    static int AbortShutdown(void* p) { return static_cast<TCaster*>(p)->shutdown_.load() ? -1 : 0; }

    // ---- text ----
    static CStdStrW Widen(const std::string& s)
    {
        CStdStrA utf8(s);
        CStdStrW wide;
        (void)FromUTF8W(&utf8, &wide);
        return wide;
    }
    static std::string Narrow(const wchar_t* text)
    {
        CStdStr<char> utf8;
        if (text != nullptr) (void)ToUTF8(text, &utf8);
        return std::string(utf8.c_str());
    }

    Channel& ch_;
    const Timings timings_;
    std::atomic<int> queueSize_{kDefaultQueueSize};
    Codec codec_;  // locks itself; shared by the caller's thread and both workers
    CUplinkSocket uplink_;
    Queue queue_;  // also holds the stop event
    std::atomic<MoxResult> lastError_{0};
    std::atomic<uint32_t> stopError_{0};
    std::mutex infoOrder_;  // one UpdateBroadcastInfo at a time
    std::mutex infoLock_;   // infoSeq_, propText_
    uint32_t infoSeq_ = 0;
    std::string propText_;
    std::atomic<bool> cutDown_{false};
    std::atomic<uint64_t> lastSend_;
    std::atomic<int> currentUsers_{0};
    CMoxThreadManager threads_;
    std::mutex threadLock_;                  // sendThread_
    std::unique_ptr<CMoxThread> sendThread_;
    std::unique_ptr<CMoxThread> listenThread_;  // the send thread's alone
    std::mutex shutdownMu_;
    std::condition_variable shutdownCv_;
    std::atomic<bool> shutdown_{false};
    // The send thread (and so the listen thread it joins) has not ended.
    std::atomic<bool> senderRunning_{false};
    // The caster whose worker runs on this thread (null elsewhere).
    static inline thread_local const TCaster* tlWorkerOf_ = nullptr;
};

#undef CAST_LOG

// The non-blocking candidate investigator: one thread per channel probes all
// the pool's candidates over non-blocking sockets and one poll() per cycle,
// driving each candidate's probe state (idle, connecting, sending, header,
// body) through its step operations. The pool creates it when non-blocking
// probing is on and no proxy is set, starts it after its monitor and stops it
// (Stop joins) before it releases its candidates.
//
// A cycle: under the pool's lock, arm every candidate by its state (a due
// idle one is connected; a step that has lasted strictly longer than its
// socket time-out is reset); release the lock; poll the armed descriptors for
// 100 ms (sleep 10 ms when none is armed); under the lock again, handle the
// ready ones that are still the pool's. poll has no descriptor limit, so
// descriptor numbers above 1024 are probed like any other.
//
// Thread safety: Start and Stop from the pool's thread; RunCycle is the
// thread's (tests and benchmarks call it on a stopped investigator). The
// armed candidates are held by shared_ptr for one cycle, so a candidate that
// leaves the pool meanwhile is not freed under the investigator.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "MoxResult.h"
#include "core/overlay/TCandidateSet.h"
#include "core/overlay/TPeerCandidate.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"

#define NIO_LOG(level, fmt, ...) \
    MSG_LOGA(level, Names::kInvestigatorLogFile, "investigate_with_nio", fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TCandidateInvestigator {
public:
    using Candidate = TPeerCandidate<G>;
    using Names = TPeerCandidateNames<G>;
    using Config = TEngineConfig<G>;
    using Probe = TMsgPeerProbe<G>;

    static constexpr int kPollMs = 100;
    static constexpr int kIdleSleepMs = 10;

    // The request of one connected probe.
    struct PayloadChoice {
        uint32_t flags = 0;
        uint32_t len = 0;
    };

    explicit TCandidateInvestigator(TCandidateSet<G>& set) : set_(set) {}
    ~TCandidateInvestigator() { Stop(); }
    TCandidateInvestigator(const TCandidateInvestigator&) = delete;
    TCandidateInvestigator& operator=(const TCandidateInvestigator&) = delete;

    // 0, or 0xE0000006 when the thread cannot be created. A running
    // investigator is left as it is.
    [[nodiscard]] MoxResult Start()
    {
        if (thread_.joinable()) return mox::kOk;
        stop_.store(false);
        running_.store(true);
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            running_.store(false);
            NIO_LOG(MOX_LOG_EOPR, "error[%u]:create investigating thread", 0u);
            return peercand::kErrThread;
        }
        return mox::kOk;
    }
    // Ends the thread at its next cycle end and joins it; idempotent.
    void Stop()
    {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    bool IsRunning() const { return running_.load(); }

    // The payload a connected probe asks for: filler on every gap-th probe
    // (counter 0 first); QRX names the length (audio-only: the smaller one)
    // when length requests are on, and asks for no filler at all for an
    // audio-only channel off a wired network under the economic rule.
    static PayloadChoice ChoosePayload(uint32_t counter, bool audioOnly, int netMode)
    {
        PayloadChoice c;
        if (Candidate::IsPayloadProbe(counter)) {
            c.flags |= Probe::kFlagPayload;
            if constexpr (Names::kAsksLength) {
                if (Config::Param(ESysParam::QRX_INFO_PAYLOAD_LEN_REQ) != 0) {
                    c.flags |= Probe::kFlagHasLength;
                    const int32_t len = Config::Param(audioOnly ? ESysParam::QRX_INFO_PAYLOAD_LEN_FOR_AUDIO_ONLY
                                                                : ESysParam::QRX_INFO_PAYLOAD_LEN);
                    c.len = len > 0 ? static_cast<uint32_t>(len) : 0;
                }
            }
        }
        if constexpr (Names::kEconomicRule) {
            if (netMode > 0 && Config::Param(ESysParam::QRX_ECONOMIC_AUDIO_ONLY_MODE) != 0 && audioOnly)
                c.flags &= ~Probe::kFlagPayload;
        }
        return c;
    }

    // One cycle: arm, wait, handle. Returns the number of armed descriptors.
    int RunCycle()
    {
        Arm();
        if (armed_.empty()) {
            idleSleeps_.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdleSleepMs));
            return 0;
        }
        const int n = static_cast<int>(armed_.size());
        polls_.fetch_add(1);
        const int r = ::poll(fds_.data(), fds_.size(), kPollMs);
        if (r > 0) Handle();
        armed_.clear();
        fds_.clear();
        return n;
    }

    // Counters for tests: cycles that polled and cycles that slept.
    uint64_t GetPollCount() const { return polls_.load(); }
    uint64_t GetIdleSleepCount() const { return idleSleeps_.load(); }

private:
    struct Armed {
        std::shared_ptr<Candidate> cand;
        int fd;
    };

    void Run()
    {
        NIO_LOG(MOX_LOG_INFO, "start");
        while (!stop_.load() && !set_.IsPoolStopped()) RunCycle();
        NIO_LOG(MOX_LOG_INFO, "stop:i got it");
        NIO_LOG(MOX_LOG_INFO, "end[0x%08X]", lastResult_);
        running_.store(false);
    }

    // True when a step that began at `start` has lasted strictly longer than `limitMs`.
    static bool Expired(uint64_t now, uint64_t start, uint32_t limitMs) { return now > start && now - start > limitMs; }

    void Arm()
    {
        armed_.clear();
        fds_.clear();
        index_.clear();
        const uint64_t now = CEngineClock::TickMs();
        set_.ForEachCandidate([&](const std::shared_ptr<Candidate>& c) {
            if (!c) return;
            CMoxSocket& s = c->GetSocket();
            short events = 0;
            switch (c->GetProbeState()) {
            case peercand::kIdle: {
                if (!c->IsProbeDue(now)) return;
                const MoxResult rc = c->BeginConnect(now);
                if (rc != mox::kOk) {
                    lastResult_ = rc;
                    NIO_LOG(MOX_LOG_EOPR, "error[0x%08X]:connect(%s)", rc, c->GetString().c_str());
                    return;
                }
                events = POLLOUT;
                break;
            }
            case peercand::kConnecting:
                if (Expired(now, c->GetConnectStart(), s.m_nConnTimeout)) {
                    NIO_LOG(MOX_LOG_EOPR, "error:connect timeout(%s)[%llu,%llu]", c->GetString().c_str(),
                            static_cast<unsigned long long>(now),
                            static_cast<unsigned long long>(c->GetConnectStart()));
                    c->Reset();
                    return;
                }
                events = POLLOUT;
                break;
            case peercand::kSending:
                if (Expired(now, c->GetSendStart(), s.m_nSendTimeout)) {
                    NIO_LOG(MOX_LOG_EOPR, "error:send timeout(%s)[%llu,%llu]", c->GetString().c_str(),
                            static_cast<unsigned long long>(now), static_cast<unsigned long long>(c->GetSendStart()));
                    c->Reset();
                    return;
                }
                events = POLLOUT;
                break;
            case peercand::kRecvHeader:
            case peercand::kRecvBody:
                if (Expired(now, c->GetRecvStart(), s.m_nRecvTimeout)) {
                    NIO_LOG(MOX_LOG_EOPR, "error:recv timeout(%s)[%llu,%llu]", c->GetString().c_str(),
                            static_cast<unsigned long long>(now), static_cast<unsigned long long>(c->GetRecvStart()));
                    c->Reset();
                    return;
                }
                events = POLLIN;
                break;
            default: return;
            }
            const int fd = s.GetSocket();
            if (fd == -1) return;
            index_[c.get()] = armed_.size();
            armed_.push_back({c, fd});
            fds_.push_back(pollfd{fd, events, 0});
        });
    }

    void Handle()
    {
        TCandidateHost<G>& host = set_.GetCandidateHost();
        int netMode = 0;
        if constexpr (Names::kEconomicRule) netMode = host.GetNetworkMode();
        const bool audioOnly = host.IsAudioOnly();
        set_.ForEachCandidate([&](const std::shared_ptr<Candidate>& c) {
            if (!c) return;
            auto it = index_.find(c.get());
            if (it == index_.end()) return;
            const int fd = armed_[it->second].fd;
            const short rev = fds_[it->second].revents;
            if (rev == 0 || c->GetSocket().GetSocket() != fd) return;
            const uint32_t state = c->GetProbeState();
            const bool failing = (rev & (POLLERR | POLLHUP)) != 0;
            // 1. write-ready (a finished connect attempt reports POLLOUT, or only an error)
            if ((rev & POLLOUT) || (state == peercand::kConnecting && failing)) {
                if (state == peercand::kSending) {
                    const MoxResult rc = c->ActionSend();
                    if (rc != mox::kOk) {
                        Failed(*c, rc, "sending msg");
                        return;
                    }
                } else if (state == peercand::kConnecting) {
                    if (!Connected(*c, fd, audioOnly, netMode)) return;
                }
            }
            // 2. read-ready; a hang-up is read too, so a close fails the step at once
            if ((rev & (POLLIN | POLLHUP | POLLERR)) && c->GetSocket().GetSocket() == fd) {
                const uint32_t st = c->GetProbeState();
                if (st == peercand::kRecvHeader && state == st) {
                    const MoxResult rc = c->ActionRecvHeader();
                    if (rc != mox::kOk) {
                        Failed(*c, rc, "receiving header");
                        return;
                    }
                } else if (st == peercand::kRecvBody) {
                    const MoxResult rc = c->ActionRecvBody();
                    if (rc != mox::kOk) {
                        Failed(*c, rc, "receiving body");
                        return;
                    }
                }
            }
            // 3. an error still pending on the socket of a live probe
            if ((rev & POLLERR) && c->GetSocket().GetSocket() == fd && c->GetProbeState() != peercand::kIdle) {
                const int err = PendingError(fd);
                NIO_LOG(MOX_LOG_EOPR, "error[%d]:select(%s),state=%d", err, c->GetString().c_str(),
                        static_cast<int>(c->GetProbeState()));
                c->Reset();
            }
        });
    }

    static int PendingError(int fd)
    {
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        return err;
    }

    void Failed(Candidate& c, MoxResult rc, const char* what)
    {
        lastResult_ = rc;
        NIO_LOG(MOX_LOG_EOPR, "error[0x%08X]:%s", rc, what);
        c.Reset();
    }

    // The connect attempt ended: a connection only when no error is pending
    // (a refused one is recorded on the candidate). Then the request goes out.
    bool Connected(Candidate& c, int fd, bool audioOnly, int netMode)
    {
        const int err = PendingError(fd);
        if (err != 0) {
            c.RecordConnectError(err);
            lastResult_ = mox::SockCode(mox::kSockConnect, err);
            NIO_LOG(MOX_LOG_EOPR, "error[%d]:select(%s),state=%d", err, c.GetString().c_str(),
                    static_cast<int>(c.GetProbeState()));
            c.Reset();
            return false;
        }
        c.RecordConnectError(0);
        const PayloadChoice p = ChoosePayload(c.NextProbeCounter(), audioOnly, netMode);
        if (Names::kAsksLength && (p.flags & Probe::kFlagHasLength))
            NIO_LOG(MOX_LOG_INFO, "preset payloadLen=%d", static_cast<int>(p.len));
        c.SetPayloadRequest(p.flags, p.len);
        MoxResult rc = c.BuildRequest(CEngineClock::TickMs());
        if (rc != mox::kOk) {
            lastResult_ = rc;
            NIO_LOG(MOX_LOG_EOPR, "error[0x%08X]:creating HS_MSG_QRX_INFO_REQ", rc);
            c.Reset();
            return false;
        }
        if constexpr (Names::kStopwatchBeforeSend) c.StartStopwatch();
        rc = c.ActionSend();
        if (rc != mox::kOk) {
            Failed(c, rc, "sending msg");
            return false;
        }
        if constexpr (!Names::kStopwatchBeforeSend) c.StartStopwatch();
        return true;
    }

    TCandidateSet<G>& set_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::vector<Armed> armed_;
    std::vector<pollfd> fds_;
    std::unordered_map<const Candidate*, size_t> index_;
    MoxResult lastResult_ = mox::kOk;
    std::atomic<uint64_t> polls_{0};
    std::atomic<uint64_t> idleSleeps_{0};
};

#undef NIO_LOG

// Compiled once, in TCandidateInvestigatorInstances.cpp.
extern template class TCandidateInvestigator<QRXGeneration>;
extern template class TCandidateInvestigator<ZVPGeneration>;

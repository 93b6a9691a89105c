// The peer listener of a channel, both generations (CQRXListener,
// CZVPListener): it binds the channel's listening TCP sockets (IPv4 only, or
// every passive address with IPv6 sockets set IPv6-only) and runs the accept
// worker, which hands each accepted connection to the channel's children set
// (ProcessChild) and closes it when the channel has stopped or has none.
//
// Bind listens without accepting yet, so the viewer start can announce the
// port really held; Start then runs the worker on those sockets (binding
// first when Bind was not called). The channel's listening port is set once
// a socket listens; Stop clears it (QRX) or keeps it (ZVP, tried first again).
//
// Contract:
// - startLock_ serialises Start, Bind and the destructor; stateLock_ guards
//   the held sockets, the worker object and the port, and is held only for
//   short steps (never while waiting for a worker). Stop takes stateLock_
//   only and may run on any thread.
// - One worker at a time. It owns its copy of the descriptors and closes them
//   as it leaves; it polls them (any descriptor number) with the socket
//   object's wait time-out and tests the stop event every round, so a stop
//   ends it within one time-out (500 ms).
// - The stop event stays set until the next Start has seen the old worker
//   end; a stop asked before the worker ran is never lost.
// - The worker reads the channel only through non-virtual members (its stop
//   event, its children set), so it never races the channel's destruction of
//   its own vtable; the channel destroys the listener before its children.
// - Bind retries after EADDRINUSE are bounded (kMaxPortRetries); each retry
//   frees the previous resolver answer.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>

#include "CMoxEvent.h"
#include "CMoxSocket.h"
#include "CMoxThread.h"
#include "MoxResolve.h"
#include "MoxResult.h"
#include "MoxSockResult.h"
#include "core/channel/TChannel.h"
#include "core/channel/TChannelListener.h"
#include "core/channel/TPeerListenerTraits.h"
#include "core/services/CEngineClock.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/MsgLog.h"

#define LSN_LOG(level, fmt, ...) MSG_LOGA(level, LTr::kLogFile, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TPeerListener : public TChannelListener<G> {
public:
    using Channel = TChannel<G>;
    using LTr = TPeerListenerTraits<G>;
    using Config = TEngineConfig<G>;
    // Picks a free port of the scan range (IPv4 only, or every passive address).
    using PortFinder = MoxResult (*)(bool ipv6, unsigned short* port);

    static constexpr int kMaxSocks = CMoxSocket::kMaxListenSocks;
    static constexpr int kBacklog = 5;
    static constexpr uint32_t kIoTimeoutMs = 3000;
    // The accept worker's poll time-out: the longest a stop goes unnoticed.
    static constexpr uint32_t kPollTimeoutMs = 500;
    // Binds tried again after EADDRINUSE before "no available port".
    static constexpr int kMaxPortRetries = 8;
    // How long Start waits for a stopped worker to end.
    static constexpr uint32_t kOldWorkerWaitMs = 2000;
    // How long the destructor grants a worker before it logs and waits on.
    static constexpr uint32_t kDestructorWaitMs = 1000;
    // Family of the passive address lookup's failure (plus errno).
    static constexpr MoxResult kErrResolve = 0xE10D0000;

    explicit TPeerListener(Channel& channel) : channel_(channel), sock_(Config::Param(ESysParam::QRX_SUPPORT_IPV6) != 0)
    {
        sock_.m_nSendTimeout = kIoTimeoutMs;
        sock_.m_nRecvTimeout = kIoTimeoutMs;
        sock_.m_nConnTimeout = kIoTimeoutMs;
        sock_.m_nWaitTimeout = kPollTimeoutMs;
    }

    ~TPeerListener() override
    {
        std::lock_guard<std::mutex> s(startLock_);
        stop_.Set();
        std::unique_ptr<CMoxThread> worker;
        {
            std::lock_guard<std::mutex> g(stateLock_);
            worker = std::move(worker_);
            sock_.ServerClose();
        }
        if (worker && WorkerAlive(*worker)) {
            LSN_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
            // The worker sees the event within one poll; nothing it uses is
            // freed before it has ended.
            if (worker->Join(kDestructorWaitMs) != 0) {
                LSN_LOG(MOX_LOG_EOPR, "error:accept thread still alive after %u ms", kDestructorWaitMs);
                worker->Join();
            }
        } else {
            LSN_LOG(MOX_LOG_INFO, "thread clear");
        }
    }

    TPeerListener(const TPeerListener&) = delete;
    TPeerListener& operator=(const TPeerListener&) = delete;

    MoxResult Start() override { return Config::Param(ESysParam::QRX_SUPPORT_IPV6) != 0 ? StartEx() : StartV4(); }
    MoxResult StartV4() { return Run(false); }
    MoxResult StartEx() { return Run(true); }

    uint16_t Bind(bool ipv6) override
    {
        std::lock_guard<std::mutex> s(startLock_);
        std::lock_guard<std::mutex> g(stateLock_);
        if (HoldsSockets() || (worker_ && WorkerAlive(*worker_) && !StopAsked())) return port_.load();
        if (ChannelStopped()) {
            LSN_LOG(MOX_LOG_EOPR, "error:channel already stopped");
            return 0;
        }
        (void)BindLocked(ipv6);
        return port_.load();
    }

    void Stop() override
    {
        LSN_LOG(MOX_LOG_INFO, "start");
        {
            std::lock_guard<std::mutex> g(stateLock_);
            stop_.Set();
            // Sockets bound but never handed to a worker: nobody else closes them.
            sock_.ServerClose();
            port_.store(0);
            if constexpr (LTr::kStopClearsChannelPort) channel_.SetListenPort(0);
        }
        LSN_LOG(MOX_LOG_INFO, "end");
    }

    int GetWorkerCount() override
    {
        std::lock_guard<std::mutex> g(stateLock_);
        return worker_ && WorkerAlive(*worker_) ? 1 : 0;
    }

    bool IsRunning() override
    {
        std::lock_guard<std::mutex> g(stateLock_);
        return worker_ && WorkerAlive(*worker_) && !StopAsked();
    }

    uint16_t GetPort() override { return port_.load(); }

    // Tests: another way of picking free ports (null restores the runtime's).
    void SetPortFinder(PortFinder f)
    {
        std::lock_guard<std::mutex> g(stateLock_);
        finder_ = f != nullptr ? f : &RuntimeFinder;
    }

private:
    // What the worker receives: its listener and its own descriptors.
    struct AcceptArg {
        TPeerListener* self;
        int64_t chid;
        int fds[kMaxSocks];
    };

    static MoxResult RuntimeFinder(bool ipv6, unsigned short* port)
    {
        return ipv6 ? CMoxSocket::FindAvailablePortEx(port) : CMoxSocket::FindAvailablePortV4(port);
    }
    static bool WorkerAlive(CMoxThread& t) { return t.completion != nullptr && t.completion->Wait(0) != 0; }
    bool StopAsked() { return stop_.Wait(0) == 0; }
    // The channel's stop event is set once and never reset.
    bool ChannelStopped()
    {
        CMoxEvent* ev = channel_.StopEvent();
        return ev != nullptr && ev->Wait(0) == 0;
    }
    // stateLock_ held.
    bool HoldsSockets() const
    {
        for (int fd : sock_.m_hServerSock)
            if (fd != -1) return true;
        return false;
    }

    MoxResult Run(bool ipv6)
    {
        std::lock_guard<std::mutex> s(startLock_);
        CMoxThread* old = nullptr;
        {
            std::lock_guard<std::mutex> g(stateLock_);
            if (worker_ && WorkerAlive(*worker_) && !StopAsked()) {
                LSN_LOG(MOX_LOG_INFO, "already running(port=%d)", port_.load());
                return mox::kOk;
            }
            old = worker_.get();
        }
        // A stopped worker still leaving: its end first (bounded; it polls
        // with a 500 ms time-out). Only Start replaces worker_, under startLock_.
        if (old != nullptr && old->Join(kOldWorkerWaitMs) != 0) {
            LSN_LOG(MOX_LOG_EOPR, "error:old accept thread still alive");
            return mox::kErrStartService;
        }
        std::lock_guard<std::mutex> g(stateLock_);
        worker_.reset();
        stop_.Reset();
        // After the reset: a channel stop either shows here or sets our event
        // after it, which ends the new worker.
        if (ChannelStopped()) {
            LSN_LOG(MOX_LOG_EOPR, "error:channel already stopped");
            sock_.ServerClose();
            return mox::kErrAlreadyStopped;
        }
        MoxResult rc = mox::kOk;
        if (!HoldsSockets()) {
            rc = BindLocked(ipv6);
            if (!HoldsSockets()) return rc;
        }
        const MoxResult spawned = SpawnLocked();
        // A listener running on one family may still report a family that failed.
        return spawned != mox::kOk ? spawned : rc;
    }

    // stateLock_ held, no sockets held: binds and listens, then stores the port.
    MoxResult BindLocked(bool ipv6)
    {
        unsigned short port = channel_.GetListenPort();
        if (port == 0) {
            const MoxResult rc = finder_(ipv6, &port);
            if (rc != mox::kOk) {
                LSN_LOG(MOX_LOG_EOPR, "error[0x%08X]:no available port", rc);
                return rc;
            }
        }
        LSN_LOG(MOX_LOG_INFO, "start:port=%d", port);
        const MoxResult rc = ipv6 ? BindEx(port) : BindV4(port);
        if (HoldsSockets()) {
            port_.store(port);
            channel_.SetListenPort(port);
        }
        LSN_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    // After EADDRINUSE: true with the next port to try, false (logged, *rc
    // set) once the retries or the free ports are used up.
    bool NextPort(bool ipv6, int family, int* retries, unsigned short* port, MoxResult* rc)
    {
        MoxResult r = mox::SockCode(mox::kSockBind, EADDRINUSE);
        if (++*retries <= kMaxPortRetries) r = finder_(ipv6, port);
        if (*retries > kMaxPortRetries || r != mox::kOk) {
            if (ipv6)
                LSN_LOG(MOX_LOG_EOPR, "error[0x%08X]:no available port(af=%d)", r, family);
            else
                LSN_LOG(MOX_LOG_EOPR, "error[0x%08X]:no available port", r);
            *rc = r;
            return false;
        }
        CEngineClock::SleepMs(1);
        return true;
    }

    static bool BindAnyV4(int fd, unsigned short port)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons(port);
        return bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }

    MoxResult BindV4(unsigned short& port)
    {
        // Never blocking: a connection that poll saw may be gone by accept.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            const int err = errno;
            LSN_LOG(MOX_LOG_EOPR, "error[%u]:create socket", static_cast<unsigned>(err));
            return mox::SockCode(mox::kSockCreate, err);
        }
        int retries = 0;
        while (!BindAnyV4(fd, port)) {
            const int err = errno;
            MoxResult rc = mox::kOk;
            if (err != EADDRINUSE) {
                LSN_LOG(MOX_LOG_EOPR, "error[%u]:bind socket", static_cast<unsigned>(err));
                rc = mox::SockCode(mox::kSockBind, err);
            }
            if (rc != mox::kOk || !NextPort(false, AF_INET, &retries, &port, &rc)) {
                close(fd);
                return rc;
            }
        }
        if (listen(fd, kBacklog) != 0) {
            const int err = errno;
            LSN_LOG(MOX_LOG_EOPR, "error[%u]:listen socket", static_cast<unsigned>(err));
            close(fd);
            return mox::SockCode(mox::kSockListen, err);
        }
        sock_.m_hServerSock[0] = fd;
        return mox::kOk;
    }

    static bool LinkLocalWithoutScope(const addrinfo* ai)
    {
        if (ai->ai_family != AF_INET6) return false;
        const auto* a6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
        return IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr) && a6->sin6_scope_id == 0;
    }

    // One socket per passive address of the port, all on the same port: an
    // address in use starts every address again on another port.
    MoxResult BindEx(unsigned short& port)
    {
        int retries = 0;
        for (;;) {
            char portText[8];
            std::snprintf(portText, sizeof portText, "%u", static_cast<unsigned>(port));
            addrinfo* res = nullptr;
            int err = 0;
            const int gai = mox::ResolveTcp(nullptr, portText, AF_UNSPEC, AI_PASSIVE, &res, &err);
            if (gai != 0) {
                LSN_LOG(MOX_LOG_EOPR, "error[%d,%u]:getaddrinfo(port=%d)", gai, static_cast<unsigned>(err), port);
                return mox::SockCode(kErrResolve, err);
            }
            MoxResult last = mox::kOk;
            int inUseFamily = AF_UNSPEC;
            int idx = 0;
            for (addrinfo* ai = res; ai != nullptr && idx < kMaxSocks && inUseFamily == AF_UNSPEC; ai = ai->ai_next)
                last = BindOne(ai, port, &idx, &inUseFamily, last);
            freeaddrinfo(res);
            if (inUseFamily == AF_UNSPEC) {
                if (idx == 0) {
                    LSN_LOG(MOX_LOG_EOPR, "error:no available server socket");
                    // Nothing listens: never a success code.
                    return last != mox::kOk ? last : mox::kSockBind;
                }
                return last;
            }
            sock_.ServerClose();
            MoxResult rc = mox::kOk;
            if (!NextPort(true, inUseFamily, &retries, &port, &rc)) return rc;
        }
    }

    // One passive address: a listening socket in slot *idx (counted up), or
    // the error that becomes the last one; EADDRINUSE sets *inUseFamily.
    MoxResult BindOne(const addrinfo* ai, unsigned short port, int* idx, int* inUseFamily, MoxResult last)
    {
        const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            const int err = errno;
            LSN_LOG(MOX_LOG_EOPR, "error[%u]:create socket(af=%d)", static_cast<unsigned>(err), ai->ai_family);
            return mox::SockCode(mox::kSockCreate, err);
        }
        if (ai->ai_family == AF_INET6) {
            if (LinkLocalWithoutScope(ai))
                LSN_LOG(MOX_LOG_EOPR, "error:IPv6 link local addresses should specify a scope ID");
            // IPv4 and IPv6 listen on separate sockets.
            const int on = 1;
            (void)setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
            const int err = errno;
            close(fd);
            if (err == EADDRINUSE) {
                *inUseFamily = ai->ai_family;
                return last;
            }
            LSN_LOG(MOX_LOG_EOPR, "error[%lu]:bind socket(af=%d)", static_cast<unsigned long>(err), ai->ai_family);
            return mox::SockCode(mox::kSockBind, err);
        }
        if (listen(fd, kBacklog) != 0) {
            const int err = errno;
            LSN_LOG(MOX_LOG_EOPR, "error[%lu]:listen socket(af=%d)", static_cast<unsigned long>(err), ai->ai_family);
            close(fd);
            return mox::SockCode(mox::kSockListen, err);
        }
        LSN_LOG(MOX_LOG_INFO, "server sock(idx=%d,sock=%d,af=%d,port=%d)", *idx, fd, ai->ai_family, port);
        sock_.m_hServerSock[(*idx)++] = fd;
        return last;
    }

    // stateLock_ held, sockets held: hands them to a new worker.
    MoxResult SpawnLocked()
    {
        auto* arg = new (std::nothrow) AcceptArg{this, channel_.GetChannelID(), {}};
        if (arg == nullptr) {
            LSN_LOG(MOX_LOG_EOPR, "error:memory allocation(%d)", static_cast<int>(sizeof(AcceptArg)));
            ReleaseLocked();
            return mox::kErrMemory;
        }
        for (int i = 0; i < kMaxSocks; ++i) arg->fds[i] = sock_.m_hServerSock[i];
        std::unique_ptr<CMoxThread> thread(getCMoxThread());
        const int rc = thread != nullptr ? thread->Create(nullptr, 0, &_qrx_accept_proc, arg, 0, 0) : ENOMEM;
        if (rc != 0) {
            LSN_LOG(MOX_LOG_EOPR, "error[%u]:create accept thread", static_cast<unsigned>(rc > 0 ? rc : ENOMEM));
            delete arg;
            ReleaseLocked();
            return mox::kErrStartService;
        }
        // The worker owns the descriptors now.
        for (int& fd : sock_.m_hServerSock) fd = -1;
        worker_ = std::move(thread);
        LSN_LOG(MOX_LOG_INFO, "end:port=%d", port_.load());
        return mox::kOk;
    }

    // stateLock_ held: closes the held sockets and gives up the port.
    void ReleaseLocked()
    {
        sock_.ServerClose();
        port_.store(0);
        if constexpr (LTr::kStopClearsChannelPort) channel_.SetListenPort(0);
    }

    static void* _qrx_accept_proc(void* param)
    {
        std::unique_ptr<AcceptArg> arg(static_cast<AcceptArg*>(param));
        if (!arg) {
            LSN_LOG(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
            return nullptr;
        }
        arg->self->AcceptLoop(*arg);
        return nullptr;
    }

    void AcceptLoop(const AcceptArg& arg)
    {
        const long long chid = static_cast<long long>(arg.chid);
        LSN_LOG(MOX_LOG_INFO, "start:channel=%lld", chid);
        pollfd pfds[kMaxSocks];
        nfds_t n = 0;
        for (int fd : arg.fds)
            if (fd != -1) pfds[n++] = pollfd{fd, POLLIN, 0};
        const auto waitMs = static_cast<int>(sock_.m_nWaitTimeout);
        for (;;) {
            LSN_LOG(MOX_LOG_DBGX, "loop start");
            const int w = stop_.Wait(0);
            if (w == 0) {
                LSN_LOG(MOX_LOG_INFO, "stop:i got it");
                break;
            }
            if (w != 1) break;
            LSN_LOG(MOX_LOG_DBGX, "ready to poll - %llu", static_cast<unsigned long long>(CEngineClock::TickMs()));
            const int ready = poll(pfds, n, waitMs);
            if (ready < 0) {
                const int err = errno;
                if (err == EINTR) continue;
                LSN_LOG(MOX_LOG_EOPR, "error[0x%08X]:socket multiplexing", static_cast<unsigned>(err));
                // No hot loop on a failing poll; a stop still ends the wait.
                (void)stop_.Wait(static_cast<unsigned>(waitMs));
                continue;
            }
            if (ready == 0) {
                LSN_LOG(MOX_LOG_DBGX, "time limit(%d[msec]) expired for socket multiplexing(channel=%lld)", waitMs,
                        chid);
                continue;
            }
            for (nfds_t i = 0; i < n; ++i) {
                if (pfds[i].revents == 0) continue;
                LSN_LOG(MOX_LOG_DBGX, "receivable");
                AcceptOne(pfds[i].fd, waitMs);
            }
        }
        for (nfds_t i = 0; i < n; ++i) close(pfds[i].fd);
        LSN_LOG(MOX_LOG_INFO, "end[0x%08X]:channel=%lld", mox::kOk, chid);
    }

    void AcceptOne(int listenFd, int waitMs)
    {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            // Gone between poll and accept: nothing is pending after all.
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return;
            LSN_LOG(MOX_LOG_EOPR, "error[0x%08x]:accept peer", static_cast<unsigned>(err));
            // Out of descriptors or memory, the connection stays queued and
            // poll reports it at once: wait a round instead of spinning.
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                (void)stop_.Wait(static_cast<unsigned>(waitMs));
            return;
        }
        char text[INET6_ADDRSTRLEN] = "?";
        int peerPort = 0;
        if (ss.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            peerPort = ntohs(a->sin_port);
        } else if (ss.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            peerPort = ntohs(a->sin6_port);
        }
        LSN_LOG(MOX_LOG_INFO, "peer accepted(%s:%d)", text, peerPort);
        TPeerChilds<G>* childs = channel_.GetChilds();
        if (ChannelStopped() || childs == nullptr) {
            close(fd);
            return;
        }
        // The children set owns the socket from here, whatever it answers.
        (void)childs->ProcessChild(fd);
    }

    Channel& channel_;
    CMoxSocket sock_;  // the held sockets (m_hServerSock) and the wait time-out
    CMoxEvent stop_{true};
    std::mutex startLock_;
    std::mutex stateLock_;  // sock_'s slots, worker_, finder_
    std::unique_ptr<CMoxThread> worker_;
    std::atomic<uint16_t> port_{0};
    PortFinder finder_ = &RuntimeFinder;
};

#undef LSN_LOG

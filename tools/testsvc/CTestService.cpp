/*
 * Runs a loopback TCP server for tests: one thread accepts, and each admitted connection gets a
 * worker thread that runs a session on the shared context. Start opens the listener and the stop
 * descriptor before it launches the accept thread. Stop signals that descriptor, joins the accept
 * thread, then the workers, and only then closes the descriptors. Scripts, the ledger, the relay
 * and the viewers live in the context, so the short methods at the end just pass calls on to it.
 */
#include "CTestService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "CTestSvcSession.h"
#include "CTestSvcSocket.h"
#include "MoxSockResult.h"

namespace testsvc {

namespace {

// Bounds how long a finished worker waits to be joined when nobody connects.
constexpr int kAcceptPollMs = 100;

}  // namespace

CTestService::CTestService(const ServiceConfig& cfg) : ctx_(cfg) {
    // In semaphore mode each read takes one from the count, so two Release calls let two held
    // steps act, even if neither waits yet.
    ctx_.releaseFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
}

CTestService::~CTestService() {
    // The workers use ctx_ by reference, so they must be joined before the descriptor closes and
    // the members go.
    Stop();
    if (ctx_.releaseFd >= 0) ::close(ctx_.releaseFd);
}

void CTestService::Release() {
    uint64_t one = 1;
    while (ctx_.releaseFd >= 0 && ::write(ctx_.releaseFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

MoxResult CTestService::Start() {
    std::lock_guard<std::mutex> g(lifeMu_);
    if (started_) return mox::kOk;
    sockaddr_storage addr;
    socklen_t len;
    if (!CTestSvcSocket::LoopbackAddress(ctx_.cfg.bindAddress, ctx_.cfg.port, &addr, &len)) return mox::kErrInvalidArgument;
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return mox::SockCode(mox::kSockCreate, errno);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (addr.ss_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        // Saved first, because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return mox::SockCode(mox::kSockBind, e);
    }
    if (::listen(fd, 64) != 0) {
        int e = errno;
        ::close(fd);
        return mox::SockCode(mox::kSockListen, e);
    }
    // With port 0 the kernel picks the port, so the real one is read back here, before any worker
    // can use ctx_.port.
    sockaddr_storage bound;
    socklen_t bl = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bl);
    ctx_.port = ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                                 : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    // Not in semaphore mode: AcceptLoop polls it without reading, so a single write keeps it
    // readable.
    int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) {
        int e = errno;
        ::close(fd);
        return mox::SockCode(mox::kSockCreate, e);
    }
    // AcceptLoop reads these fields without a lock, so they are set before its thread starts.
    listenFd_ = fd;
    stopFd_ = efd;
    ctx_.stopFd = efd;
    started_ = true;
    acceptThread_ = std::thread(&CTestService::AcceptLoop, this);
    return mox::kOk;
}

void CTestService::Stop() {
    std::lock_guard<std::mutex> g(lifeMu_);
    if (!started_) return;
    uint64_t one = 1;
    // Every wait of every connection polls this descriptor: they all end now.
    while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // The accept thread goes first: once it has ended, nothing else adds to or reaps workers_, and
    // the list needs no lock.
    if (acceptThread_.joinable()) acceptThread_.join();
    Reap(true);
    ::close(listenFd_);
    ::close(stopFd_);
    listenFd_ = -1;
    stopFd_ = -1;
    started_ = false;
}

void CTestService::Reap(bool all) {
    for (auto it = workers_.begin(); it != workers_.end();) {
        // A set flag means the session is already gone, so this join hardly waits; with all set,
        // it waits for sessions still running.
        if (all || it->done->load()) {
            if (it->thread.joinable()) it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void CTestService::AcceptLoop() {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, 2, kAcceptPollMs);
        if (r < 0 && errno != EINTR) return;
        if (p[1].revents) return;
        // Joins ended workers before the limit below is checked, so they don't take up places.
        Reap(false);
        if (r <= 0 || !(p[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // With maxConnections 2 and two live workers, a third peer is accepted, closed at once and
        // counted as refused; it uses up no id.
        if (workers_.size() >= ctx_.cfg.maxConnections) {
            ::close(fd);
            ctx_.ledger.CountConnection(true);
            continue;
        }
        ctx_.ledger.CountConnection(false);
        if (ctx_.cfg.recvBufferBytes > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ctx_.cfg.recvBufferBytes, sizeof ctx_.cfg.recvBufferBytes);
        // Shared by the list entry and the thread, so the flag outlives whichever lets go first.
        auto done = std::make_shared<std::atomic<bool>>(false);
        const uint64_t id = nextConnId_++;
        Worker w;
        w.done = done;
        w.thread = std::thread([this, fd, id, done] {
            {
                // The inner scope destroys the session before done is set.
                CTestSvcSession session(ctx_, fd, id);
                session.Run();
            }
            done->store(true);
        });
        workers_.push_back(std::move(w));
    }
}

bool CTestService::Script(uint16_t firstType, const Step& step) { return ctx_.script.Push(firstType, step); }
void CTestService::ClearScript() { ctx_.script.Clear(); }
size_t CTestService::PendingSteps(uint16_t firstType) const { return ctx_.script.Pending(firstType); }

int64_t CTestService::AddUnits(int64_t chid, uint32_t count, uint32_t payloadBytes) {
    return ctx_.relay.AppendSynthetic(chid, count, payloadBytes, ctx_.cfg.keyFrameEvery, ctx_.cfg.crcOnSyntheticUnits,
                                      ctx_.cfg.sourceSeed);
}

ChannelSnapshot CTestService::Channel(int64_t chid) const { return ctx_.relay.Snapshot(chid); }
std::vector<std::string> CTestService::Violations() const { return ctx_.ledger.Violations(); }
void CTestService::ClearViolations() { ctx_.ledger.ClearViolations(); }
std::vector<RequestNote> CTestService::Requests() const { return ctx_.ledger.Requests(); }
std::vector<RequestNote> CTestService::Requests(uint16_t type) const { return ctx_.ledger.Requests(type); }
Counters CTestService::Stats() const { return ctx_.ledger.Snapshot(); }
std::vector<CTestSvcViewers::Entry> CTestService::Viewers() const { return ctx_.viewers.Snapshot(); }
int CTestService::ServedSubStreams() const { return ctx_.viewers.ServedSubStreams(); }

namespace {
// A wait's time only bounds a broken run; a sanitizer build among other tests
// on a small machine may take several times as long to get there.
constexpr int kWaitScale =
#if defined(__SANITIZE_THREAD__)
    6;
#elif defined(__SANITIZE_ADDRESS__)
    3;
#else
    2;
#endif
}  // namespace

bool CTestService::WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    // A timeout of 1000 ms becomes 2000 ms in a plain build, 3000 under AddressSanitizer and 6000
    // under ThreadSanitizer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * kWaitScale;
    for (;;) {
        // Tested before the deadline, so the predicate runs at least once even with a timeout of
        // 0, and once more after the last sleep.
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace testsvc

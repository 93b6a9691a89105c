/*
 * Collects ended children on one thread that polls a signalfd and an eventfd with a timeout, and
 * sweeps the registered pids when it wakes. lock_ guards the two pid containers; the owner's
 * callback runs outside it. A reaped pid leaves registered_, is reported to the callback and only
 * then enters reaped_, after which waiters are notified. Callers block SIGCHLD first, then call
 * Start; a child may be registered before or after that.
 */
#include "CChildReaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <vector>

#include "CSALog.h"
#include "CSystemLogBridge.h"

namespace {

// Reaped pids remembered for IsReaped; the oldest (lowest) go first.
constexpr size_t kMaxRemembered = 1024;

struct Outcome {
    pid_t pid;
    int status;  // wait status; -1 when waitpid failed
    int error;   // errno of a failed waitpid
};

int ReportLevel(int status)
{
    return WIFEXITED(status) || WIFSIGNALED(status) || WIFSTOPPED(status) ? 3 : 1;
}

}  // namespace

int CChildReaper::BlockSignalsBeforeThreads()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CChildReaper::CChildReaper(ReapedFn onReaped) : onReaped_(std::move(onReaped)) {}

CChildReaper::~CChildReaper()
{
    Stop();
}

int CChildReaper::Start()
{
    if (thread_.joinable()) return 0;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    sigset_t current;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) == 0 && sigismember(&current, SIGCHLD) != 1)
        CSystemLogBridge::log(__func__, __LINE__, L"SIGCHLD not blocked: children are found by the sweep only");
    const int sfd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sfd < 0) return errno;
    const int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) {
        const int e = errno;
        close(sfd);
        return e;
    }
    stopping_.store(false);
    std::lock_guard<std::mutex> hold(lock_);
    signalFd_ = sfd;
    wakeFd_ = efd;
    // A child registered before the start is swept at once.
    wake();
    thread_ = std::thread([this] { run(); });
    return 0;
}

void CChildReaper::Stop()
{
    if (!thread_.joinable()) return;
    stopping_.store(true);
    {
        std::lock_guard<std::mutex> hold(lock_);
        wake();
    }
    // lock_ is released before this join, since the thread may need it to finish a sweep. The
    // descriptors are closed only afterwards, so the thread never polls a closed one, and -1 turns
    // later wakes into no-ops.
    thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    close(signalFd_);
    close(wakeFd_);
    signalFd_ = -1;
    wakeFd_ = -1;
}

void CChildReaper::wake()
{
    // Writes add up in the eventfd's counter. EAGAIN means the counter is full, so the thread is
    // due to wake anyway.
    const uint64_t one = 1;
    if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0 && errno != EAGAIN)
        CSystemLogBridge::log(__func__, __LINE__, L"error[%d]:wake reaper", errno);
}

void CChildReaper::Register(pid_t pid)
{
    if (pid <= 0) return;
    std::lock_guard<std::mutex> hold(lock_);
    registered_.insert(pid);
    // The system reuses pids; an old record would make IsReaped report the new child as ended.
    reaped_.erase(pid);
    wake();
}

void CChildReaper::Unregister(pid_t pid)
{
    std::lock_guard<std::mutex> hold(lock_);
    registered_.erase(pid);
}

bool CChildReaper::IsReaped(pid_t pid, int* status)
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = reaped_.find(pid);
    if (it == reaped_.end()) return false;
    if (status != nullptr) *status = it->second;
    return true;
}

bool CChildReaper::WaitReaped(pid_t pid, unsigned ms, int* status)
{
    std::unique_lock<std::mutex> hold(lock_);
    // A pid already recorded returns at once, even with ms 0. Called from the callback for the pid
    // being reported, this would wait in vain, because the pid is recorded only after the
    // callback.
    const bool found = reapedCv_.wait_for(hold, std::chrono::milliseconds(ms),
                                          [&] { return reaped_.count(pid) != 0; });
    if (found && status != nullptr) *status = reaped_[pid];
    return found;
}

// Decodes the raw wait status, which is not the exit code: on Linux a child 42 that exits with 3
// has status 768 and gives "[42]terminated normally(3)".
std::string CChildReaper::ReportLine(pid_t pid, int status)
{
    char line[96];
    const int p = static_cast<int>(pid);
    if (WIFEXITED(status))
        snprintf(line, sizeof line, "[%d]terminated normally(%d)", p, WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(line, sizeof line, "[%d]terminated by signal(%d)", p, WTERMSIG(status));
    else if (WIFSTOPPED(status))
        snprintf(line, sizeof line, "[%d]currently stopped(%d)", p, WSTOPSIG(status));
    else
        snprintf(line, sizeof line, "[%d]status=%d", p, status);
    return line;
}

void CChildReaper::run()
{
    while (!stopping_.load()) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int n = poll(fds, 2, kSweepMs);
        if (n < 0 && errno != EINTR) {
            SA_LOGA(1, "error[%d]:poll", errno);
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            // Reading resets the counter to 0, so several wakes can share one sweep; left unread,
            // it would make each poll return at once.
            if (read(wakeFd_, &count, sizeof count) < 0 && errno != EAGAIN)
                SA_LOGA(1, "error[%d]:read wake", errno);
        }
        if (stopping_.load()) break;
        bool signalled = false;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                SA_LOGA(3, "signo=%d", static_cast<int>(info.ssi_signo));
                signalled = true;
            }
        }
        sweep(signalled);
    }
}

void CChildReaper::sweep(bool afterSignal)
{
    std::vector<Outcome> outcomes;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto it = registered_.begin(); it != registered_.end();) {
            int status = 0;
            // 0 means the child still runs, so its pid stays registered. Any other result except
            // EINTR removes the pid at once, because after reaping the system may give that number
            // to another process.
            const pid_t r = waitpid(*it, &status, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR)) {
                if (r < 0) outcomes.push_back({*it, -1, EINTR});
                ++it;
                continue;
            }
            outcomes.push_back(r == *it ? Outcome{r, status, 0} : Outcome{*it, -1, errno});
            it = registered_.erase(it);
        }
    }

    // The owner hears of a child before IsReaped and WaitReaped do.
    bool reapedAny = false;
    for (const Outcome& o : outcomes) {
        if (o.error != 0) {
            SA_LOGA(1, "error[%d]:waitpid", o.error);
            if (o.error == EINTR) {
                SA_LOGA(1, "interrupted");
                continue;
            }
            if (o.error == ECHILD) SA_LOGA(1, "no child process");
        } else {
            reapedAny = true;
            const std::string line = ReportLine(o.pid, o.status);
            SA_LOGA(ReportLevel(o.status), "%s", line.c_str());
        }
        // Runs without lock_, so the callback may call Register for a replacement child; with the
        // mutex held that would deadlock.
        if (onReaped_) onReaped_(o.pid, o.status);
    }
    // Happens, for example, when the signal came from a child nobody registered, or from one that
    // an earlier sweep had already reaped.
    if (afterSignal && !reapedAny) SA_LOGA(1, "no process terminated(%d)", 0);

    bool recorded = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Outcome& o : outcomes) {
            if (o.error == EINTR) continue;
            // A pid lost to ECHILD is recorded too, with -1, so its waiters are released.
            reaped_[o.pid] = o.status;
            recorded = true;
        }
        while (reaped_.size() > kMaxRemembered) reaped_.erase(reaped_.begin());
    }
    if (recorded) reapedCv_.notify_all();
}

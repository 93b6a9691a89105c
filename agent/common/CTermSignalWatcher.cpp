/*
 * Turns SIGTERM and SIGINT into calls of onTerm_ on a watcher thread. The signals must be blocked
 * first, before other threads exist, since new threads inherit the mask and an unblocked signal
 * would take its default action instead of waiting for the signalfd. Start then opens the
 * descriptor, and the thread polls it until Stop sets stopping_.
 */
#include "CTermSignalWatcher.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

#include "CSALog.h"

namespace {

sigset_t TermSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signo : {SIGTERM, SIGINT}) sigaddset(&set, signo);
    return set;
}

}  // namespace

int CTermSignalWatcher::BlockSignalsBeforeThreads()
{
    const sigset_t set = TermSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

CTermSignalWatcher::~CTermSignalWatcher()
{
    Stop();
}

int CTermSignalWatcher::Start()
{
    if (thread_.joinable()) return 0;
    const sigset_t set = TermSignals();
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd_ < 0) return errno;
    // Cleared so that a Start after a Stop runs again.
    stopping_ = false;
    try {
        thread_ = std::thread(&CTermSignalWatcher::run, this);
    } catch (const std::system_error& e) {
        close(signalFd_);
        signalFd_ = -1;
        return e.code().value();
    }
    return 0;
}

void CTermSignalWatcher::Stop()
{
    stopping_ = true;
    // Joined before the close, because run uses signalFd_ until it returns.
    if (thread_.joinable()) thread_.join();
    if (signalFd_ >= 0) close(signalFd_);
    signalFd_ = -1;
}

void CTermSignalWatcher::run()
{
    while (!stopping_) {
        pollfd p{signalFd_, POLLIN, 0};
        const int n = poll(&p, 1, kPollMs);
        if (n <= 0) continue;
        signalfd_siginfo info{};
        if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
        SA_LOGA(3, "signo=%d", static_cast<int>(info.ssi_signo));
        if (onTerm_) onTerm_(static_cast<int>(info.ssi_signo));
    }
}

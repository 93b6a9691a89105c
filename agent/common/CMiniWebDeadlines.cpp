/*
 * Keeps a table of connections with a due time each, and a thread that shuts down those past it.
 * The server's calls change the table under the lock and wake the thread, which then works out the
 * nearest deadline afresh. Opened must come before the other calls for a connection, since they
 * ignore one that is not in the table.
 */
#include "CMiniWebDeadlines.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

int CMiniWebDeadlines::Start()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = false;
    }
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error& e) {
        return e.code().value() != 0 ? e.code().value() : EAGAIN;
    }
    return 0;
}

void CMiniWebDeadlines::Stop()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Set under the lock, so the thread cannot miss the wake-up between testing stop_ and
        // starting to wait.
        stop_ = true;
    }
    changed_.notify_all();
    // Joined without the lock, which Run needs to get out of its wait.
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [connection, entry] : entries_) close(entry.fd);
    entries_.clear();
}

void CMiniWebDeadlines::Opened(const void* connection, int fd)
{
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;  // unbounded, as the library alone would keep it
    std::lock_guard<std::mutex> hold(lock_);
    Entry& entry = entries_[connection];
    // A new entry has fd -1; a real one here is left from an earlier connection at the same
    // address and would leak.
    if (entry.fd >= 0) close(entry.fd);
    entry = Entry{copy, Clock::now() + limit_, false};
    changed_.notify_all();
}

void CMiniWebDeadlines::Answering(const void* connection)
{
    Due(connection, Clock::time_point::max());
}

void CMiniWebDeadlines::Answered(const void* connection)
{
    // With a limit of 10 s, a connection opened at 0 s is due at 10 s; if its answer is done at 8
    // s, it is due at 18 s.
    Due(connection, Clock::now() + limit_);
}

void CMiniWebDeadlines::Due(const void* connection, Clock::time_point due)
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = entries_.find(connection);
    if (it == entries_.end()) return;
    it->second.due = due;
    changed_.notify_all();
}

void CMiniWebDeadlines::Closed(const void* connection)
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = entries_.find(connection);
    if (it == entries_.end()) return;
    close(it->second.fd);
    entries_.erase(it);
}

void CMiniWebDeadlines::Run()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto& [connection, entry] : entries_) {
            if (entry.ended) continue;
            if (entry.due <= now) {
                // Both ways: the library's read ends, and so does the client.
                shutdown(entry.fd, SHUT_RDWR);
                // The entry stays until Closed or Stop closes the duplicate; the mark keeps later
                // passes from shutting it down again.
                entry.ended = true;
            } else if (entry.due < next) {
                next = entry.due;
            }
        }
        // max() means that no deadline is pending, so only a notification ends the wait.
        if (next == Clock::time_point::max())
            changed_.wait(hold);
        else
            changed_.wait_until(hold, next);
    }
}

/*
 * Takes an exclusive flock by trying without blocking every kRetryMs until a deadline, so a busy
 * lock ends in ETIMEDOUT instead of an endless wait. fd_ is set only once the lock is held, which
 * is what Held reports.
 */
#include "CStartupLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

int CStartupLock::Acquire(const std::string& path, unsigned waitMs)
{
    // A lock already held is dropped first, even when the new attempt then fails.
    Release();
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return 0;
        }
        const int err = errno;
        if (err != EWOULDBLOCK && err != EINTR) {
            close(fd);
            return err;
        }
        // Checked after the attempt, so a waitMs of 0 still tries once.
        if (std::chrono::steady_clock::now() >= end) {
            close(fd);
            return ETIMEDOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
}

void CStartupLock::Release()
{
    if (fd_ < 0) return;
    close(fd_);  // drops the lock
    fd_ = -1;
}

/*
 * Replaces a file in a directory that only the agent's user can enter. The directory is opened
 * once and checked through its descriptor, and later steps work relative to that descriptor, so
 * swapping the path afterwards cannot redirect them. A failed write leaves no partial file.
 */
#include "CPrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CFdHolder.h"

namespace {

int WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        // write may take fewer bytes than asked, so the loop continues from where it ended.
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

int CPrivateFile::Write(const std::string& dir, const std::string& name, const std::string& bytes, mode_t mode)
{
    if (dir.empty() || name.empty() || name.find('/') != std::string::npos) return EINVAL;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    CFdHolder dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dirFd.get() < 0) return errno;
    struct stat st;
    if (fstat(dirFd.get(), &st) != 0) return errno;
    // Any group or other bit is refused: 0755 & 077 is 055, while 0700 gives 0.
    if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) return EPERM;
    if (unlinkat(dirFd.get(), name.c_str(), 0) != 0 && errno != ENOENT) return errno;
    CFdHolder file(openat(dirFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) return errno;
    int rc = WriteAll(file.get(), bytes);
    if (rc == 0 && fchmod(file.get(), mode) != 0) rc = errno;  // past the umask
    // Closed by hand because some write errors show up only at close.
    if (close(file.release()) != 0 && rc == 0) rc = errno;
    if (rc != 0) unlinkat(dirFd.get(), name.c_str(), 0);
    return rc;
}

// Moves the calling process into a network namespace of its own with only the
// loopback interface up, so that nothing it sends (UPnP discovery above all)
// leaves the test. Needs root (CAP_SYS_ADMIN); call it in a child process.
#pragma once

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

inline bool CanMakeNetns() { return geteuid() == 0; }

inline bool EnterLoopbackOnlyNetns()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        ok = ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    close(fd);
    return ok;
}

}  // namespace testsupport

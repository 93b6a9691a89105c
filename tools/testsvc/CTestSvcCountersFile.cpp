/*
 * Turns a snapshot of the viewers into one JSON line and appends it to an open file. Open must
 * succeed before Write does anything; Write builds its text with Line, which needs no file. Open
 * and Write both keep the errno of a failure for the caller.
 */
#include "CTestSvcCountersFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace testsvc {

CTestSvcCountersFile::~CTestSvcCountersFile() {
    if (fd_ >= 0) ::close(fd_);
}

MoxResult CTestSvcCountersFile::Open(const std::string& path) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) {
        errno_ = errno;
        return mox::kErrInvalidArgument;
    }
    return mox::kOk;
}

// Viewers 7 and 9 with 1500 and 20 bytes and no known address give
// "sent":{"7":1500,"9":20},"addr":{}; a viewer without an address is left out of the second object
// only.
std::string CTestSvcCountersFile::Line(uint64_t tUs, const std::vector<CTestSvcViewers::Entry>& viewers) {
    std::string sent, addr;
    for (const auto& v : viewers) {
        // Appended piece by piece: g++ 12 at -O2 warns (-Wrestrict) on
        // "literal" + std::to_string(...), a false alarm.
        std::string key = "\"";
        key += std::to_string(v.sid);
        key += "\":";
        sent += (sent.empty() ? "" : ",") + key + std::to_string(v.sentBytes);
        // The address is our own inet_ntop text: digits and dots only.
        if (!v.ipv4.empty()) addr += (addr.empty() ? "" : ",") + key + "\"" + v.ipv4 + "\"";
    }
    return "{\"t_us\":" + std::to_string(tUs) + ",\"sent\":{" + sent + "},\"addr\":{" + addr + "}}\n";
}

bool CTestSvcCountersFile::Write(uint64_t tUs, const std::vector<CTestSvcViewers::Entry>& viewers) {
    if (fd_ < 0) return false;
    const std::string line = Line(tUs, viewers);
    size_t off = 0;
    while (off < line.size()) {
        ssize_t n = ::write(fd_, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errno_ = errno;
            return false;
        }
        // A write may take only part of the line, so the loop goes on from there.
        off += size_t(n);
    }
    return true;
}

}  // namespace testsvc

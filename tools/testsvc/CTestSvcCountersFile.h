// The service's per-second counters as JSON lines in a file the user named:
//   {"t_us":<realtime us>,"sent":{"<sid>":<bytes>,...},"addr":{"<sid>":"<ipv4>",...}}
// "sent" is the cumulative media record bytes sent on parent links to each
// viewer; "addr" the viewer's IPv4 address as seen. Appends; a symbolic link
// in the path's last part is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CTestSvcViewers.h"
#include "MoxResult.h"

namespace testsvc {

class CTestSvcCountersFile {
public:
    CTestSvcCountersFile() = default;
    ~CTestSvcCountersFile();
    CTestSvcCountersFile(const CTestSvcCountersFile&) = delete;
    CTestSvcCountersFile& operator=(const CTestSvcCountersFile&) = delete;

    // 0, or kErrInvalidArgument with the open's errno kept in Errno().
    [[nodiscard]] MoxResult Open(const std::string& path);
    // Appends one line; false when the write failed.
    bool Write(uint64_t tUs, const std::vector<CTestSvcViewers::Entry>& viewers);
    int Errno() const { return errno_; }

    static std::string Line(uint64_t tUs, const std::vector<CTestSvcViewers::Entry>& viewers);

private:
    int fd_ = -1;
    int errno_ = 0;
};

}  // namespace testsvc

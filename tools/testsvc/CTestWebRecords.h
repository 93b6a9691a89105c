// The requests the test service's web side received, for the tests to read.
// Thread-safe and bounded: past maxRecords a request is counted as dropped,
// never silently lost. Waiters sleep on a condition variable against a
// deadline on the monotonic clock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "TestWebTypes.h"

namespace testsvc {

class CTestWebRecords {
public:
    explicit CTestWebRecords(size_t maxRecords);

    void Add(WebRequest request);
    std::vector<WebRequest> All() const;
    std::vector<WebRequest> ForTarget(const std::string& target) const;
    size_t Count() const;    // received since the last Clear, kept or dropped
    size_t Dropped() const;  // received but not kept
    // True once Count() >= n; false when timeoutMs passed first.
    bool WaitFor(size_t n, int timeoutMs) const;
    void Clear();

private:
    const size_t max_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<WebRequest> records_;
    size_t dropped_ = 0;
};

}  // namespace testsvc

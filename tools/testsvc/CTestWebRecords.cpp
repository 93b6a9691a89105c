/*
 * Stores finished requests under one mutex up to a limit and counts the overflow. Add wakes the
 * waiters after it has released the lock, so they do not run straight into it. The readers return
 * copies, which a later Add or Clear does not change.
 */
#include "CTestWebRecords.h"

#include <chrono>

namespace testsvc {

// A limit of 0 becomes 1, so the first request is kept in any case.
CTestWebRecords::CTestWebRecords(size_t maxRecords) : max_(maxRecords ? maxRecords : 1) {}

void CTestWebRecords::Add(WebRequest request) {
    {
        std::lock_guard<std::mutex> g(mu_);
        if (records_.size() < max_)
            records_.push_back(std::move(request));
        else
            ++dropped_;
    }
    cv_.notify_all();
}

std::vector<WebRequest> CTestWebRecords::All() const {
    std::lock_guard<std::mutex> g(mu_);
    return records_;
}

std::vector<WebRequest> CTestWebRecords::ForTarget(const std::string& target) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<WebRequest> v;
    for (const WebRequest& r : records_)
        if (r.target == target) v.push_back(r);
    return v;
}

size_t CTestWebRecords::Count() const {
    std::lock_guard<std::mutex> g(mu_);
    return records_.size() + dropped_;
}

size_t CTestWebRecords::Dropped() const {
    std::lock_guard<std::mutex> g(mu_);
    return dropped_;
}

bool CTestWebRecords::WaitFor(size_t n, int timeoutMs) const {
    // steady_clock: libstdc++ waits with pthread_cond_clockwait(CLOCK_MONOTONIC).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    std::unique_lock<std::mutex> lk(mu_);
    // Dropped requests count as well: with max_ 2 and 3 received, a wait for 3 succeeds although
    // records_ holds 2.
    return cv_.wait_until(lk, deadline, [&] { return records_.size() + dropped_ >= n; });
}

void CTestWebRecords::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    records_.clear();
    dropped_ = 0;
}

}  // namespace testsvc

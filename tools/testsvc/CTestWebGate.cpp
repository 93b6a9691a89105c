/*
 * Keeps one flag under a mutex and lets threads sleep until a deadline passes or the flag is set.
 */
#include "CTestWebGate.h"

#include <chrono>

namespace testsvc {

void CTestWebGate::Open() {
    std::lock_guard<std::mutex> g(mu_);
    closed_ = false;
}

void CTestWebGate::Close() {
    {
        std::lock_guard<std::mutex> g(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool CTestWebGate::IsClosed() const {
    std::lock_guard<std::mutex> g(mu_);
    return closed_;
}

bool CTestWebGate::Sleep(int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms > 0 ? ms : 0);
    std::unique_lock<std::mutex> lk(mu_);
    // The predicate absorbs spurious wakeups and makes a gate that is already closed return false
    // without waiting.
    return !cv_.wait_until(lk, deadline, [&] { return closed_; });
}

}  // namespace testsvc

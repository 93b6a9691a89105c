// The stop signal of the test service's web side: scripted delays and the
// pauses of a slow body sleep on it, and Stop closes it so that every sleeper
// wakes at once. Waits are measured on the monotonic clock.
#pragma once

#include <condition_variable>
#include <mutex>

namespace testsvc {

class CTestWebGate {
public:
    void Open();   // before a start
    void Close();  // wakes every sleeper; Sleep returns false from now on
    bool IsClosed() const;
    // True when ms passed, false when the gate closed first (or was closed).
    bool Sleep(int ms);

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool closed_ = false;
};

}  // namespace testsvc

// A notification poster for tests: records each posted name in order and
// installs itself for its lifetime (restoring the poster before it).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "INotificationPoster.h"

namespace agenttest {

// Nested instances must end in reverse order of creation, because each destructor reinstalls the
// poster that was current when it was built.
class CRecordingNotificationPoster final : public INotificationPoster {
public:
    CRecordingNotificationPoster() : previous_(INotificationPoster::Install(this)) {}
    ~CRecordingNotificationPoster() override { INotificationPoster::Install(previous_); }

    void PostKeepAlive() override { record(kKeepAlive); }
    void PostQuit() override { record(kQuit); }

    std::vector<std::string> Posted() const
    {
        // The lock lets posts come from other threads while a test reads; the caller gets a copy
        // and needs no lock for it.
        std::lock_guard<std::mutex> hold(lock_);
        return posted_;
    }
    size_t Count(const std::string& name) const
    {
        std::lock_guard<std::mutex> hold(lock_);
        size_t n = 0;
        for (const std::string& p : posted_) n += p == name ? 1 : 0;
        return n;
    }

    // A copy would restore the same previous poster a second time from its own destructor.
    CRecordingNotificationPoster(const CRecordingNotificationPoster&) = delete;
    CRecordingNotificationPoster& operator=(const CRecordingNotificationPoster&) = delete;

private:
    void record(const char* name)
    {
        std::lock_guard<std::mutex> hold(lock_);
        posted_.emplace_back(name);
    }

    INotificationPoster* previous_;
    // Mutable so that the const readers can lock it.
    mutable std::mutex lock_;
    std::vector<std::string> posted_;
};

}  // namespace agenttest

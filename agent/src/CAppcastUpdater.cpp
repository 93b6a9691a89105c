/*
 * Runs one update check at a time on worker_: StartCheck claims running_, then RunCheck loads the
 * feed, reads its version and reports to the delegate from the worker thread. A feed that cannot
 * be loaded or read is logged and not reported. running_ is released after the report, so a check
 * started from within a delegate callback is refused.
 */
#include "CAppcastUpdater.h"

#include <cstdlib>

#include "CAgentSettings.h"
#include "CAppcastFeed.h"
#include "CPageFetcher.h"
#include "CSystemLogBridge.h"
#include "UpdaterDelegate.h"

CAppcastUpdater::CAppcastUpdater(UpdaterDelegate& delegate, std::string ownVersion)
    : delegate_(delegate), ownVersion_(std::move(ownVersion))
{
}

CAppcastUpdater::~CAppcastUpdater()
{
    Wait(true);
}

bool CAppcastUpdater::CheckInBackground()
{
    return StartCheck("background");
}

bool CAppcastUpdater::CheckByUser()
{
    return StartCheck("user");
}

// Not for use on the worker, and so not in a delegate callback: the thread would join itself.
void CAppcastUpdater::Wait(bool stop)
{
    if (stop) stop_ = true;
    if (worker_.joinable()) worker_.join();
    // Cleared after the join, so that the ended check has seen it and the next one does not stop
    // at once.
    stop_ = false;
}

bool CAppcastUpdater::StartCheck(const char* kind)
{
    // exchange sets the flag and returns its old value in one step, so two callers cannot both
    // pass.
    if (running_.exchange(true)) {
        CSystemLogBridge::log(__func__, __LINE__, L"Updater: %s check skipped, one runs", kind);
        return false;
    }
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] {
        RunCheck();
        running_ = false;
    });
    return true;
}

void CAppcastUpdater::RunCheck()
{
    const std::string url = delegate_.FeedUrl();
    CPageFetcher::Options options;
    options.caFile = CAgentSettings::Settings().caFile;
    options.maxBytes = CAppcastFeed::kMaxFeedBytes;
    std::string feed;
    // stop_ goes along so that Wait(true) can break off a slow load.
    const int fetched = CPageFetcher::Fetch(url, options, stop_, &feed);
    if (fetched != CPageFetcher::kOk) {
        CSystemLogBridge::log(__func__, __LINE__, L"Updater: feed not loaded (%d)", fetched);
        return;
    }
    std::string latest;
    const int read = CAppcastFeed::ReadLatestVersion(feed.data(), feed.size(), &latest);
    if (read != CAppcastFeed::kOk) {
        CSystemLogBridge::log(__func__, __LINE__, L"Updater: feed not read (%d)", read);
        return;
    }
    delegate_.DidLoadAppcast(latest);
    if (CompareVersions(latest, ownVersion_) > 0)
        delegate_.DidFindValidUpdate(latest);
    else
        delegate_.DidNotFindUpdate("CAppcastUpdater");
}

// Parts are compared as numbers: "1.10" is above "1.9", since 10 > 9. For "1.2" and "1.2.0" the
// missing part reads as 0 and the result is 0.
int CAppcastUpdater::CompareVersions(const std::string& a, const std::string& b)
{
    size_t i = 0;
    size_t k = 0;
    while (i < a.size() || k < b.size()) {
        auto part = [](const std::string& s, size_t& at) {
            unsigned long long v = 0;
            while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
                // Digits stop counting once v reaches 1000000000, so it stays below ten billion
                // and cannot overflow; the rest are still skipped.
                if (v < 1000000000ULL) v = v * 10 + static_cast<unsigned>(s[at] - '0');
                ++at;
            }
            while (at < s.size() && s[at] != '.') ++at;
            if (at < s.size()) ++at;
            return v;
        };
        const unsigned long long x = part(a, i);
        const unsigned long long y = part(b, k);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

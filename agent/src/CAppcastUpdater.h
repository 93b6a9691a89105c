// The agent's software-update checker: reads the appcast feed's latest
// version and tells its delegate whether it is newer than this build. It only
// reports; nothing is downloaded or installed (the agent's software comes
// from its packages). A check runs on a worker thread, one at a time.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class UpdaterDelegate;

class CAppcastUpdater {
public:
    // ownVersion: this build's version, dotted numbers.
    CAppcastUpdater(UpdaterDelegate& delegate, std::string ownVersion);
    // Stops and joins a running check.
    ~CAppcastUpdater();

    void SetAutomaticChecks(bool on) { automaticChecks_ = on; }
    void SetAutomaticDownloads(bool on) { automaticDownloads_ = on; }
    bool AutomaticChecks() const { return automaticChecks_; }

    // Both start a check; false when one runs already. A user-initiated check
    // behaves the same here: the shell shows what the delegate reports.
    bool CheckInBackground();
    bool CheckByUser();
    // Waits for a running check to end; with stop, asks it to end first.
    void Wait(bool stop);

    // Compares dotted decimal versions: <0, 0, >0. Missing parts count as 0;
    // a part's non-digit tail is ignored.
    static int CompareVersions(const std::string& a, const std::string& b);

    CAppcastUpdater(const CAppcastUpdater&) = delete;
    CAppcastUpdater& operator=(const CAppcastUpdater&) = delete;

private:
    bool StartCheck(const char* kind);
    void RunCheck();

    UpdaterDelegate& delegate_;
    const std::string ownVersion_;
    std::atomic<bool> automaticChecks_{true};
    std::atomic<bool> automaticDownloads_{true};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// The work behind the agent's timer ticks, apart from the timing itself.
#pragma once

#include <atomic>

class IAgentTickWork {
public:
    virtual ~IAgentTickWork() {}

    // Downloads and applies the system parameters. Runs on a worker thread;
    // it returns soon after stop becomes true.
    virtual void RefreshSysParams(const std::atomic<bool>& stop) = 0;
    // Starts a background check of the appcast feed.
    virtual void StartAppcastCheck() = 0;
    // Closes the log file, deletes log files older than limitDays days and
    // opens a new one.
    virtual void RefreshLogFile(int limitDays) = 0;
    // Queues a usage record with the web log; nothing without a sender.
    virtual void QueueWebLog(const wchar_t* record) = 0;
    // The own updater has read the local version file: it holds a major and
    // a minor version both above 0.
    virtual bool OwnVersionKnown() = 0;
};

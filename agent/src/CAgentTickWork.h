// The work of the agent's timer ticks on the process's own parts: the
// system parameters, the log files, the web log and the appcast checker.
#pragma once

#include <functional>

#include "IAgentTickWork.h"

class CAppcastUpdater;

class CAgentTickWork : public IAgentTickWork {
public:
    // ownVersionKnown: whether the own updater has read the local version
    // file (major and minor above 0); null counts as not.
    CAgentTickWork(CAppcastUpdater& appcast, std::function<bool()> ownVersionKnown);

    void RefreshSysParams(const std::atomic<bool>& stop) override;
    void StartAppcastCheck() override;
    void RefreshLogFile(int limitDays) override;
    void QueueWebLog(const wchar_t* record) override;
    bool OwnVersionKnown() override;

private:
    CAppcastUpdater& appcast_;
    std::function<bool()> ownVersionKnown_;
};

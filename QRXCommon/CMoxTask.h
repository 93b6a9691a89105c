// A periodic job of the task manager.
#pragma once

#include <atomic>
#include <cstdint>

#include "MoxExport.h"

class MOX_API CMoxTask {
public:
    explicit CMoxTask(int32_t periodSec = 0) : periodSec(periodSec), lastRunMs(0) {}
    virtual ~CMoxTask();

    // One run of the job, on the task manager's thread.
    virtual void doJob() = 0;

    // The task is due when periodSec * 1000 ms have passed since lastRunMs; a
    // negative period never runs it.
    int32_t periodSec;
    // Start of the last run on the task manager's clock; 0 until the first.
    // Atomic: a caller may make the task due again (store 0) from another
    // thread without the manager's mutex.
    std::atomic<uint64_t> lastRunMs;

    CMoxTask(const CMoxTask&) = delete;
    CMoxTask& operator=(const CMoxTask&) = delete;
};

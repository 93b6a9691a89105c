// The agent's five periodic timers: their first periods with the shared
// start offset, what each tick does and the period each restarts with.
// Everything but the parameter download runs on the main thread; the shell
// starts the timers and hands their ticks to OnTimer.
//
// A period read from the parameters that is 0 or less, or too large to be
// given in milliseconds, is logged and not used: the timer keeps its period.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

class IAgentShell;
class IAgentTickWork;
class ISysParamSource;

class CAgentTicks {
public:
    enum TimerId {
        kSysParam = 1200,
        kUpdateCheck = 1201,
        kRefreshLog = 1202,
        kMemOptimize = 1203,
        kLogging = 1204,
    };
    static constexpr int32_t kLoggingPeriodMs = 43200000;
    static constexpr int32_t kMaxPeriodSeconds = INT32_MAX / 1000;

    CAgentTicks(IAgentShell& shell, const ISysParamSource& params, IAgentTickWork& work);
    ~CAgentTicks();

    // The start offset in seconds for the draw r: (r mod span) minutes,
    // earlier when even, later when odd; 0 unless both periods exceed it.
    static int StartOffset(int r, int span, int sysParamPeriod, int updatePeriod);
    // A period in seconds as milliseconds; 0 when it is out of range.
    static int32_t PeriodMs(int64_t seconds);
    // The name printed on a tick; null for an unknown id.
    static const char* TimerName(int id);

    // Starts the five timers with their first periods; r is the random draw.
    void Start(int r);
    // Stops the timers and waits for a running download (it is asked to end).
    void Stop();
    void OnTimer(int id);

    CAgentTicks(const CAgentTicks&) = delete;
    CAgentTicks& operator=(const CAgentTicks&) = delete;

private:
    void StartDownload();
    // Restarts timer id with the parameter's current value, unless it is out
    // of range.
    void Restart(int id, int32_t seconds);

    IAgentShell& shell_;
    const ISysParamSource& params_;
    IAgentTickWork& work_;
    std::thread download_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> downloading_{false};
    // Cleared by Stop; a result queued to the main thread after that is dropped.
    std::shared_ptr<std::atomic<bool>> alive_;
};

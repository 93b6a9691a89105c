// The streaming-helper controller on Linux. Helpers are started with
// posix_spawn (argument vector exactly {"Tavrix", parameter text}, no shell)
// and reaped by a CChildReaper of our own, which clears the child pid when its
// child ends; a SIGTERM goes through a pidfd to a process of our uid running
// the program we started, so it never reaches a process that took over the pid.
//
// Launches run one at a time: a caller that comes while another launch runs
// waits for it and takes its result, and while the helper this controller
// started lives no launch starts another, so a page that asks many times
// starts one helper. Every helper started here and not yet reaped is ended
// by EndHelpers.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "AMOndriva.h"
#include "CChildReaper.h"

class AMSysParam;

class AMOndrivaL : public AMOndriva {
public:
    // What tests replace: the clock of the keep-alive test and the wait after
    // a launch.
    struct Hooks {
        std::function<uint64_t()> monotonicMs;   // default: CLOCK_MONOTONIC ms
        std::function<void(unsigned)> sleepMs;   // default: CMoxUtility::Sleep
        unsigned launchWaitMs = 1000;
    };

    static constexpr uint16_t kFirstRtmpPort = 9182;
    static constexpr uint16_t kLastRtmpPort = 9281;
    static constexpr int kDefaultKeepAliveSec = 10;
    static constexpr int kProbeTimeoutSec = 5;
    static constexpr uint32_t kProbeBodyLimit = 256;

    // param and sysParam are not owned; updater is (may be null). The
    // semaphore key and the keep-alive word are taken from the settings now.
    AMOndrivaL(CAgentParam* param, AMSysParam* sysParam, IAgentUpdater* updater, Hooks hooks);
    AMOndrivaL(CAgentParam* param, AMSysParam* sysParam, IAgentUpdater* updater);
    ~AMOndrivaL() override;

    int Launch(TKR_PROTOCOL protocol) override;
    int Finish() override;
    int Update() override;
    bool IsIdle() override;
    bool IsLaunched(TKR_PROTOCOL protocol) override;
    int GetRTMPPort(bool check) override;
    bool IsAvailablePort(unsigned short port) override;
    void SetStatus(int code, const char* text) override;
    void SetStatusEx(int code, const char* text, const char* detail) override;
    void SendData(TKR_PROTOCOL protocol, char* data) override;
    void EndHelpers() override;

    // The parameter text handed to the helper (also for tests).
    std::string ParameterText();

private:
    int LaunchOnce(TKR_PROTOCOL protocol);
    // The program for the protocol ("" for the check-only protocol).
    std::string ProgramFor(TKR_PROTOCOL protocol);
    // 0 started (or already starting), -1 failed.
    int Spawn(const std::string& path, const std::string& text);
    // The pid of the helper started here while it lives; 0 when none does.
    int LivingHelper() const { return childPid_.load(); }
    bool IsRtmpAlive();
    bool IsHttpAlive();
    bool ProbeAnswers();
    void OnReaped(pid_t pid);

    AMSysParam* const sysParam_;
    Hooks hooks_;
    const key_t semaphoreKey_;
    const std::string aliveWord_;

    // One launch at a time; later callers share the running one's result.
    std::mutex launchLock_;
    std::condition_variable launchDone_;
    bool launching_ = false;      // guarded by launchLock_
    uint64_t launchRound_ = 0;    // guarded by launchLock_
    int launchResult_ = 0;        // guarded by launchLock_

    // The helper this controller started (the pid itself is childPid_), and
    // every helper started here and not yet reaped, with its program.
    std::mutex childLock_;
    std::string childPath_;                   // guarded by childLock_
    std::map<pid_t, std::string> started_;    // guarded by childLock_

    // Last member: stopped first, so its callback never sees a half-destroyed
    // controller.
    CChildReaper reaper_;
};

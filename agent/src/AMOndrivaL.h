// The streaming-helper controller on Linux. Helpers are started with
// posix_spawn (argument vector exactly {"Tavrix", parameter text}, no shell)
// and reaped by a CChildReaper of our own, which clears the child pid when its
// child ends; a SIGTERM goes through a pidfd to a process of our uid running
// the program we started, so it never reaches a process that took over the pid.
//
// Launches run one at a time: a caller that comes while another launch runs
// waits for it and takes its result, and a helper this controller started is
// not started again while it is still starting (alive, and spawned less than
// kStartingMs ago), so a page that asks many times starts one helper.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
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
    static constexpr uint64_t kStartingMs = 5000;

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

    // The parameter text handed to the helper (also for tests).
    std::string ParameterText();

private:
    int LaunchOnce(TKR_PROTOCOL protocol);
    // The program for the protocol ("" for the check-only protocol).
    std::string ProgramFor(TKR_PROTOCOL protocol);
    // 0 started (or already starting), -1 failed.
    int Spawn(const std::string& path, const std::string& text);
    bool IsStarting();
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

    // The helper this controller started (the pid itself is childPid_).
    std::mutex childLock_;
    std::string childPath_;       // guarded by childLock_
    uint64_t childSpawnMs_ = 0;   // guarded by childLock_

    // Last member: stopped first, so its callback never sees a half-destroyed
    // controller.
    CChildReaper reaper_;
};

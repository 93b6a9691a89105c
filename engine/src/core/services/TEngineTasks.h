// The five periodic jobs of one generation, written once: local-address
// check, service- and system-parameter refresh, resource check, peer-inform
// notification and bandwidth estimation. The generation's task classes
// (CQRXTask*, mox/CZVPTask*) derive from these and only name themselves.
//
// The traits type Tr names what a job reaches and the real differences:
//   static constexpr bool kParamRunNow;           // the parameter task fetches once at creation, then
//                                                 // only while channels exist (else: on every run)
//   static constexpr bool kInformPeriodFromParam; // the peer-inform period follows
//                                                 // QRX_PERIOD_INFORM_PEER_INFO
//   static constexpr bool kRunNowClearedFirst;    // the bandwidth task clears its run-now flag before
//                                                 // the estimation (else after it)
//   static constexpr bool kAudioOnlyRule;         // economic audio-only rule of the estimation
//   static int ChannelCount();                    // registered channels
//   static bool AnyAudioOnly();                   // a registered channel is audio-only (kAudioOnlyRule)
//   static unsigned ServedUpBW();                 // what the channels' children take of the uplink
//   static int32_t Param(ESysParam p);            // system parameter
//   static int32_t NetMode();                     // -1: disconnected
//   static uint32_t P2PMode();                    // the service's peer-to-peer-mode word
//   static CNetCapacity& Capacity();
//   static CResourceInfo& Resource();
//   static void GetServiceParam(MoxSockAbortCB, void*);  // the service-parameter query
//   static void UpdateSysParam(MoxSockAbortCB, void*);   // the system-parameter refresh
//   static void InformPeerInfo();                 // every channel tells its server (starts
//                                                 // the channels' notify threads; no wait)
//   static void EstimateBandwidth(unsigned* up, unsigned* down, MoxSockAbortCB, void*);  // the probe
//   static void FetchISPInfo(MoxSockAbortCB, void*);     // the ISP query against the redirection host
// The abort callback and its parameter end a network wait early once the
// task manager running the job is asked to stop.
//
// Stopping: a job that finds its manager's stop asked returns at once, at its
// start or between its steps, so a finalise waits for one 50 ms abort slice
// rather than for the time-outs of a whole pass. An aborted step stores
// nothing of its outcome.
//
// Threads: doJob runs on the generation's task-manager thread, one job after
// another. EstimateBW is also called by the UPnP check's thread; two
// estimations at once each run their own probe. Reset and the last-run time
// are written by the network-mode setter's thread (the last-run time is an
// atomic of the task). The run-now flags are atomics: initialise sets them
// while a restarted manager may already run the job.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "CMoxSockWait.h"
#include "CMoxTask.h"
#include "CMoxTaskManager.h"
#include "core/services/CNetCapacity.h"
#include "core/services/CResourceInfo.h"
#include "core/services/CServiceValues.h"
#include "core/services/SysParamNames.h"
#include "core/wire/MsgLog.h"

#define TASK_LOG(level, fmt, ...) MSG_LOGA(level, this->logName_, __func__, fmt __VA_OPT__(, ) __VA_ARGS__)

namespace enginetasks {
constexpr int32_t kNetworkCheckSec = 15;
constexpr int32_t kSysParamSec = 300;
constexpr int32_t kSysUsageSec = 10;
constexpr int32_t kInformPeerSec = 53;
constexpr int32_t kEstimateBWSec = 120;
// Between the service-parameter query and the system-parameter refresh.
constexpr auto kParamPause = std::chrono::milliseconds(1);
}  // namespace enginetasks

// What every job shares: its period, the name its log lines carry, and the
// stop of the manager that runs it.
class CEngineTask : public CMoxTask {
protected:
    CEngineTask(int32_t periodSec, const char* logName) : CMoxTask(periodSec), logName_(logName) {}

    // The running manager's stop as the network calls take it; on any other
    // thread (an export caller, the UPnP check) nothing ever aborts.
    struct StopSignal {
        CMoxTaskManager* manager;
        MoxSockAbortCB cb() const { return &CMoxTaskManager::AbortCB; }
        void* param() const { return manager; }
        bool Asked() const { return manager != nullptr && manager->StopRequested(); }
    };
    static StopSignal ManagerStop() { return StopSignal{CMoxTaskManager::Running()}; }

    const char* const logName_;
};

template <class Tr>
class TTaskNetworkCheck : public CEngineTask {
public:
    explicit TTaskNetworkCheck(const char* logName) : CEngineTask(enginetasks::kNetworkCheckSec, logName) {}
    void doJob() override
    {
        if (ManagerStop().Asked()) return;
        TASK_LOG(MOX_LOG_INFO, "start");
        Tr::Capacity().CheckLocalIP();
        TASK_LOG(MOX_LOG_INFO, "end");
    }
};

template <class Tr>
class TTaskGetSysParam : public CEngineTask {
public:
    explicit TTaskGetSysParam(const char* logName) : CEngineTask(enginetasks::kSysParamSec, logName) {}
    void doJob() override
    {
        const StopSignal stop = ManagerStop();
        if (stop.Asked()) return;
        TASK_LOG(MOX_LOG_INFO, "start");
        if (!Tr::kParamRunNow || runNow_.load() || Tr::ChannelCount() >= 1) {
            Tr::GetServiceParam(stop.cb(), stop.param());
            // A stopped refresh stays owed: the run-now flag is kept.
            if (stop.Asked()) return;
            std::this_thread::sleep_for(enginetasks::kParamPause);
            Tr::UpdateSysParam(stop.cb(), stop.param());
            if (stop.Asked()) return;
            runNow_.store(false);
        }
        TASK_LOG(MOX_LOG_INFO, "end");
    }
    bool RunNow() const { return runNow_.load(); }

private:
    // One-shot: the first run fetches even without a channel.
    std::atomic<bool> runNow_{Tr::kParamRunNow};
};

template <class Tr>
class TTaskSysUsage : public CEngineTask {
public:
    explicit TTaskSysUsage(const char* logName) : CEngineTask(enginetasks::kSysUsageSec, logName) {}
    void doJob() override
    {
        if (ManagerStop().Asked()) return;
        TASK_LOG(MOX_LOG_INFO, "start");
        if (Tr::ChannelCount() >= 1) {
            TASK_LOG(MOX_LOG_INFO, "check system usage");
            Tr::Resource().CheckResource();
        }
        TASK_LOG(MOX_LOG_INFO, "end");
    }
};

template <class Tr>
class TTaskInformPeer : public CEngineTask {
public:
    explicit TTaskInformPeer(const char* logName) : CEngineTask(enginetasks::kInformPeerSec, logName) {}
    void doJob() override
    {
        if (ManagerStop().Asked()) return;
        TASK_LOG(MOX_LOG_INFO, "start");
        Tr::InformPeerInfo();
        if constexpr (Tr::kInformPeriodFromParam) {
            // A period below 1 s would notify the servers on every pass of
            // the manager: such a value keeps the built-in period.
            const int32_t sec = Tr::Param(ESysParam::QRX_PERIOD_INFORM_PEER_INFO);
            periodSec = sec >= 1 ? sec : enginetasks::kInformPeerSec;
        }
        TASK_LOG(MOX_LOG_INFO, "end");
    }
};

template <class Tr>
class TTaskEstimateBW : public CEngineTask {
public:
    explicit TTaskEstimateBW(const char* logName) : CEngineTask(enginetasks::kEstimateBWSec, logName) {}

    void doJob() override
    {
        const StopSignal stop = ManagerStop();
        if (stop.Asked()) return;
        TASK_LOG(MOX_LOG_INFO, "start");
        if ((Tr::P2PMode() & p2pmode::kIspEveryRun) != 0) Tr::FetchISPInfo(stop.cb(), stop.param());
        if (stop.Asked()) return;
        if (runNow_.load()) {
            if constexpr (Tr::kRunNowClearedFirst) {
                runNow_.store(false);
                EstimateBW();
            } else {
                EstimateBW();
                if (stop.Asked()) return;
                runNow_.store(false);
            }
        }
        if (stop.Asked()) return;
        if (Tr::ChannelCount() >= 1) EstimateBW();
        TASK_LOG(MOX_LOG_INFO, "end");
    }

    // Measures the peer rates and feeds them to the smoothing filters, unless
    // the network is down or an economic mode forbids the traffic.
    void EstimateBW()
    {
        const int32_t mode = Tr::NetMode();
        if (mode == -1) return;
        if (mode >= 2) {
            if (Tr::Param(ESysParam::QRX_ADAPTIVE_STREAMING_ECONOMIC_MODE) != 0) return;
            if constexpr (Tr::kAudioOnlyRule) {
                if (Tr::Param(ESysParam::QRX_ECONOMIC_AUDIO_ONLY_MODE) != 0 && Tr::AnyAudioOnly()) return;
            }
        }
        unsigned up = 0;
        unsigned down = 0;
        ProbeStop stop{this, ManagerStop()};
        Tr::EstimateBandwidth(&up, &down, &ProbeStop::Abort, &stop);
        // An aborted probe measured nothing: the filters keep their rates.
        if (stop.Asked()) return;
        CNetCapacity& cap = Tr::Capacity();
        cap.SetPeerUpBW(up);
        // The probe measures the link; the budget is what the children leave
        // of it, as the corrections between probes keep it. Left whole, a
        // node serving its uplink's worth would be offered more children.
        const unsigned served = Tr::ServedUpBW();
        if (served != 0) cap.DecPeerUpBW(served);
        cap.SetPeerDnBW(down);
        TASK_LOG(MOX_LOG_INFO, "average bandwidth:up=%u,dn=%u,served=%u", cap.GetPeerUpBW(), cap.GetPeerDnBW(), served);
    }

    // Forgets the measured rates (a new network gets measured afresh).
    void Reset() { Tr::Capacity().Reset(); }

    // Finalise took the task away: an estimation still running on another
    // thread (the UPnP check's) ends at its next abort check.
    void Retire() { retired_.store(true); }

    void SetRunNow(bool on) { runNow_.store(on); }
    bool RunNow() const { return runNow_.load(); }

private:
    // What ends a probe: the running manager's stop (none off the task
    // thread) or the task's retirement.
    struct ProbeStop {
        TTaskEstimateBW* task;
        StopSignal manager;
        bool Asked() const { return task->retired_.load() || manager.Asked(); }
        static int Abort(void* self) { return static_cast<ProbeStop*>(self)->Asked() ? 1 : 0; }
    };

    std::atomic<bool> runNow_{false};
    std::atomic<bool> retired_{false};
};

#undef TASK_LOG

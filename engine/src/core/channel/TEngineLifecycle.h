// Initialise and finalise of one generation's C interface, written once. The
// traits type Tr names the generation's objects and its real differences:
//   Tr::Generation                 QRXGeneration or ZVPGeneration
//   Tr::Registry()                 the channel registry
//   Tr::TaskManager()              the task manager
//   Tr::ServiceInfo()              the mode words' record
//   Tr::InitFlag()                 the generation's initialised flag
//   Tr::ThreadManager()            the one-shot workers (the UPnP check)
//   Tr::StopLogSender(ms)          ends the HTTP log sender within ms
//   Tr::kOnce                      a second initialise (also after finalise) does nothing
//   Tr::kOwnsRuntime               sets up and tears down the log and the byte buffers
//   Tr::kChecksUPnP                runs the UPnP check and releases its mappings
//   Tr::kLogFile                   the file name of its log lines
//
// Contract: initialise and finalise are called by the program that owns the
// engine, from one thread. Finalise ends every worker it started within
// bounds (registry job thread, tasks, overlay manager, log sender, UPnP
// check) before it tears down the channels the caller left open.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>

#include "CMoxLog.h"
#include "CMoxSocket.h"
#include "CMoxThreadManager.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/services/TEngineConfig.h"
#include "core/services/TEngineServices.h"
#include "core/wire/MsgLog.h"

#define LIFE_LOG(level, fmt, ...) MSG_LOGA(level, Tr::kLogFile, fn, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class Tr>
class TEngineLifecycle {
public:
    using G = typename Tr::Generation;
    using Services = TEngineServices<G>;

    // How long finalise waits for the registry's job thread and the log
    // sender; a running UPnP check is awaited to its end, with a warning past
    // this time.
    static constexpr unsigned int kStopWaitMs = 1000;
    // Operation-mode bit 0: only the system-parameter task runs.
    static constexpr uint32_t kOpModeParamOnly = 0x1;

    // 0, or 0xE0000006 when a service could not be started (what started keeps
    // running; finalise stops it).
    static MoxResult Initialize(int logLevel, const wchar_t* logFile, uint32_t opMode, bool startServices)
    {
        static constexpr const char* fn = "InitializeEx";
        if constexpr (Tr::kOnce) {
            if (Tr::InitFlag().load()) return mox::kOk;
        }
        if constexpr (Tr::kOwnsRuntime) {
            (void)BINInit();
            OpenLog(logLevel, logFile);
        }
        // Every send uses MSG_NOSIGNAL already; this covers anything else.
        (void)CMoxSocket::SocketInit();
        LIFE_LOG(MOX_LOG_INFO, "start");
        Tr::ServiceInfo().SetOpMode(opMode);
        std::srand(static_cast<unsigned>(std::time(nullptr)));

        MoxResult rc = mox::kOk;
        if (startServices) rc = StartServices(opMode);

        Tr::InitFlag().store(true);
        Services::SetRunning(true);
        LIFE_LOG(MOX_LOG_INFO, "end[0x%08X]", rc);
        return rc;
    }

    static void Finalize()
    {
        static constexpr const char* fn = "Finalize";
        LIFE_LOG(MOX_LOG_INFO, "start");
        // First: nothing starts a worker from here on (the QRX flag stays set).
        Services::SetRunning(false);
        Tr::Registry().StopAndWait(kStopWaitMs);
        if (TOverlayManager<G>* overlay = Services::OverlayManager()) {
            overlay->RemoveAll();
            overlay->Stop();
        }
        // Waits for the task thread: a task's pass is bounded by its own time-outs.
        Tr::TaskManager().StopAndWait();
        if (IEngineTasks* tasks = Services::Tasks()) tasks->RemoveTasks(Tr::TaskManager());
        StopUPnP();
        Tr::StopLogSender(kStopWaitMs);
        Tr::Registry().Clear();
        LIFE_LOG(MOX_LOG_INFO, "end");
        if constexpr (Tr::kOwnsRuntime) {
            // The log stays a valid, inert object: the other generation and
            // later calls may still log.
            g_pLog->flush();
            g_pLog->finalize();
            CMoxSocket::SocketUninit();
            (void)BINUninit();
        }
    }

private:
    static void OpenLog(int logLevel, const wchar_t* logFile)
    {
        g_pLog->setLevel(logLevel);
        if (logLevel <= 0) return;
        if (logFile != nullptr) {
            g_pLog->openFile(logFile);
            return;
        }
        wchar_t name[64];
        std::swprintf(name, sizeof(name) / sizeof(name[0]), L"zorvqrx_%d.log", static_cast<int>(getpid()));
        g_pLog->openFile(name);
    }

    static MoxResult StartServices(uint32_t opMode)
    {
        MoxResult rc = Keep(mox::kOk, Tr::Registry().Start(), "channel list");
        IEngineTasks* tasks = Services::Tasks();
        if ((opMode & kOpModeParamOnly) != 0) {
            if (tasks != nullptr) tasks->AddTasks(Tr::TaskManager(), true);
            rc = Keep(rc, Tr::TaskManager().Start() == 0 ? mox::kOk : mox::kErrStartService, "task manager");
            return rc;
        }
        if constexpr (Tr::kChecksUPnP) Tr::CheckUPnP();
        if (tasks != nullptr) tasks->AddTasks(Tr::TaskManager(), false);
        rc = Keep(rc, Tr::TaskManager().Start() == 0 ? mox::kOk : mox::kErrStartService, "task manager");
        if (TOverlayManager<G>* overlay = Services::OverlayManager()) rc = Keep(rc, overlay->Start(), "overlay manager");
        return rc;
    }

    // The first failure is the result; each is logged.
    static MoxResult Keep(MoxResult sofar, MoxResult rc, const char* what)
    {
        static constexpr const char* fn = "InitializeEx";
        if (rc == mox::kOk) return sofar;
        LIFE_LOG(MOX_LOG_EOPR, "error[0x%08X]:start %s", rc, what);
        return sofar != mox::kOk ? sofar : mox::kErrStartService;
    }

    // Ends the one-shot workers (the UPnP check) and, after a check ran,
    // deletes this process's port mappings.
    static void StopUPnP()
    {
        static constexpr const char* fn = "stopUPnP";
        CMoxThreadManager& threads = Tr::ThreadManager();
        if (threads.GetCount() > 0) {
            LIFE_LOG(MOX_LOG_INFO, "!!! thread still alive !!!");
            threads.SetTimeOut(static_cast<int>(kStopWaitMs));
            threads.KillAll();
        } else {
            LIFE_LOG(MOX_LOG_INFO, "thread clear");
        }
        if constexpr (Tr::kChecksUPnP) Tr::ReleaseUPnP(kStopWaitMs);
    }
};

#undef LIFE_LOG

#include "AMAgentShutdown.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "AMAgentSession.h"
#include "AMAgentStartup.h"
#include "CAgentUtility.h"
#include "CProcessChecks.h"
#include "CProcessTerminator.h"
#include "CSALog.h"

void AMAgentShutdown::Run()
{
    // A start-up still running finishes first, so nothing it writes or
    // starts is left behind.
    std::lock_guard<std::mutex> life(AMAgentStartup::LifeLock());
    int pid = 0;
    if (CAgentUtility::IsRTMPRunning(&pid) && pid > 0) {
        const CProcessTerminator::Result r =
            CProcessTerminator::Terminate(pid, CProcessChecks::StreamerProgram(), SIGTERM, 0);
        SA_LOGA(3, "SIGTERM to %d: %s", pid, CProcessTerminator::Describe(r));
        unlink(AMAgentStartup::DataFilePath("rtmp.pid").c_str());
    }
    // The rest is the closing sequence the frame's close runs as well.
    AMAgentSession::CloseRunning();
}

#include "AMAgentShutdown.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>

#include "AMAgentStartup.h"
#include "AMWebServer.h"
#include "CAgentUtility.h"
#include "CProcessChecks.h"
#include "CProcessTerminator.h"
#include "CSALog.h"
#include "CSALogFiles.h"
#include "CWebRtcServiceLink.h"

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
    unlink(AMAgentStartup::DataFilePath("tkr.pid").c_str());
    if (AMWebServer* server = AMWebServer::Instance()) server->Stop();
    // After the server: no handler hands it a request any more.
    CWebRtcServiceLink::Shared().Close();
    SA_LOGA(3, "end");
    closeLogFile();
}

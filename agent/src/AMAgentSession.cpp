#include "AMAgentSession.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "AMAgentStartup.h"
#include "AMNotificationBack.h"
#include "AMOndriva.h"
#include "AMUpdateL.h"
#include "AMWebServer.h"
#include "CAgentTickWork.h"
#include "CAgentTicks.h"
#include "CAppcastUpdater.h"
#include "CBundleVersion.h"
#include "CLoginItems.h"
#include "CSALog.h"
#include "CSALogFiles.h"
#include "CSysParamSource.h"
#include "CSystemLogBridge.h"
#include "CWebLog.h"
#include "CWebRtcServiceLink.h"
#include "IAgentShell.h"
#include "UpdaterDelegate.h"

namespace {

// The session the SIGTERM path closes; null before Start and after the end.
std::mutex g_currentLock;
AMAgentSession* g_current = nullptr;

AMUpdateL* OwnUpdater()
{
    AMOndriva* controller = AMOndriva::Instance();
    return controller != nullptr ? dynamic_cast<AMUpdateL*>(controller->GetUpdater()) : nullptr;
}

// The own version is known once an own update check has read the local
// version document.
bool OwnVersionKnown()
{
    const AMUpdateL* updater = OwnUpdater();
    return updater != nullptr && updater->GetOwnMajor() > 0 && updater->GetOwnMinor() > 0;
}

}  // namespace

struct AMAgentSession::Parts {
    explicit Parts(IAgentShell& shell)
        : appcast(delegate, ProjectVersion()), work(appcast, OwnVersionKnown), ticks(shell, params, work)
    {
    }

    UpdaterDelegate delegate;
    CAppcastUpdater appcast;
    CAgentTickWork work;
    CSysParamSource params;
    CAgentTicks ticks;
    std::mutex lock;  // Start, OnTimer and Close one at a time
    bool started = false;
    bool closed = false;
};

AMAgentSession::AMAgentSession(IAgentShell& shell) : shell_(shell), parts_(std::make_unique<Parts>(shell)) {}

AMAgentSession::~AMAgentSession()
{
    // Unregistered first: the SIGTERM path takes the registry before the
    // session's own lock.
    {
        std::lock_guard<std::mutex> hold(g_currentLock);
        if (g_current == this) g_current = nullptr;
    }
    Close();
}

void AMAgentSession::Start(bool autoUpdateChecks)
{
    {
        std::lock_guard<std::mutex> hold(g_currentLock);
        g_current = this;
    }
    std::lock_guard<std::mutex> hold(parts_->lock);
    if (parts_->closed || parts_->started) return;
    parts_->started = true;
    // The toolkit is up before this runs, and nothing on Linux comes to the
    // front of other programs.
    CSystemLogBridge::log(__func__, __LINE__, L"toolkit initialised");
    CSystemLogBridge::log(__func__, __LINE__, L"activation: nothing to bring to the front");
    srand(static_cast<unsigned>(time(nullptr)));

    // The update checker as the frame sets it up: only the timer and the
    // user start checks, nothing is downloaded, one background check now.
    if (!autoUpdateChecks) CSystemLogBridge::log(__func__, __LINE__, L"automatic update checks off");
    parts_->appcast.SetAutomaticChecks(false);
    parts_->appcast.SetAutomaticDownloads(false);
    (void)parts_->appcast.CheckInBackground();
    (void)AMNotificationBack::sharedInstance().addObserverBack(&shell_, &shell_);

    CWebLog::LogStartRecords(CWebLog::Instance(), getBundleVersion());

    // At the next login the agent starts with the parameters it has now.
    const std::string program = CLoginItems::getApplicationPath();
    const std::vector<std::string>& arguments = AMAgentStartup::CommandLine();
    if (!program.empty() && !CLoginItems::isStartUpItem(program)) CLoginItems::addStartUpItem(program, arguments);
    if (!program.empty()) CLoginItems::enableLoginForBundle(program, arguments);

    parts_->ticks.Start(rand());
}

void AMAgentSession::OnTimer(int id)
{
    std::lock_guard<std::mutex> hold(parts_->lock);
    if (parts_->closed) return;
    parts_->ticks.OnTimer(id);
}

void AMAgentSession::Close()
{
    std::lock_guard<std::mutex> hold(parts_->lock);
    if (parts_->closed) return;
    parts_->closed = true;
    if (parts_->started) {
        parts_->ticks.Stop();
        parts_->appcast.Wait(true);
        AMNotificationBack::sharedInstance().removeObserverBack();
    }
    CloseAgent();
}

void AMAgentSession::CloseRunning()
{
    std::lock_guard<std::mutex> hold(g_currentLock);
    if (g_current != nullptr)
        g_current->Close();
    else
        CloseAgent();
}

void AMAgentSession::CloseAgent()
{
    static std::atomic<bool> done{false};
    if (done.exchange(true)) return;
    if (AMWebServer* server = AMWebServer::Instance()) server->Stop();
    // After the server: no launch starts another helper any more.
    AMOndriva::Instance()->EndHelpers();
    if (AMUpdateL* updater = OwnUpdater()) updater->StopUpdate();
    // After the server: no handler hands the link a request any more.
    CWebRtcServiceLink::Shared().Close();
    // Sends what is still queued, within the sender's bounded wait.
    CWebLog::ReleaseInstance();
    unlink(AMAgentStartup::DataFilePath("tkr.pid").c_str());
    SA_LOGA(3, "end");
    closeLogFile();
}

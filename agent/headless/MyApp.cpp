#include "MyApp.h"

#include <wx/thread.h>

#include <cstdio>

#include "AMNotificationBack.h"
#include "CSALog.h"
#include "CSystemLogBridge.h"
#include "shell/AgentCommandLine.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

void MyApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    DescribeAgentCommandLine(parser);
}

bool MyApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    args_ = AgentCommandLineParams(parser);
    return true;
}

bool MyApp::OnInit()
{
    // The base class parses the command line (usage on errors).
    if (!wxAppConsole::OnInit()) return false;
    if (!startup_.Run(args_)) {
        printf("ondriva-headless: another agent is running; this one ends\n");
        return false;
    }
    // Before the "answers on" line, which tells that the agent is ready.
    Bind(wxEVT_TIMER, &MyApp::OnTimerEvent, this);
    session_ = std::make_unique<AMAgentSession>(*this);
    session_->Start(startup_.AutoUpdateChecks());
    if (!startup_.AutoUpdateChecks()) printf("ondriva-headless: automatic update checks are off\n");
    if (startup_.ServerPort() != 0)
        printf("ondriva-headless: the agent answers on http://127.0.0.1:%u/ (Ctrl-C stops it)\n",
               static_cast<unsigned>(startup_.ServerPort()));
    else
        printf("ondriva-headless: the local control server did not start (see the log)\n");
    fflush(stdout);
    return true;
}

int MyApp::OnExit()
{
    AMNotificationBack::sharedInstance().removeObserverBack();
    return 0;
}

void MyApp::RunOnMain(std::function<void()> work)
{
    CallAfter(std::move(work));
}

// Both report the thread they run on: notices must reach the main loop.
void MyApp::InstallIcon()
{
    iconInstalled_ = true;
    printf("ondriva-headless: icon installed (%s)\n", wxIsMainThread() ? "main thread" : "other thread");
    fflush(stdout);
}

void MyApp::RemoveIcon()
{
    iconInstalled_ = false;
    printf("ondriva-headless: icon removed (%s)\n", wxIsMainThread() ? "main thread" : "other thread");
    fflush(stdout);
}

void MyApp::StartTimer(int id, int32_t periodMs, bool oneShot)
{
    std::unique_ptr<CShellTimer>& timer = timers_[id];
    if (!timer) timer = std::make_unique<CShellTimer>(this, id);
    timer->Start(periodMs, oneShot ? wxTIMER_ONE_SHOT : wxTIMER_CONTINUOUS);
}

void MyApp::StopTimer(int id)
{
    // Off the main thread only on the SIGTERM path, which ends the process
    // right after: the timers go with it.
    if (!wxIsMainThread()) return;
    if (auto it = timers_.find(id); it != timers_.end()) it->second->Stop();
}

void MyApp::OnTimerEvent(wxTimerEvent& event)
{
    if (session_) session_->OnTimer(event.GetId());
}

// No dialogs without a display: the answer is No and the texts are logged.
bool MyApp::AskYesNo(const wchar_t* message, const wchar_t* caption)
{
    CSystemLogBridge::log(__func__, __LINE__, L"%ls: %ls: answered No", caption, message);
    return false;
}

void MyApp::ShowMessage(const wchar_t* message, const wchar_t* caption)
{
    CSystemLogBridge::log(__func__, __LINE__, L"%ls: %ls", caption, message);
}

void MyApp::OpenNoticeWindow()
{
    CSystemLogBridge::log(__func__, __LINE__, L"no notice window without a display");
}

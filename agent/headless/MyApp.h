// The headless agent's application object: a console application of the
// toolkit's base library (no display, no frame). OnInit reads the command
// line and runs the start-up; the toolkit's event loop then idles until the
// signal watcher ends the process. It is the agent's shell: the five timers
// are the shells' timers on the application object, and as wxBase has no icon and no
// dialogs, the icon is kept as a flag with each change reported on the
// output, a question is answered No and messages are only logged.
#pragma once

#include <wx/app.h>

#include <map>
#include <memory>

#include "AMAgentSession.h"
#include "AMAgentStartup.h"
#include "IAgentShell.h"
#include "shell/CShellTimer.h"

class MyApp : public wxAppConsole, public IAgentShell {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    void RunOnMain(std::function<void()> work) override;
    bool IsIconInstalled() const override { return iconInstalled_; }
    void InstallIcon() override;
    void RemoveIcon() override;

    void StartTimer(int id, int32_t periodMs, bool oneShot) override;
    void StopTimer(int id) override;
    bool AskYesNo(const wchar_t* message, const wchar_t* caption) override;
    void ShowMessage(const wchar_t* message, const wchar_t* caption) override;
    void OpenNoticeWindow() override;

private:
    void OnTimerEvent(wxTimerEvent& event);

    std::vector<std::wstring> args_;
    AMAgentStartup startup_;
    bool iconInstalled_ = false;  // main thread only
    std::map<int, std::unique_ptr<CShellTimer>> timers_;  // main thread only
    // After startup_: the session's closing uses what the start-up made.
    std::unique_ptr<AMAgentSession> session_;
};

wxDECLARE_APP(MyApp);

// The headless agent's application object: a console application of the
// toolkit's base library (no display, no frame). OnInit reads the command
// line and runs the start-up; the toolkit's event loop then idles until the
// signal watcher ends the process. It stands for the shell's main thread
// and icon to the icon notices: wxBase has no icon, so it keeps the flag and
// reports each change on its output.
#pragma once

#include <wx/app.h>

#include "AMAgentStartup.h"
#include "IMainThread.h"
#include "ITaskBarIconShell.h"

class MyApp : public wxAppConsole, public IMainThread, public ITaskBarIconShell {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    void RunOnMain(std::function<void()> work) override;
    bool IsIconInstalled() const override { return iconInstalled_; }
    void InstallIcon() override;
    void RemoveIcon() override;

private:
    std::vector<std::wstring> args_;
    AMAgentStartup startup_;
    bool iconInstalled_ = false;  // main thread only
};

wxDECLARE_APP(MyApp);

// The headless agent's application object: a console application of the
// toolkit's base library (no display, no frame). OnInit reads the command
// line and runs the start-up; the toolkit's event loop then idles until the
// signal watcher ends the process.
#pragma once

#include <wx/app.h>

#include "AMAgentStartup.h"

class MyApp : public wxAppConsole {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

private:
    std::vector<std::wstring> args_;
    AMAgentStartup startup_;
};

wxDECLARE_APP(MyApp);

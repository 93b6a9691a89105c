// The desktop agent's application object: OnInit reads the command line, runs
// the start-up and then builds the hidden frame, whose session takes the
// shell's own steps. The toolkit's event loop then runs until the frame is
// closed or SIGTERM arrives; both end the process themselves.
#pragma once

#include <wx/app.h>

#include <string>
#include <vector>

#include "AMAgentStartup.h"
#include "shell/AgentCommandLine.h"

class MyFrame;

class MyApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override { DescribeAgentCommandLine(parser); }
    bool OnCmdLineParsed(wxCmdLineParser& parser) override
    {
        args_ = AgentCommandLineParams(parser);
        return true;
    }
    // An address handed to the program by the system: only logged (nothing
    // on this desktop hands one over).
    void MacOpenURL(const wxString& url);

private:
    std::vector<std::wstring> args_;
    AMAgentStartup startup_;
    MyFrame* frame_ = nullptr;
};

wxDECLARE_APP(MyApp);

#include "MyApp.h"

#include <wx/cmdline.h>
#include <wx/thread.h>

#include <cstdio>

#include "AMNotificationBack.h"
#include "CSALog.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

const wxCmdLineEntryDesc kCommandLine[] = {
    {wxCMD_LINE_PARAM, nullptr, nullptr, "input parameter", wxCMD_LINE_VAL_STRING,
     wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

}  // namespace

void MyApp::OnInitCmdLine(wxCmdLineParser& parser)
{
    parser.SetDesc(kCommandLine);
    // Parameter texts begin with anything, "-" included: no options here.
    parser.SetSwitchChars("");
}

bool MyApp::OnCmdLineParsed(wxCmdLineParser& parser)
{
    args_.clear();
    for (size_t i = 0; i < parser.GetParamCount(); ++i) args_.push_back(parser.GetParam(i).ToStdWstring());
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
    (void)AMNotificationBack::sharedInstance().addObserverBack(this, this);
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

/*
 * Brings the desktop agent up in OnInit, step by step, and ends the program early when a step
 * refuses.
 */
#include "MyApp.h"

#include <cstdio>

#include "AMNotificationBack.h"
#include "CSystemLogBridge.h"
#include "MyFrame.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

bool MyApp::OnInit()
{
    // The base class parses the command line and so fills args_ through OnCmdLineParsed;
    // startup_.Run must come after it.
    if (!wxApp::OnInit()) return false;
    if (!startup_.Run(args_)) {
        printf("ondriva: another agent is running; this one ends\n");
        return false;
    }
    frame_ = new MyFrame("Hello ZorvOndrivaManager", wxPoint(50, 50), wxSize(450, 340));
    frame_->Hide();
    // The session seeds the start offset's draw, registers the frame for the
    // icon notices and starts the timers.
    frame_->Session().Start(startup_.AutoUpdateChecks());
    if (startup_.ServerPort() != 0)
        printf("ondriva: the agent answers on http://127.0.0.1:%u/\n", static_cast<unsigned>(startup_.ServerPort()));
    else
        printf("ondriva: the local control server did not start (see the log)\n");
    // Output to a pipe is buffered in blocks, so without this a reader could wait long for the
    // lines above.
    fflush(stdout);
    return true;
}

int MyApp::OnExit()
{
    AMNotificationBack::sharedInstance().removeObserverBack();
    return 0;
}

void MyApp::MacOpenURL(const wxString& url)
{
    CSystemLogBridge::log(__func__, __LINE__, L"MacOpenURL: %s", static_cast<const char*>(url.utf8_str()));
}

// A window showing the notice page (each License command opens a new one).
// The page loads on a worker thread; until it arrives the window is empty,
// and when it fails it says "License load failure." (also in the system log).
#pragma once

#include <wx/frame.h>

#include "CNoticePageLoader.h"

class wxHtmlWindow;
class IAgentShell;

class CNoticeWindow : public wxFrame {
public:
    // url and options: CNoticePageLoader::PageUrl() and PageOptions().
    CNoticeWindow(IAgentShell& shell, const std::string& url, const CPageFetcher::Options& options);

private:
    void OnPage(bool ok, const std::string& page);

    wxHtmlWindow* html_;
    // A member, so that closing the window stops the load and drops its result.
    CNoticePageLoader loader_;
};

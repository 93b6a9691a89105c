/*
 * Connects the toolkit's events to the agent's session and gives the session its shell: timers,
 * dialogs, icon and work on the main thread. Timer events come in by id and go on to the session,
 * while the icon's menu commands are handled here. Closing the window leads to closeFrame, which
 * takes everything down in a fixed order and does not return.
 */
#include "MyFrame.h"

#include <unistd.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>

#include <cstdio>

#include "CBundleVersion.h"
#include "CNoticeWindow.h"
#include "CTaskBarIcon.h"

MyFrame::MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size), updater_(delegate_, ProjectVersion()), session_(*this)
{
    for (int i = 0; i < kTimerCount; ++i) timers_[i] = new CShellTimer(this, kFirstTimerId + i);
    // The last id of the range is included, hence the -1: ids 1200 to 1204 for five timers.
    Bind(wxEVT_TIMER, &MyFrame::OnTimer, this, kFirstTimerId, kFirstTimerId + kTimerCount - 1);
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    icon_ = new CTaskBarIcon(*this);
    icon_->Bind(wxEVT_MENU, &MyFrame::OnAbout, this, CTaskBarIcon::kAbout);
    icon_->Bind(wxEVT_MENU, &MyFrame::OnUpdate, this, CTaskBarIcon::kUpdate);
    icon_->Bind(wxEVT_MENU, &MyFrame::OnLicense, this, CTaskBarIcon::kLicense);
    updater_.SetAutomaticChecks(false);
    updater_.SetAutomaticDownloads(false);
}

MyFrame::~MyFrame()
{
    DeleteIconAndTimers();
}

void MyFrame::DeleteIconAndTimers()
{
    // Taken by reference so that the array slot itself becomes null; a second call, from the
    // destructor, then finds nothing to delete.
    for (CShellTimer*& t : timers_) {
        delete t;
        t = nullptr;
    }
    if (icon_ != nullptr) {
        icon_->RemoveIcon();
        delete icon_;
        icon_ = nullptr;
    }
}

void MyFrame::closeFrame()
{
    // The session uses this frame as its shell, so it closes while the timers and the icon still
    // exist.
    session_.Close();
    updater_.Wait(true);
    DeleteIconAndTimers();
    Destroy();
    // _exit does not flush the stdio buffers, so pending output would be lost without these two
    // calls.
    fflush(stdout);
    fflush(stderr);
    _exit(0);
}

CShellTimer* MyFrame::Timer(int id)
{
    // Id 1204 gives index 4, the last timer; 1199 or 1205 falls outside and gives null, which
    // StartTimer and StopTimer ignore.
    const int i = id - kFirstTimerId;
    return i >= 0 && i < kTimerCount ? timers_[i] : nullptr;
}

void MyFrame::RunOnMain(std::function<void()> work)
{
    // CallAfter only queues the work: it may be called from another thread, and the work runs
    // later in the main event loop.
    CallAfter(std::move(work));
}

void MyFrame::StartTimer(int id, int32_t periodMs, bool oneShot)
{
    if (CShellTimer* t = Timer(id)) t->Start(periodMs, oneShot ? wxTIMER_ONE_SHOT : wxTIMER_CONTINUOUS);
}

void MyFrame::StopTimer(int id)
{
    if (CShellTimer* t = Timer(id)) t->Stop();
}

bool MyFrame::AskYesNo(const wchar_t* message, const wchar_t* caption)
{
    return wxMessageBox(message, caption, wxYES_NO | wxICON_INFORMATION) == wxYES;
}

void MyFrame::ShowMessage(const wchar_t* message, const wchar_t* caption)
{
    wxMessageBox(message, caption, wxOK | wxICON_INFORMATION);
}

void MyFrame::OpenNoticeWindow()
{
    (new CNoticeWindow(*this, CNoticePageLoader::PageUrl(), CNoticePageLoader::PageOptions()))->Show();
}

bool MyFrame::IsIconInstalled() const
{
    return icon_ != nullptr && icon_->IsIconInstalled();
}

// Both report on the output, which is how a watcher sees the icon's state.
void MyFrame::InstallIcon()
{
    const bool ok = icon_ != nullptr && icon_->Install();
    printf("ondriva: icon %s\n", ok ? "installed" : "not installed (the toolkit refused)");
    fflush(stdout);
}

void MyFrame::RemoveIcon()
{
    if (icon_ != nullptr) icon_->RemoveIcon();
    printf("ondriva: icon removed\n");
    fflush(stdout);
}

// CAgentTicks prints the tick's "TimerEvent" line.
void MyFrame::OnTimer(wxTimerEvent& event)
{
    session_.OnTimer(event.GetId());
}

void MyFrame::OnClose(wxCloseEvent&)
{
    printf("MyFrame::OnClose\n");
    closeFrame();
}

void MyFrame::OnAbout(wxCommandEvent&)
{
    const wxString caption = wxGetTranslation("Ondriva");
    ShowMessage(getBundleVersion(), caption.wc_str());
}

void MyFrame::OnUpdate(wxCommandEvent&)
{
    (void)updater_.CheckByUser();
}

void MyFrame::OnLicense(wxCommandEvent&)
{
    OpenNoticeWindow();
}

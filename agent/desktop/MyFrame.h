// The agent's hidden main frame: the shell the agent's session runs in. It
// owns the five timers (their ticks go to the session), the status-bar icon
// and the user's own update check; closing it ends the agent.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <array>

#include "AMAgentSession.h"
#include "CAppcastUpdater.h"
#include "IAgentShell.h"
#include "UpdaterDelegate.h"
#include "shell/CShellTimer.h"

class CTaskBarIcon;

class MyFrame : public wxFrame, public IAgentShell {
public:
    static constexpr int kFirstTimerId = 1200;
    static constexpr int kTimerCount = 5;

    MyFrame(const wxString& title, const wxPoint& pos, const wxSize& size);
    ~MyFrame() override;

    AMAgentSession& Session() { return session_; }
    CTaskBarIcon& TaskBarIcon() { return *icon_; }

    // The session closed, icon and timers deleted, the frame destroyed, then
    // the process ends with status 0 (the toolkit's exit steps do not run:
    // the agent's other threads may still be ending).
    [[noreturn]] void closeFrame();

    void RunOnMain(std::function<void()> work) override;
    void StartTimer(int id, int32_t periodMs, bool oneShot) override;
    void StopTimer(int id) override;
    bool AskYesNo(const wchar_t* message, const wchar_t* caption) override;
    void ShowMessage(const wchar_t* message, const wchar_t* caption) override;
    void OpenNoticeWindow() override;
    bool IsIconInstalled() const override;
    void InstallIcon() override;
    void RemoveIcon() override;

private:
    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnUpdate(wxCommandEvent& event);
    void OnLicense(wxCommandEvent& event);
    CShellTimer* Timer(int id);
    void DeleteIconAndTimers();

    std::array<CShellTimer*, kTimerCount> timers_{};
    CTaskBarIcon* icon_ = nullptr;
    UpdaterDelegate delegate_;
    CAppcastUpdater updater_;  // the user's checks (the session runs the background ones)
    AMAgentSession session_;
};

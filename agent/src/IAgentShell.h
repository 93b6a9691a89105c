// What the agent's logic asks of the program shell around it. The GUI program
// (status-bar icon, dialogs) and the headless one (no dialogs) both implement
// it.
//
// Running work on the main thread (IMainThread) and the status-bar icon
// (ITaskBarIconShell) come from the notice layer's interfaces; the headless
// program keeps the icon as a flag. Every call except RunOnMain is made on
// the main thread.
#pragma once

#include <cstdint>

#include "IMainThread.h"
#include "ITaskBarIconShell.h"

class IAgentShell : public IMainThread, public ITaskBarIconShell {
public:
    ~IAgentShell() override = default;

    // (Re)starts the timer id with a period of periodMs (1 to INT32_MAX);
    // its ticks come back as CAgentTicks::OnTimer(id) on the main thread.
    // A periodic timer repeats, a one-shot one fires once.
    virtual void StartTimer(int id, int32_t periodMs, bool oneShot) = 0;
    virtual void StopTimer(int id) = 0;

    // A modal question with Yes and No; true on Yes.
    virtual bool AskYesNo(const wchar_t* message, const wchar_t* caption) = 0;
    // A modal message with OK.
    virtual void ShowMessage(const wchar_t* message, const wchar_t* caption) = 0;
    // Opens a new notice-page window (each call a new one); it loads the page
    // through CNoticePageLoader.
    virtual void OpenNoticeWindow() = 0;
};

// The agent's status-bar icon and its menu. The frame handles About, License
// and Update; Exit is the icon's own: after a Yes it tells the streaming
// helper to quit and stops the WebRTC service, while the agent and its icon
// stay. The icon is shown only through the icon notices.
#pragma once

#include <wx/menu.h>
#include <wx/taskbar.h>

class IAgentShell;

class CTaskBarIcon : public wxTaskBarIcon {
public:
    enum MenuId { kAbout = 10001, kLicense = 10002, kUpdate = 10003, kExit = 10004 };

    explicit CTaskBarIcon(IAgentShell& shell);

    // Shows the built-in image with an empty tooltip.
    bool Install();

protected:
    wxMenu* CreatePopupMenu() override;

private:
    void OnMenuExit(wxCommandEvent& event);

    IAgentShell& shell_;
    wxMenu* menu_ = nullptr;  // the last menu built; the toolkit owns it
};

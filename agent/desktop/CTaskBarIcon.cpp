/*
 * Puts the built-in image in the status bar, builds its menu on request and runs the Exit command,
 * which asks through the shell first.
 */
#include "CTaskBarIcon.h"

#include <wx/icon.h>
#include <wx/translation.h>

#include "AMNotificationBack.h"
#include "IAgentShell.h"
#include "IWebRtcService.h"
#include "OndrivaIcon.xpm.h"

CTaskBarIcon::CTaskBarIcon(IAgentShell& shell) : wxTaskBarIcon(wxTBI_CUSTOM_STATUSITEM), shell_(shell)
{
    Bind(wxEVT_MENU, &CTaskBarIcon::OnMenuExit, this, kExit);
}

bool CTaskBarIcon::Install()
{
    return SetIcon(wxIcon(kOndrivaIconXpm), wxEmptyString);
}

wxMenu* CTaskBarIcon::CreatePopupMenu()
{
    // wxWidgets deletes the returned menu after showing it, so each popup needs a new one.
    menu_ = new wxMenu;
    menu_->Append(kAbout, "&About...", wxEmptyString);
    menu_->Append(kLicense, "&License...", wxEmptyString);
    menu_->Append(kUpdate, "&Update...", wxEmptyString);
    menu_->Append(kExit, "E&xit", wxEmptyString);
    return menu_;
}

void CTaskBarIcon::OnMenuExit(wxCommandEvent&)
{
    const wxString caption = wxGetTranslation("Ondriva");
    // Without a Yes, neither the helper nor the WebRTC service is told anything.
    if (!shell_.AskYesNo(L"종료하시면 Vemlo 라이브 방송을 시청할 수 없습니다.\n그래도 종료하시겠습니까?",
                         caption.wc_str()))
        return;
    AMNotificationBack::sharedInstance().postQuitNotification();
    IWebRtcService::Installed().Stop();
}

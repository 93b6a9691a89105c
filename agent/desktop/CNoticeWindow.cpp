#include "CNoticeWindow.h"

#include <wx/html/htmlcell.h>
#include <wx/html/htmlwin.h>

#include <algorithm>

CNoticeWindow::CNoticeWindow(IAgentShell& shell, const std::string& url, const CPageFetcher::Options& options)
    : wxFrame(nullptr, wxID_ANY, "Ondriva", wxDefaultPosition, wxSize(600, 480)),
      html_(new wxHtmlWindow(this)),
      loader_(shell)
{
    (void)loader_.Start(url, options, [this](bool ok, const std::string& page) { OnPage(ok, page); });
}

void CNoticeWindow::OnPage(bool ok, const std::string& page)
{
    if (!ok) {
        // The loader has logged it; the user sees why the window is empty.
        html_->SetPage("<p>License load failure.</p>");
        return;
    }
    html_->SetPage(wxString::FromUTF8(page.data(), page.size()));
    // The window takes the size the page needs, within the screen.
    const wxHtmlContainerCell* cell = html_->GetInternalRepresentation();
    if (cell != nullptr && cell->GetWidth() > 0 && cell->GetHeight() > 0)
        SetClientSize(wxSize(std::min(cell->GetWidth(), 1000), std::min(cell->GetHeight(), 800)));
    Centre();
}

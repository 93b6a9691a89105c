/*
 * Renders the page in one straight pass through a bounded writer, with no check for a full buffer
 * between steps: the writer ignores pieces once it has stopped, and Finish closes whatever is
 * open.
 */
#include "CMonitorPage.h"

#include "CChildStatusSection.h"
#include "CMonitorPageWriter.h"
#include "CNetworkStatusSection.h"
#include "StreamMonitorMarkup.h"

int CMonitorPage::Render(const Input& in, char* out, size_t capacity)
{
    CMonitorPageWriter w(out, capacity);
    w.PutText(StreamMonitor::monHead, in.styleSheetUrl);
    w.Put("<br>");
    struct tm t = {};
    const time_t updated = in.updated;
    // Without a breakdown the zeroed fields print as 1900/01/00 00:00:00.
    if (in.breakDown == nullptr || in.breakDown(&updated, &t) == nullptr) t = {};
    w.PutFormat("Last update at %04ld/%02d/%02d %02d:%02d:%02d", static_cast<long>(t.tm_year) + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    w.Put("<br>");
    w.Put("<hr>");
    w.Put("<h3>Network Status</h3>");
    CNetworkStatusSection::Write(w, in.networkStatus, in.prgmid);
    w.Put("<br>");
    w.Put("<br>");
    w.Put("<hr>");
    w.Put("<h3>Child Status</h3>");
    CChildStatusSection::Write(w, in.childStatus);
    return w.Finish();
}

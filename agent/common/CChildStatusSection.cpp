/*
 * Renders child-status text as HTML, one table per line of text. Write splits a line at ';' into
 * entries and an entry at '&' into fields; ReadField stores each known field, and WriteTable draws
 * the line once all its entries are read. The child name is copied out of the text, so the rows do
 * not depend on the views.
 */
#include "CChildStatusSection.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "CChildStatus.h"
#include "CMonitorPageWriter.h"
#include "CStatusTextReader.h"
#include "StreamMonitorMarkup.h"

using namespace StreamMonitor;
using R = CStatusTextReader;

namespace {

// prgmid belongs to the whole line, not to one entry, so a later one replaces an earlier one. An
// unknown field is ignored, and a missing number stays 0.
void ReadField(std::wstring_view field, CChildStatus& c, uint32_t& prgmid)
{
    std::wstring_view v;
    if (R::Value(field, std::wstring_view(L"prgmid="), v)) prgmid = static_cast<uint32_t>(R::Integer(v));
    else if (R::Value(field, std::wstring_view(L"child="), v)) c.child.assign(v);
    else if (R::Value(field, std::wstring_view(L"stream="), v)) c.streams = R::Int32(v);
    else if (R::Value(field, std::wstring_view(L"curbw="), v)) c.currentBw = R::Int32(v);
    else if (R::Value(field, std::wstring_view(L"totalsent="), v)) c.totalSent = R::Int32(v);
}

void WriteTable(CMonitorPageWriter& w, const std::vector<CChildStatus>& children, uint32_t prgmid)
{
    w.Put("<br>");
    w.PutFormat("prgmid=%u", prgmid);
    w.Put("<br>");
    w.BeginTable();
    w.BeginRow(monTitleBegin);
    for (const char* title : {"child", "streams", "current bw[kbps]", "total sent[MB]"})
        w.PutText(monTitleString, std::string_view(title));
    w.EndRow();
    for (const CChildStatus& c : children) {
        if (w.Stopped()) return;
        w.BeginRow(monCellBegin);
        w.PutText(monCellString, std::wstring_view(c.child));
        w.PutFormat(monCellNumber, c.streams);
        w.PutFormat(monCellNumber, c.currentBw);
        w.PutFormat(monCellNumber, c.totalSent);
        w.EndRow();
    }
    w.EndTable();
}

}  // namespace

void CChildStatusSection::Write(CMonitorPageWriter& w, std::wstring_view text)
{
    std::wstring_view line, entry, field;
    size_t lines = 0;
    while (!w.Stopped() && R::Next(text, std::wstring_view(L"\r\n"), line)) {
        // Compared only once a further line is found, so text of exactly kMaxLines lines is not
        // marked as cut.
        if (lines++ == kMaxLines) {
            w.MarkCut();
            return;
        }
        uint32_t prgmid = 0;
        std::vector<CChildStatus> children;
        while (R::Next(line, std::wstring_view(L";"), entry)) {
            // Entries get the same test, but the break still draws the ones already read.
            if (children.size() == kMaxEntriesPerLine) {
                w.MarkCut();
                break;
            }
            CChildStatus& c = children.emplace_back();
            while (R::Next(entry, std::wstring_view(L"&"), field)) ReadField(field, c, prgmid);
        }
        WriteTable(w, children, prgmid);
    }
}

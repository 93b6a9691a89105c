/*
 * Turns the network-status text into tables, one line at a time. Write splits off a line, ReadLine
 * breaks it into entries at semicolons and into fields at ampersands, BuildRows groups the entries
 * by parent name, and WriteTable prints the rows, the totals and the line-wide values. Caps on
 * lines, entries and rows bound the work; going past one marks the page as cut, and what was read
 * before it is still used.
 */
#include "CNetworkStatusSection.h"

#include <cstdint>
#include <map>
#include <vector>

#include "CMonitorPageWriter.h"
#include "CNetworkStatus.h"
#include "CStatusTextReader.h"
#include "MonitorRow.h"
#include "StreamMonitorMarkup.h"
#include "StringComparerForMap.h"

using namespace StreamMonitor;
using R = CStatusTextReader;

namespace {

// The values that belong to a whole line; the last occurrence counts.
struct LineValues {
    uint32_t prgmid = 0;
    int32_t bwDown = 0;
    int32_t bwUp = 0;
    int32_t dcVideo = 0;
    int32_t dcAudio = 0;
    float queueTime = 0;
};

// Line-wide values go to line, the others to the entry. The line-wide ones may therefore stand in
// any entry, and a repeated field replaces the earlier value.
void ReadField(std::wstring_view field, CNetworkStatus& e, LineValues& line)
{
    std::wstring_view v;
    if (R::Value(field, std::wstring_view(L"prgmid="), v)) line.prgmid = static_cast<uint32_t>(R::Integer(v));
    else if (R::Value(field, std::wstring_view(L"bw_down="), v)) line.bwDown = R::Int32(v);
    else if (R::Value(field, std::wstring_view(L"bw_up="), v)) line.bwUp = R::Int32(v);
    else if (R::Value(field, std::wstring_view(L"dc_v="), v)) line.dcVideo = R::Int32(v);
    else if (R::Value(field, std::wstring_view(L"dc_a="), v)) line.dcAudio = R::Int32(v);
    else if (R::Value(field, std::wstring_view(L"qt="), v)) line.queueTime = R::Fraction(v);
    else if (R::Value(field, std::wstring_view(L"idx="), v)) e.index = R::Int32(v);
    else if (R::Value(field, std::wstring_view(L"parent="), v)) e.parent.assign(v);
    else if (R::Value(field, std::wstring_view(L"reqbw="), v)) e.requestedBw = R::Int32(v);
    else if (R::Value(field, std::wstring_view(L"realbw="), v)) e.receivedBw = R::Int32(v);
    else if (R::Value(field, std::wstring_view(L"queue="), v)) e.queue.assign(v);
    else if (R::Value(field, std::wstring_view(L"lastseq="), v)) e.lastSeq.assign(v);
}

bool ReadLine(std::wstring_view text, std::vector<CNetworkStatus>& entries, LineValues& line)
{
    std::wstring_view entry, field;
    while (R::Next(text, std::wstring_view(L";"), entry)) {
        // False means more entries followed a full list. The entries already read stay usable, but
        // fields in the rest, line-wide ones included, are not seen.
        if (entries.size() == kMaxEntriesPerLine) return false;
        CNetworkStatus& e = entries.emplace_back();
        while (R::Next(entry, std::wstring_view(L"&"), field)) ReadField(field, e, line);
    }
    return true;
}

using Rows = std::map<const wchar_t*, MonitorRow, StringComparerForMap>;

// One row per parent name, first come first placed; a later entry of the same
// name and column overwrites. Keys point into entries, which outlive rows.
bool BuildRows(const std::vector<CNetworkStatus>& entries, Rows& rows)
{
    const int n = static_cast<int>(entries.size());
    bool complete = true;
    for (const CNetworkStatus& e : entries) {
        auto it = rows.find(e.parent.c_str());
        if (it == rows.end()) {
            // Only a new name is refused at the cap; the loop goes on, since later entries may
            // belong to rows that exist.
            if (rows.size() == kMaxRowsPerLine) {
                complete = false;
                continue;
            }
            it = rows.emplace(e.parent.c_str(), MonitorRow()).first;
            it->second.name = e.parent;
            it->second.Init(n);
        }
        // With 3 entries, idx=2 fills the last column and idx=3 or idx=-1 fills none, though the
        // parent still gets its row. Without this test the index could run outside the row.
        if (e.index >= 0 && e.index < n) {
            it->second.received[static_cast<size_t>(e.index)] = e.receivedBw;
            it->second.requested[static_cast<size_t>(e.index)] = e.requestedBw;
        }
    }
    return complete;
}

void WriteTextRow(CMonitorPageWriter& w, const char* title, const std::vector<CNetworkStatus>& entries,
                  std::wstring CNetworkStatus::*text)
{
    w.BeginRow(monCellBegin);
    w.PutText(monCellString, std::string_view(title));
    for (size_t i = 1; i < entries.size() && !w.Stopped(); ++i) w.PutText(monCellString, std::wstring_view(entries[i].*text));
    w.Put(monCellBlank);
    w.EndRow();
}

void WriteTable(CMonitorPageWriter& w, const std::vector<CNetworkStatus>& entries, const Rows& rows, const LineValues& line)
{
    w.Put("<br>");
    w.PutFormat("prgmid=%u", line.prgmid);
    w.Put("<br>");
    w.BeginTable();

    w.BeginRow(monTitleBegin);
    w.PutText(monTitleString, std::string_view("Parent"));
    for (const CNetworkStatus& e : entries) {
        // Columns count from 0 but are titled from 1, so idx=0 shows 1. Adding as unsigned avoids
        // signed overflow at the largest int32 value.
        if (e.index >= 0) w.PutFormat(monTitleNumber, static_cast<int32_t>(static_cast<uint32_t>(e.index) + 1));
    }
    w.PutText(monTitleString, std::string_view("Total"));
    w.EndRow();

    // Unsigned, so that sums of large reported values wrap around instead of overflowing a signed
    // int, which is undefined.
    uint32_t totalReceived = 0, totalRequested = 0;
    for (const auto& [key, row] : rows) {
        if (w.Stopped()) return;
        w.BeginRow(monCellBegin);
        w.PutText(monCellString, std::wstring_view(row.name));
        for (size_t i = 0; i < row.requested.size(); ++i) {
            // Only a requested bandwidth above 0 gets numbers: received 40 with requested 0 prints
            // a blank cell.
            if (row.requested[i] > 0) w.PutFormat(monCellBW, row.received[i], row.requested[i]);
            else w.Put(monCellBlank);
        }
        const int32_t received = MonitorRow::Sum(row.received);
        const int32_t requested = MonitorRow::Sum(row.requested);
        w.PutFormat(monCellBW, received, requested);
        w.EndRow();
        totalReceived += static_cast<uint32_t>(received);
        totalRequested += static_cast<uint32_t>(requested);
    }

    w.BeginRow(monCellBegin);
    w.Put(monCellBlank);
    for (size_t i = 1; i < entries.size(); ++i) w.Put(monCellBlank);
    w.PutFormat(monCellBW, static_cast<int32_t>(totalReceived), static_cast<int32_t>(totalRequested));
    w.EndRow();

    WriteTextRow(w, "pending queue", entries, &CNetworkStatus::queue);
    WriteTextRow(w, "latest sequence", entries, &CNetworkStatus::lastSeq);
    w.EndTable();

    w.PutFormat(monPeerBW, line.bwDown, line.bwUp);
    w.Put("<br>");
    w.PutFormat(monPeerDC, line.dcVideo, line.dcAudio);
    w.Put("<br>");
    w.PutFormat(monQueueTime, static_cast<double>(line.queueTime));
    w.Put("<br>");
}

}  // namespace

void CNetworkStatusSection::Write(CMonitorPageWriter& w, std::wstring_view text, unsigned int prgmid)
{
    std::wstring_view lineText;
    size_t lines = 0;
    while (!w.Stopped() && R::Next(text, std::wstring_view(L"\r\n"), lineText)) {
        // The count is tested before it is raised, so kMaxLines lines pass and the next one marks
        // the cut. Lines of other programs count as well.
        if (lines++ == kMaxLines) {
            w.MarkCut();
            return;
        }
        // Declared before rows, whose keys point into it, and not changed after BuildRows: a
        // reallocation could leave those keys dangling.
        std::vector<CNetworkStatus> entries;
        LineValues line;
        if (!ReadLine(lineText, entries, line)) w.MarkCut();
        // Tested only after the line is read, because prgmid can come in any of its entries.
        if (prgmid != 0 && line.prgmid != prgmid) continue;
        Rows rows;
        if (!BuildRows(entries, rows)) w.MarkCut();
        WriteTable(w, entries, rows, line);
    }
}

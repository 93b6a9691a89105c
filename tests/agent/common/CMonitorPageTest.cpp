/*
 * Renders monitor pages from status texts and compares them with HTML built by small helpers that
 * mirror the page's parts: head, network tables, child tables and tail. Most tests go through
 * Render, which supplies a large buffer and a fixed clock conversion, and compare complete
 * strings. The capacity tests call CMonitorPage::Render directly, because there the buffer size is
 * the subject. A page that had to leave something out must end with the cut notice and the tail,
 * with its tables and rows still balanced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CMonitorPage.h"
#include "CMonitorPageWriter.h"
#include "StreamMonitorMarkup.h"
#include "support/MonitorStatusText.h"

namespace {

const char* const kStyle = "http://127.0.0.1:1/ondriva/css/list.css";
const std::string kTableStart =
    "<table border='0' cellpadding='0' cellspacing='1' class='tborder' style='padding:5px;'>";
const std::string kTail = "</body></html>";
// The notice stands directly before the tail when status was left out, so finding it tells a
// shortened page from a complete one.
const std::string kCut = "<p>Cut short: the status holds more than this page shows.</p>";

// The style sheet link comes before the html tag, and the expected text has to keep that order.
// The style is inserted as given, so a caller testing escaping passes it already escaped.
std::string Head(const std::string& style, const std::string& when)
{
    return "<link rel='stylesheet' type='text/css' href='" + style +
           "'><html><head><meta http-equiv='refresh' content='1'></head><body class='body'>"
           "<br>Last update at " +
           when + "<br><hr><h3>Network Status</h3>";
}

// The default time is the epoch in UTC, which matches Render's default of updated = 0 with
// gmtime_r.
std::string Page(const std::string& network, const std::string& children,
                 const std::string& when = "1970/01/01 00:00:00")
{
    return Head(kStyle, when) + network + "<br><br><hr><h3>Child Status</h3>" + children + kTail;
}

// Builds a heading row; the cells are inserted without escaping, so expected text must already be
// in its final form.
std::string Title(const std::vector<std::string>& cells)
{
    std::string s = "<tr align='center'>";
    for (const auto& c : cells) s += "<td class='thead'>" + c + "</td>";
    return s + "</tr>";
}

// Cells are written as given: "" is a blank cell.
std::string Row(const std::vector<std::string>& cells)
{
    std::string s = "<tr class='alt2' align='center'>";
    for (const auto& c : cells) s += "<td>" + c + "</td>";
    return s + "</tr>";
}

// The default footer is what a status line without bandwidth, discontinuity or queue time values
// gives. Rows are passed complete, headings included, because the headings depend on the entries.
std::string NetTable(unsigned prgmid, const std::string& rows, const std::string& footer =
                          "Bandwidth: Down= 0 kbps, Up= 0 kbps<br>Discontinuity count: Video=0, Audio=0<br>"
                          "Queuing time: 0.000000[sec]<br>")
{
    return "<br>prgmid=" + std::to_string(prgmid) + "<br>" + kTableStart + rows + "</table>" + footer;
}

// Unlike a network table, a child table has fixed headings, so callers pass only the data rows.
std::string ChildTable(unsigned prgmid, const std::string& rows)
{
    return "<br>prgmid=" + std::to_string(prgmid) + "<br>" + kTableStart +
           Title({"child", "streams", "current bw[kbps]", "total sent[MB]"}) + rows + "</table>";
}

// Renders into a 1 MiB buffer. A prgmid of 0 applies no filter, and gmtime_r keeps the time
// independent of the machine's zone.
std::string Render(const std::wstring& network, const std::wstring& children, unsigned prgmid = 0,
                   time_t updated = 0, const char* style = kStyle)
{
    CMonitorPage::Input in;
    in.networkStatus = network;
    in.childStatus = children;
    in.updated = updated;
    in.styleSheetUrl = style;
    in.prgmid = prgmid;
    in.breakDown = gmtime_r;
    std::vector<char> out(1 << 20);
    const int n = CMonitorPage::Render(in, out.data(), out.size());
    EXPECT_GE(n, 0);
    // Equal lengths prove that the text is terminated at n and holds no earlier null character.
    EXPECT_EQ(std::strlen(out.data()), static_cast<size_t>(n));
    // A failed EXPECT does not stop the function, so a result of -1 is raised to 0 here rather
    // than turned into a huge length.
    return std::string(out.data(), static_cast<size_t>(std::max(n, 0)));
}

struct PageCase {
    const char* name;
    std::wstring network;
    std::wstring children;
    unsigned prgmid;
    std::string expected;
};

// In these tables a parent's row has a name, one cell per entry of the line, and a total, while
// the sum, queue and sequence rows have one cell less. The heading shows idx + 1 for an entry and
// leaves out negative indexes, so its width can differ from that of the rows. Rows come out
// ordered by parent name, not by first appearance: B precedes A in one input and follows it on the
// page.
TEST(CMonitorPageTest, WholePages)
{
    // Two entries give two value cells per parent. P has idx -1, so it gets a row but no heading
    // and no value, and its total is 0/0. Q has idx 0 and shows 480/500 in the first cell, which
    // is also the sum of the table.
    const std::string workedExample = NetTable(
        0, Title({"Parent", "1", "Total"}) + Row({"P", "", "", "0/0"}) + Row({"Q", "480/500", "", "480/500"}) +
               Row({"", "", "480/500"}) + Row({"pending queue", "3", ""}) + Row({"latest sequence", "1200", ""}));
    // A requested value of 0 or less blanks the cell but still enters the total: 100 + 7 + 9 = 116
    // and 0 - 5 + 10 = 5 give 116/5. An overwritten cell drops out: B's 1/1 becomes 8/10, and with
    // 5/5 the total is 13/15. An index must be below the number of entries, so idx 2 of two
    // entries fills nothing. 4294967298 is 2^32 + 2 and becomes program 2, and twice 2147483647
    // wraps to -2. Fields behind "&&" are not read, hence 0/0 for A.
    const PageCase cases[] = {
        {"nothing stored", L"", L"", 0, Page("", "")},
        {"worked example", L"idx=-1&parent=P;idx=0&parent=Q&reqbw=500&realbw=480&queue=3&lastseq=1200", L"", 0,
         Page(workedExample, "")},
        {"blank cells for requested 0 or less",
         L"idx=0&parent=A&reqbw=0&realbw=100;idx=1&parent=A&reqbw=-5&realbw=7;idx=2&parent=A&reqbw=10&realbw=9", L"",
         0,
         Page(NetTable(0, Title({"Parent", "1", "2", "3", "Total"}) + Row({"A", "", "", "9/10", "116/5"}) +
                              Row({"", "", "", "116/5"}) + Row({"pending queue", "", "", ""}) +
                              Row({"latest sequence", "", "", ""})),
              "")},
        {"indexes out of range fill nothing",
         L"idx=2&parent=A&reqbw=10&realbw=10;idx=-3&parent=A&reqbw=10&realbw=10", L"", 0,
         Page(NetTable(0, Title({"Parent", "3", "Total"}) + Row({"A", "", "", "0/0"}) + Row({"", "", "0/0"}) +
                              Row({"pending queue", "", ""}) + Row({"latest sequence", "", ""})),
              "")},
        {"two entries share a row, a later one overwrites",
         L"idx=0&parent=B&reqbw=1&realbw=1;idx=1&parent=A&reqbw=20&realbw=15;idx=0&parent=B&reqbw=10&realbw=8;"
         L"idx=1&parent=B&reqbw=5&realbw=5",
         L"", 0,
         Page(NetTable(0, Title({"Parent", "1", "2", "1", "2", "Total"}) +
                              Row({"A", "", "15/20", "", "", "15/20"}) + Row({"B", "8/10", "5/5", "", "", "13/15"}) +
                              Row({"", "", "", "", "28/35"}) + Row({"pending queue", "", "", "", ""}) +
                              Row({"latest sequence", "", "", "", ""})),
              "")},
        {"';;' ends the entries, '&&' the fields, a blank line the text",
         L"idx=0&parent=A&&reqbw=10&realbw=8;;idx=1&parent=B&reqbw=5&realbw=5\r\n\r\nidx=0&parent=C", L"", 0,
         Page(NetTable(0, Title({"Parent", "1", "Total"}) + Row({"A", "", "0/0"}) + Row({"", "0/0"}) +
                              Row({"pending queue", ""}) + Row({"latest sequence", ""})),
              "")},
        {"prgmid filter: other program and no program print nothing, children always",
         L"prgmid=7&idx=0&parent=A&reqbw=1&realbw=1\r\nidx=0&parent=B&reqbw=2&realbw=2&prgmid=8\r\n"
         L"idx=0&parent=C&reqbw=3&realbw=3",
         L"prgmid=9;child=x&stream=1&curbw=2&totalsent=3\r\nchild=y", 8,
         Page(NetTable(8, Title({"Parent", "1", "Total"}) + Row({"B", "2/2", "2/2"}) + Row({"", "2/2"}) +
                              Row({"pending queue", ""}) + Row({"latest sequence", ""})),
              ChildTable(9, Row({"", "0", "0", "0"}) + Row({"x", "1", "2", "3"})) +
                  ChildTable(0, Row({"y", "0", "0", "0"})))},
        {"line values: last occurrence counts, program id in 32 bits",
         L"prgmid=1&bw_down=100&bw_up=50;dc_v=3&dc_a=4&qt=1.5&bw_down=200&prgmid=4294967298", L"prgmid=-1;;child=z",
         0,
         Page(NetTable(2,
                       Title({"Parent", "1", "1", "Total"}) + Row({"", "", "", "0/0"}) + Row({"", "", "0/0"}) +
                           Row({"pending queue", "", ""}) + Row({"latest sequence", "", ""}),
                       "Bandwidth: Down= 200 kbps, Up= 50 kbps<br>Discontinuity count: Video=3, Audio=4<br>"
                       "Queuing time: 1.500000[sec]<br>"),
              ChildTable(4294967295u, Row({"", "0", "0", "0"})))},
        {"sums wrap in 32 bits",
         L"idx=0&parent=A&reqbw=1&realbw=2147483647;idx=1&parent=A&reqbw=1&realbw=2147483647", L"", 0,
         Page(NetTable(0, Title({"Parent", "1", "2", "Total"}) +
                              Row({"A", "2147483647/1", "2147483647/1", "-2/2"}) + Row({"", "", "-2/2"}) +
                              Row({"pending queue", "", ""}) + Row({"latest sequence", "", ""})),
              "")},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Render(c.network, c.children, c.prgmid), c.expected);
    }
}

TEST(CMonitorPageTest, UpdateTimeGoesThroughTheGivenZone)
{
    // 1700000000 seconds after the epoch is 22:13:20 UTC on 14 November 2023; gmtime_r makes that
    // the expected text on a machine in whatever zone.
    EXPECT_EQ(Render(L"", L"", 0, 1700000000), Page("", "", "2023/11/14 22:13:20"));
}

// Status text and the style sheet address both end up inside markup, the address within a
// single-quoted attribute, so quotes matter as much as angle brackets. Parent, queue, sequence,
// child name and address each carry such characters.
TEST(CMonitorPageTest, MarkupInEveryTextComesOutEscaped)
{
    const std::string page =
        Render(L"idx=0&parent=<b>P'\"</b>&reqbw=1&realbw=1;idx=1&parent=>\"&queue=<i>q</i>&lastseq=<s>x</s>",
               L"child=<script>alert('c')</script>&stream=1", 0, 0, "x'><script>");
    const std::string expected =
        Head("x&#39;&gt;&lt;script&gt;", "1970/01/01 00:00:00") +
        NetTable(0, Title({"Parent", "1", "2", "Total"}) +
                        Row({"&lt;b&gt;P&#39;&quot;&lt;/b&gt;", "1/1", "", "1/1"}) + Row({"&gt;&quot;", "", "", "0/0"}) +
                        Row({"", "", "1/1"}) + Row({"pending queue", "&lt;i&gt;q&lt;/i&gt;", ""}) +
                        Row({"latest sequence", "&lt;s&gt;x&lt;/s&gt;", ""})) +
        "<br><br><hr><h3>Child Status</h3>" +
        ChildTable(0, Row({"&lt;script&gt;alert(&#39;c&#39;)&lt;/script&gt;", "1", "0", "0"})) + kTail;
    EXPECT_EQ(page, expected);
    // Checked apart from the full comparison, so a mistake copied into the expected text would
    // still be noticed.
    EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST(CMonitorPageTest, NonAsciiNamesComeOutAsUtf8)
{
    // U+00E9 takes two bytes in UTF-8, c3 a9, and U+4E2D takes three, e4 b8 ad. The expected cell
    // spells the bytes out, so the source file's own encoding plays no part.
    const std::string page = Render(L"", L"child=\u00e9\u4e2d");
    EXPECT_NE(page.find("<td>\xc3\xa9\xe4\xb8\xad</td>"), std::string::npos);
}

// Counts occurrences, overlapping ones included, because the search moves on by one character.
// "<tr" does not match "</tr>", so opening and closing tags can be counted apart.
size_t Count(const std::string& s, const std::string& what)
{
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

void ExpectWellFormedCut(const std::string& page)
{
    // The sizes are unsigned: on a shorter page the subtraction below would wrap round. The
    // assertion leaves only this helper, and the calling test goes on.
    ASSERT_GE(page.size(), kCut.size() + kTail.size());
    EXPECT_EQ(page.substr(page.size() - kCut.size() - kTail.size()), kCut + kTail);
    EXPECT_EQ(Count(page, "<table"), Count(page, "</table>"));
    EXPECT_EQ(Count(page, "<tr"), Count(page, "</tr>"));
}


// Renders the same status at many capacities, from the smallest allowed up to the first that holds
// the whole page. Each result must be terminated within its capacity, leave the bytes behind it
// alone, and be either the full page or a well-formed beginning of it.
TEST(CMonitorPageTest, PagePastTheCapacityEndsWellFormedAndNeverPassesIt)
{
    std::wstring network, children;
    for (unsigned l = 0; l < 8; ++l) network += NetworkStatusLine(l + 1, 40, 8) + L"\r\n";
    for (unsigned l = 0; l < 8; ++l) children += ChildStatusLine(l, 40) + L"\r\n";
    const std::string full = Render(network, children);
    // The reference has to be complete; if it were cut itself, the comparisons below would prove
    // nothing.
    ASSERT_EQ(full.find(kCut), std::string::npos);

    const size_t guard = 64;
    // The largest capacity used is the full size less the tail plus MinCapacity, so at least the
    // 64 guard bytes always lie behind it.
    std::vector<char> buffer(full.size() + CMonitorPageWriter::MinCapacity() + guard);
    // The closing room is held back while the body is written, so the whole
    // page needs that much beyond its body.
    const size_t fits = full.size() - kTail.size() + CMonitorPageWriter::MinCapacity();
    std::vector<size_t> capacities;
    // Steps of 193 move the cut through different pieces of the page without rendering at every
    // size. The last two sizes are added by hand, as they sit on the border: one byte too few, and
    // just enough.
    for (size_t c = CMonitorPageWriter::MinCapacity(); c < fits - 1; c += 193) capacities.push_back(c);
    capacities.push_back(fits - 1);
    capacities.push_back(fits);
    for (size_t capacity : capacities) {
        SCOPED_TRACE(capacity);
        // Refilled for every capacity, otherwise bytes left by an earlier render could hide or
        // fake a write past the end.
        std::fill(buffer.begin(), buffer.end(), '\xAA');
        // The time and program number keep their defaults here, which must agree with the zeros
        // Render passed for the full page to compare equal.
        CMonitorPage::Input in;
        in.networkStatus = network;
        in.childStatus = children;
        in.styleSheetUrl = kStyle;
        in.breakDown = gmtime_r;
        const int n = CMonitorPage::Render(in, buffer.data(), capacity);
        ASSERT_GE(n, 0);
        // Strictly less, because the terminating null needs a byte too; it also makes the index in
        // the next check valid.
        ASSERT_LT(static_cast<size_t>(n), capacity);
        ASSERT_EQ(buffer[static_cast<size_t>(n)], '\0');
        ASSERT_TRUE(std::all_of(buffer.begin() + static_cast<long>(capacity), buffer.end(),
                                [](char c) { return c == '\xAA'; }));
        const std::string page(buffer.data(), static_cast<size_t>(n));
        if (capacity == fits) {
            EXPECT_EQ(page, full);
        } else {
            ExpectWellFormedCut(page);
            // What was written is the page's own beginning, cut at a piece.
            const std::string body = page.substr(0, page.size() - kCut.size() - kTail.size());
            // A cut inside a table adds closing tags that the full page may not have at that
            // point, so they are taken off before comparing: 5 + 8 = 13 characters for row and
            // table, 8 for the table alone. The longer ending is tried first because it also ends
            // with the shorter one. If the tags were the page's own, what remains is still a
            // beginning of it.
            const size_t closing = body.ends_with("</tr></table>") ? 13 : body.ends_with("</table>") ? 8 : 0;
            EXPECT_EQ(full.compare(0, body.size() - closing, body, 0, body.size() - closing), 0);
        }
    }
}

TEST(CMonitorPageTest, CapacityBelowTheClosingGivesAnEmptyText)
{
    // Eight bytes cannot hold even the notice and the tail. Only the first byte may change, to
    // give an empty text; the x behind it shows that nothing else was written.
    char buffer[8] = "xxxxxxx";
    CMonitorPage::Input in;
    EXPECT_EQ(CMonitorPage::Render(in, buffer, sizeof buffer), -1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'x');
    // A null buffer is refused whatever capacity is claimed for it.
    EXPECT_EQ(CMonitorPage::Render(in, nullptr, 1 << 20), -1);
    // At exactly the smallest capacity the room is all reserved for the closing, so not even the
    // head fits and just the notice and tail come out.
    std::vector<char> exact(CMonitorPageWriter::MinCapacity());
    const int n = CMonitorPage::Render(in, exact.data(), exact.size());
    EXPECT_EQ(std::string(exact.data(), static_cast<size_t>(n)), kCut + kTail);
}

// Here the buffer is large enough and the limits on lines, entries and rows do the cutting. Each
// case goes just past one limit and expects exactly the permitted number of tables and peer rows,
// plus the notice.
TEST(CMonitorPageTest, CapsLeaveStatusOutAndSaySo)
{
    using namespace StreamMonitor;
    struct Case {
        const char* name;
        std::wstring network;
        std::wstring children;
        size_t tables;
        size_t parentRows;  // rows that name a peer
    };
    std::wstring manyLines, manyChildLines;
    // The loop includes kMaxLines itself and so makes one line more than allowed. The child
    // entries below are built the same way.
    for (size_t l = 0; l <= kMaxLines; ++l) manyLines += NetworkStatusLine(1, 1, 1) + L"\r\n";
    for (size_t l = 0; l <= kMaxLines; ++l) manyChildLines += L"child=peer0\r\n";
    std::wstring manyChildren;
    for (size_t i = 0; i <= kMaxEntriesPerLine; ++i) manyChildren += L"child=peer0;";
    const Case cases[] = {
        {"lines past the cap", manyLines, L"", kMaxLines, kMaxLines},
        {"child lines past the cap", L"", manyChildLines, kMaxLines, kMaxLines},
        {"entries past the cap", NetworkStatusLine(1, kMaxEntriesPerLine + 5, 1), L"", 1, 1},
        {"child entries past the cap", L"", manyChildren, 1, kMaxEntriesPerLine},
        {"parents past the row cap", NetworkStatusLine(1, kMaxRowsPerLine + 3, kMaxRowsPerLine + 3), L"", 1,
         kMaxRowsPerLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string page = Render(c.network, c.children);
        ExpectWellFormedCut(page);
        EXPECT_EQ(Count(page, "<table"), c.tables);
        EXPECT_EQ(Count(page, "<td>peer"), c.parentRows);
    }
    // At the caps exactly, nothing is cut.
    const std::string atCaps = Render(NetworkStatusLine(1, kMaxEntriesPerLine, kMaxRowsPerLine), L"");
    EXPECT_EQ(atCaps.find(kCut), std::string::npos);
    // One heading per entry plus "Parent" and "Total" makes the two extra; there is no child
    // status here to add headings of its own.
    EXPECT_EQ(Count(atCaps, "<td class='thead'>"), kMaxEntriesPerLine + 2);
}

}  // namespace

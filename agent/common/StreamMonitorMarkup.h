// The fixed markup of the monitor page and the limits that keep one page
// bounded whatever the status texts hold.
#pragma once

#include <cstddef>

namespace StreamMonitor {

// "%s" is the style-sheet address.
inline constexpr char monHead[] =
    "<link rel='stylesheet' type='text/css' href='%s'>"
    "<html><head><meta http-equiv='refresh' content='1'></head><body class='body'>";
inline constexpr char monTableStart[] =
    "<table border='0' cellpadding='0' cellspacing='1' class='tborder' style='padding:5px;'>";
inline constexpr char monTitleBegin[] = "<tr align='center'>";
inline constexpr char monTitleString[] = "<td class='thead'>%s</td>";
inline constexpr char monTitleNumber[] = "<td class='thead'>%d</td>";
inline constexpr char monTitleEnd[] = "</tr>";
inline constexpr char monCellBegin[] = "<tr class='alt2' align='center'>";
inline constexpr char monCellString[] = "<td>%s</td>";
inline constexpr char monCellNumber[] = "<td>%d</td>";
inline constexpr char monCellBW[] = "<td>%d/%d</td>";
inline constexpr char monCellBlank[] = "<td></td>";
inline constexpr char monCellEnd[] = "</tr>";
inline constexpr char monTableEnd[] = "</table>";
inline constexpr char monTail[] = "</body></html>";
inline constexpr char monPeerBW[] = "Bandwidth: Down= %d kbps, Up= %d kbps";
inline constexpr char monPeerDC[] = "Discontinuity count: Video=%d, Audio=%d";
inline constexpr char monQueueTime[] = "Queuing time: %f[sec]";
// Written before monTail when the page leaves part of the status out.
inline constexpr char monCutNote[] = "<p>Cut short: the status holds more than this page shows.</p>";

// Lines read per status text; later lines are left out.
inline constexpr size_t kMaxLines = 32;
// Entries read per line; later entries of the line are left out.
inline constexpr size_t kMaxEntriesPerLine = 128;
// Parent rows per network line. A row costs one cell per entry of the line,
// so this cap keeps a line's table linear in its entries; an entry whose
// parent would need another row fills no row.
inline constexpr size_t kMaxRowsPerLine = 16;

}  // namespace StreamMonitor

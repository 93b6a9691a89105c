// The "Network Status" section of the monitor page: one table per line of the
// network-status text, with a row per parent and a column per entry.
#pragma once

#include <string_view>

class CMonitorPageWriter;

class CNetworkStatusSection {
public:
    // prgmid 0 shows every line, any other value only the lines of that
    // program. Marks the writer cut when a cap leaves status out.
    static void Write(CMonitorPageWriter& w, std::wstring_view text, unsigned int prgmid);
};

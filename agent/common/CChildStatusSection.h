// The "Child Status" section of the monitor page: one table per line of the
// child-status text, a row per child. Never filtered by program.
#pragma once

#include <string_view>

class CMonitorPageWriter;

class CChildStatusSection {
public:
    // Marks the writer cut when a cap leaves status out.
    static void Write(CMonitorPageWriter& w, std::wstring_view text);
};

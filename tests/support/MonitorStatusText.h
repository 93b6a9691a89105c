// Status texts of the shape the streaming helper posts, for the monitor page's
// tests and benchmark: entries name their parents "peer<n>" and children
// "child<n>"; the first entry carries the line's values.
#pragma once

#include <cstddef>
#include <string>

inline std::wstring NetworkStatusLine(unsigned prgmid, size_t entries, size_t parents)
{
    std::wstring line;
    for (size_t i = 0; i < entries; ++i) {
        if (i != 0) line += L";";
        line += L"idx=" + std::to_wstring(i) + L"&parent=peer" + std::to_wstring(i % parents) +
                L"&reqbw=100&realbw=90&queue=4&lastseq=" + std::to_wstring(1000 + i);
        if (i == 0) line += L"&prgmid=" + std::to_wstring(prgmid);
    }
    return line;
}

inline std::wstring ChildStatusLine(unsigned prgmid, size_t entries)
{
    std::wstring line = L"prgmid=" + std::to_wstring(prgmid);
    for (size_t i = 1; i < entries; ++i)
        line += L";child=<child" + std::to_wstring(i) + L">&stream=2&curbw=300&totalsent=17";
    return line;
}

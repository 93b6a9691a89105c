// Orders the monitor page's parent rows by their names in code-point order.
#pragma once

#include <cwchar>

class StringComparerForMap {
public:
    bool operator()(const wchar_t* a, const wchar_t* b) const { return std::wcscmp(a, b) < 0; }
};

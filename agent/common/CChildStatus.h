// One entry of a child-status line: a child peer this node feeds.
#pragma once

#include <cstdint>
#include <string>

class CChildStatus {
public:
    std::wstring child;
    int32_t streams = 0;
    int32_t currentBw = 0;   // kbit/s
    int32_t totalSent = 0;   // MiB
};

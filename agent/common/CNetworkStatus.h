// One entry of a network-status line: a parent's sub-stream as the streaming
// helper reports it. Fields the entry does not carry stay 0 or empty.
#pragma once

#include <cstdint>
#include <string>

namespace StreamMonitor {

class CNetworkStatus {
public:
    int32_t index = 0;  // column; negative or past the line's entries: none
    std::wstring parent;
    int32_t requestedBw = 0;
    int32_t receivedBw = 0;
    std::wstring queue;
    std::wstring lastSeq;
};

}  // namespace StreamMonitor

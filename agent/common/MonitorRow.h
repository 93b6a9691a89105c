// One parent's row of a network-status table: the received and requested
// bandwidth of each column (one slot per entry of the line).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace StreamMonitor {

class MonitorRow {
public:
    std::wstring name;
    std::vector<int32_t> received;
    std::vector<int32_t> requested;

    // Appends n zero slots to both lists; nothing when n is below 1.
    void Init(int n);
    // Sum of the values, wrapping in unsigned 32-bit arithmetic.
    static int32_t Sum(const std::vector<int32_t>& values);
};

}  // namespace StreamMonitor

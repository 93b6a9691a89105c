/*
 * Grows a row's two lists by the same number of slots and totals a list.
 */
#include "MonitorRow.h"

namespace StreamMonitor {

void MonitorRow::Init(int n)
{
    if (n < 1) return;
    received.insert(received.end(), static_cast<size_t>(n), 0);
    requested.insert(requested.end(), static_cast<size_t>(n), 0);
}

int32_t MonitorRow::Sum(const std::vector<int32_t>& values)
{
    // Signed overflow would be undefined; here INT32_MAX plus 1 gives INT32_MIN.
    uint32_t sum = 0;
    for (int32_t v : values) sum += static_cast<uint32_t>(v);
    return static_cast<int32_t>(sum);
}

}  // namespace StreamMonitor

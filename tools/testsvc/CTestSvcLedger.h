// What the service saw and did, for the tests to assert: the violations it
// found in what clients sent, the requests it read, and counts of messages
// and media bytes per direction. Thread-safe; every list is bounded (further
// entries are counted as dropped, never silently lost).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "TestSvcTypes.h"

namespace testsvc {

class CTestSvcLedger {
public:
    explicit CTestSvcLedger(size_t maxEntries = 2000);

    void Violation(const std::string& text);
    std::vector<std::string> Violations() const;  // ends with a note when some were dropped
    void ClearViolations();

    void Note(const RequestNote& note);
    std::vector<RequestNote> Requests() const;
    std::vector<RequestNote> Requests(uint16_t type) const;

    void CountSent(uint16_t type, size_t bytes);
    void CountReceived(uint16_t type, size_t bytes);
    void CountServedUnit(size_t recordBytes);
    void CountUplinkUnit(size_t recordBytes);
    void CountConnection(bool refused);
    void CountProbeCallback();
    // A broadcaster connection was accepted: its index in uplinkInfos (-1
    // once the list is full; such a connection is not counted).
    int BeginUplink();
    void CountUplinkInfo(int uplink);
    Counters Snapshot() const;

private:
    const size_t max_;
    mutable std::mutex mu_;
    std::vector<std::string> violations_;
    size_t droppedViolations_ = 0;
    std::vector<RequestNote> requests_;
    size_t droppedRequests_ = 0;
    Counters counters_;
};

}  // namespace testsvc

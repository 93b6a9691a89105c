/*
 * Collects what the sessions report, as bounded lists and running counters, behind one mutex. Each
 * method takes the lock for its whole body, and readers get copies, so a test can inspect a result
 * while connections go on adding. Lists keep their first entries: once full, they turn new ones
 * away.
 */
#include "CTestSvcLedger.h"

namespace testsvc {

// A limit of 0 becomes 1, so at least one entry can be kept.
CTestSvcLedger::CTestSvcLedger(size_t maxEntries) : max_(maxEntries ? maxEntries : 1) {}

void CTestSvcLedger::Violation(const std::string& text) {
    std::lock_guard<std::mutex> g(mu_);
    if (violations_.size() < max_)
        violations_.push_back(text);
    else
        ++droppedViolations_;
}

std::vector<std::string> CTestSvcLedger::Violations() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> v = violations_;
    // With a limit of 2000 and 2003 violations, the result has 2001 strings, the last being "3
    // more violations dropped". The note goes into the copy, not the stored list.
    if (droppedViolations_) v.push_back(std::to_string(droppedViolations_) + " more violations dropped");
    return v;
}

void CTestSvcLedger::ClearViolations() {
    std::lock_guard<std::mutex> g(mu_);
    violations_.clear();
    droppedViolations_ = 0;
}

void CTestSvcLedger::Note(const RequestNote& note) {
    std::lock_guard<std::mutex> g(mu_);
    if (requests_.size() < max_)
        requests_.push_back(note);
    else
        ++droppedRequests_;
}

std::vector<RequestNote> CTestSvcLedger::Requests() const {
    std::lock_guard<std::mutex> g(mu_);
    return requests_;
}

std::vector<RequestNote> CTestSvcLedger::Requests(uint16_t type) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<RequestNote> v;
    for (const auto& r : requests_)
        if (r.type == type) v.push_back(r);
    return v;
}

void CTestSvcLedger::CountSent(uint16_t type, size_t bytes) {
    std::lock_guard<std::mutex> g(mu_);
    auto& c = counters_.sent[type];
    ++c.messages;
    c.bytes += bytes;
}

void CTestSvcLedger::CountReceived(uint16_t type, size_t bytes) {
    std::lock_guard<std::mutex> g(mu_);
    auto& c = counters_.received[type];
    ++c.messages;
    c.bytes += bytes;
}

void CTestSvcLedger::CountServedUnit(size_t recordBytes) {
    std::lock_guard<std::mutex> g(mu_);
    // Units and bytes change under the same lock, so a snapshot never shows one without the other.
    ++counters_.mediaUnitsServed;
    counters_.mediaBytesServed += recordBytes;
}

void CTestSvcLedger::CountUplinkUnit(size_t recordBytes) {
    std::lock_guard<std::mutex> g(mu_);
    ++counters_.mediaUnitsReceived;
    counters_.mediaBytesReceived += recordBytes;
}

void CTestSvcLedger::CountConnection(bool refused) {
    std::lock_guard<std::mutex> g(mu_);
    // The conditional yields the counter itself, so exactly one of the two goes up.
    ++(refused ? counters_.refusedConnections : counters_.connections);
}

void CTestSvcLedger::CountProbeCallback() {
    std::lock_guard<std::mutex> g(mu_);
    ++counters_.probeCallbacks;
}

int CTestSvcLedger::BeginUplink() {
    std::lock_guard<std::mutex> g(mu_);
    if (counters_.uplinkInfos.size() >= max_) return -1;
    counters_.uplinkInfos.push_back(0);
    // The index of the zero just added: the third uplink gets 2. Entries are only appended, so an
    // index stays valid.
    return static_cast<int>(counters_.uplinkInfos.size() - 1);
}

void CTestSvcLedger::CountUplinkInfo(int uplink) {
    std::lock_guard<std::mutex> g(mu_);
    // The -1 that BeginUplink gives when the list is full is ignored here, so callers can pass it
    // on unchecked.
    if (uplink >= 0 && static_cast<size_t>(uplink) < counters_.uplinkInfos.size()) ++counters_.uplinkInfos[uplink];
}

Counters CTestSvcLedger::Snapshot() const {
    std::lock_guard<std::mutex> g(mu_);
    return counters_;
}

}  // namespace testsvc

/*
 * Keeps one first-in, first-out queue of steps per first message type, with the mutex held
 * throughout each method. Push refuses a step once the queue is full, and Take returns a copy, so
 * the caller's step outlives a later Clear.
 */
#include "CTestSvcScript.h"

namespace testsvc {

bool CTestSvcScript::Push(uint16_t firstType, const Step& step) {
    std::lock_guard<std::mutex> g(mu_);
    auto& q = queues_[firstType];
    if (q.size() >= kMaxSteps) return false;
    q.push_back(step);
    return true;
}

Step CTestSvcScript::Take(uint16_t firstType) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = queues_.find(firstType);
    if (it == queues_.end() || it->second.empty()) return Step{};
    Step s = it->second.front();
    if (!s.repeat) it->second.pop_front();
    return s;
}

size_t CTestSvcScript::Pending(uint16_t firstType) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = queues_.find(firstType);
    return it == queues_.end() ? 0 : it->second.size();
}

void CTestSvcScript::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    queues_.clear();
}

}  // namespace testsvc

/*
 * Maps request targets to shared, immutable answers under one mutex. Find hands out a share, so a
 * request being served keeps its answer even when Set, Remove or Clear drops the route meanwhile.
 */
#include "CTestWebRoutes.h"

namespace testsvc {

void CTestWebRoutes::Set(const std::string& target, const WebAnswer& answer) {
    // Copied before the lock is taken, so a large body does not hold up lookups.
    auto a = std::make_shared<const WebAnswer>(answer);
    std::lock_guard<std::mutex> g(mu_);
    routes_[target] = std::move(a);
}

bool CTestWebRoutes::Remove(const std::string& target) {
    std::lock_guard<std::mutex> g(mu_);
    return routes_.erase(target) != 0;
}

void CTestWebRoutes::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    routes_.clear();
}

size_t CTestWebRoutes::Size() const {
    std::lock_guard<std::mutex> g(mu_);
    return routes_.size();
}

std::shared_ptr<const WebAnswer> CTestWebRoutes::Find(const std::string& target) const {
    std::lock_guard<std::mutex> g(mu_);
    auto it = routes_.find(target);
    return it == routes_.end() ? nullptr : it->second;
}

}  // namespace testsvc

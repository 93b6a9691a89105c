// The route table of the test service's web side: exact request target (path
// and query as sent) to a scripted answer. Thread-safe; routes may change
// while requests are served. An answer is shared, never copied per request,
// so that a large body costs nothing per hit.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "TestWebTypes.h"

namespace testsvc {

class CTestWebRoutes {
public:
    void Set(const std::string& target, const WebAnswer& answer);
    bool Remove(const std::string& target);
    void Clear();
    size_t Size() const;
    // The answer of exactly this target, or null.
    std::shared_ptr<const WebAnswer> Find(const std::string& target) const;

private:
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<const WebAnswer>> routes_;
};

}  // namespace testsvc

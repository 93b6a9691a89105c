// Per-connection script: for each first message type a queue of steps that
// the test fills. Each new connection whose first message has that type takes
// the step at the front (a repeating step stays there); an empty queue gives
// the default step. Thread-safe; each queue is bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

#include "TestSvcTypes.h"

namespace testsvc {

class CTestSvcScript {
public:
    static constexpr size_t kMaxSteps = 256;

    // False when that type's queue is full.
    bool Push(uint16_t firstType, const Step& step);
    Step Take(uint16_t firstType);
    size_t Pending(uint16_t firstType) const;
    void Clear();

private:
    mutable std::mutex mu_;
    std::map<uint16_t, std::deque<Step>> queues_;
};

}  // namespace testsvc

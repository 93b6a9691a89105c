#include "StandInArrivalLog.h"

#include <algorithm>

namespace standin {

void CArrivalLog::Saw(int64_t newest, uint64_t nowUs)
{
    if (!steps_.empty() && newest <= steps_.back().first) return;
    if (steps_.size() >= kMaxSteps) steps_.pop_front();
    steps_.emplace_back(newest, nowUs);
}

uint64_t CArrivalLog::ArrivalOf(int64_t t, uint64_t fallbackUs) const
{
    const auto at = std::lower_bound(steps_.begin(), steps_.end(), t,
                                     [](const std::pair<int64_t, uint64_t>& s, int64_t v) { return s.first < v; });
    return at == steps_.end() ? fallbackUs : std::min(at->second, fallbackUs);
}

void CArrivalLog::TakenUpTo(int64_t t)
{
    // A later unit has a later time: no step below it can be its arrival.
    while (!steps_.empty() && steps_.front().first <= t) steps_.pop_front();
}

}  // namespace standin

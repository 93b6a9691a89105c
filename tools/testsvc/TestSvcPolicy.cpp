/*
 * Decides which viewers may feed others and whether a service request is served or redirected. The
 * two minimum functions supply the limits of a SourceRule, QualifiedSources filters and ranks the
 * viewer records by it, and AdmitService weighs such a list against the capacity in use. No state
 * is kept between calls.
 */
#include "TestSvcPolicy.h"

#include <algorithm>
#include <cmath>

namespace testsvc {

namespace {
// The engine's windows assume this many units a second (copy window C x 60).
constexpr double kNominalUnitsPerSecond = 60.0;
constexpr int64_t kQualifyingSpanPerSecond = 120;  // units per copy-time second
}  // namespace

int64_t SpareKbit(const ViewerRecord& v) { return v.upKbit; }

uint64_t MinSourceAgeMs(int copyTimeMs, double unitsPerSecond) {
    const int64_t c = copyTimeMs > 0 ? copyTimeMs / 1000 : 0;  // whole seconds, as the engine takes it
    const double rate = unitsPerSecond > 0 ? unitsPerSecond : kNominalUnitsPerSecond;
    // Rounded up so that the span is really reached: 3000 ms at 72 units a second gives 3 x 120 x
    // 1000 / 72 = 5000 ms.
    return uint64_t(std::ceil(double(c * kQualifyingSpanPerSecond) * 1000.0 / rate));
}

int64_t MinSourceKbit(int streamKbit, int subStreams, double bandwidthFactor) {
    if (subStreams < 1 || streamKbit < 0) return 0;
    // The fraction is dropped: 1.5 x 1000 / 8 = 187.5 becomes 187, and a source then needs at
    // least 188.
    return int64_t(bandwidthFactor * double(streamKbit) / double(subStreams));
}

std::vector<PeerTarget> QualifiedSources(const std::vector<ViewerRecord>& viewers, const SourceRule& rule,
                                         uint64_t nowMs, int64_t asking, size_t max) {
    std::vector<const ViewerRecord*> ok;
    for (const auto& v : viewers) {
        if (v.sid == asking) continue;
        // The first test keeps the unsigned subtraction from wrapping for a start later than
        // nowMs.
        if (v.startedMs > nowMs || nowMs - v.startedMs < rule.minAgeMs) continue;
        // Strictly above, as the engine's filter compares.
        if (SpareKbit(v) <= rule.minUpKbit) continue;
        ok.push_back(&v);
    }
    std::sort(ok.begin(), ok.end(), [](const ViewerRecord* a, const ViewerRecord* b) {
        if (SpareKbit(*a) != SpareKbit(*b)) return SpareKbit(*a) > SpareKbit(*b);
        if (a->startedMs != b->startedMs) return a->startedMs < b->startedMs;
        return a->sid < b->sid;
    });
    if (ok.size() > max) ok.resize(max);
    std::vector<PeerTarget> out;
    out.reserve(ok.size());
    for (const ViewerRecord* v : ok) out.push_back(v->target);
    return out;
}

Admission AdmitService(int capacity, int inUse, int asked, bool cameBack, std::vector<PeerTarget> sources) {
    Admission a;
    // With capacity 8 and 6 in use, 2 more are served and 3 are redirected.
    if (capacity <= 0 || inUse + asked <= capacity || cameBack || sources.empty()) return a;
    a.serve = false;
    a.redirect = std::move(sources);
    return a;
}

}  // namespace testsvc

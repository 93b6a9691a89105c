// How a well-run service picks sources for its viewers: which viewers a peer
// list names, and whether the origin serves a service request or sends the
// viewer to other viewers. Pure functions of the viewers' records and the
// time, so that a table of cases pins them down; CTestSvcViewers applies them
// under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TestSvcTypes.h"

namespace testsvc {

// What the service knows of one viewer.
struct ViewerRecord {
    int64_t sid = 0;
    uint64_t startedMs = 0;     // when the service started it (monotonic)
    int64_t upKbit = 0;         // its reported upload (start, then notices)
    PeerTarget target;          // how others reach it
};

// What a viewer must have to pass the engine's candidate filter.
struct SourceRule {
    uint64_t minAgeMs = 0;   // time to hold the copy window (see MinSourceAgeMs)
    int64_t minUpKbit = 0;   // one sub-stream's bandwidth with the bandwidth factor
};

// Upload left over after its children's take. A viewer's notice states the
// budget its own admission has left: each sub-stream it admits takes its
// share off, so the children are off it already.
int64_t SpareKbit(const ViewerRecord& v);

// A candidate qualifies once its buffer spans copy-time-seconds x 120 units;
// a viewer buffers about `unitsPerSecond` a second from its start, so that
// is its least age. A rate of 0 or less stands for 60 units a second, the
// rate the engine's own windows are built on.
uint64_t MinSourceAgeMs(int copyTimeMs, double unitsPerSecond);

// One sub-stream's bandwidth as the engine's candidate filter computes it:
// factor x stream kbit/s / sub-streams, whole kbit/s.
int64_t MinSourceKbit(int streamKbit, int subStreams, double bandwidthFactor);

// The viewers other than `asking` that can qualify at `nowMs`: old enough
// and spare upload above the minimum (room for one more sub-stream). Most
// spare first (ties: the older, then the lower sid); at most `max`. Empty
// when none qualifies.
std::vector<PeerTarget> QualifiedSources(const std::vector<ViewerRecord>& viewers, const SourceRule& rule,
                                         uint64_t nowMs, int64_t asking, size_t max);

struct Admission {
    bool serve = true;
    std::vector<PeerTarget> redirect;  // when not served: the sources to try
};

// A viewer that asks again this soon after the origin redirected it found no
// source among those it was sent to: an open gives up on its sub-streams
// after a few passes of retries, so it must not be sent away twice.
constexpr uint64_t kComeBackMs = 30000;

// The origin's answer to a service request for `asked` sub-streams while it
// serves `inUse` of the `capacity` its uplink carries (0: no limit). Within
// capacity it serves; past it the viewer is sent to `sources` (best first),
// unless it has no other source: there are none, or it `cameBack` from a
// redirection that found it none.
Admission AdmitService(int capacity, int inUse, int asked, bool cameBack, std::vector<PeerTarget> sources);

}  // namespace testsvc

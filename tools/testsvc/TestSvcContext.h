// What every connection of one service shares: its settings, ledger, channels,
// viewers met, script, stop descriptor and port.
#pragma once

#include <atomic>
#include <cstdint>

#include "CTestSvcLedger.h"
#include "CTestSvcRelay.h"
#include "CTestSvcScript.h"
#include "CTestSvcViewers.h"
#include "TestSvcPolicy.h"
#include "TestSvcTypes.h"

namespace testsvc {

struct TestSvcContext {
    explicit TestSvcContext(const ServiceConfig& c)
        : cfg(c), relay(c.gen, c.ringCapacity, c.maxChannels, c.subStreams), nextSid(c.firstSid) {}

    const ServiceConfig cfg;
    CTestSvcLedger ledger;
    CTestSvcRelay relay;
    CTestSvcScript script;
    CTestSvcViewers viewers;
    int stopFd = -1;
    int releaseFd = -1;  // a semaphore: each Release lets one held step go
    uint16_t port = 0;
    std::atomic<int64_t> nextSid;

    // A copy of the stream as the viewers are told it (the description).
    int StreamKbit() const { return int(cfg.channel.qV) + int(cfg.channel.qA); }
    // What a source of `chid` must have: its buffer over the copy window at
    // the rate the channel runs, one sub-stream with the engine's default
    // bandwidth factor (the service values name none).
    SourceRule SourceRuleFor(int64_t chid) const {
        constexpr double kBandwidthFactor = 1.5;
        SourceRule r;
        r.minAgeMs = MinSourceAgeMs(cfg.copyTimeMs, relay.UnitsPerSecond(chid));
        r.minUpKbit = MinSourceKbit(StreamKbit(), relay.SubStreams(chid), kBandwidthFactor);
        return r;
    }
};

}  // namespace testsvc

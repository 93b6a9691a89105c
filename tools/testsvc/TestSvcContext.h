// What every connection of one service shares: its settings, ledger, channels,
// viewers met, script, stop descriptor and port.
#pragma once

#include <atomic>
#include <cstdint>

#include "CTestSvcLedger.h"
#include "CTestSvcRelay.h"
#include "CTestSvcScript.h"
#include "CTestSvcViewers.h"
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
    uint16_t port = 0;
    std::atomic<int64_t> nextSid;
};

}  // namespace testsvc

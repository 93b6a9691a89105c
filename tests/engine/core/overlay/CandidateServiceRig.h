// A candidate test against the loopback test service: the service of the
// candidate's generation holding one channel with some units, the host
// pointed at that channel, the parameters and the manual engine clock; and
// the scripted answers that fail a probe.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "CTestService.h"
#include "engine/core/overlay/CandidateRig.h"
#include "engine/core/services/EngineTestClock.h"

inline testsvc::Step StepOf(testsvc::Action a, testsvc::Fault f = testsvc::Fault::None)
{
    testsvc::Step s;
    s.action = a;
    s.fault = f;
    return s;
}

// Answers that each fail the probe they answer.
struct ProbeFault {
    const char* what;
    testsvc::Step step;
};
inline std::vector<ProbeFault> ProbeFaults()
{
    using testsvc::Action;
    using testsvc::Fault;
    testsvc::Step otherType = StepOf(Action::Default, Fault::UnexpectedType);
    otherType.unexpectedType = testsvc::msg::kMonitorRes;
    return {
        {"closed without an answer", StepOf(Action::Close)},
        {"bad header version", StepOf(Action::Default, Fault::WrongVersion)},
        {"other channel", StepOf(Action::Default, Fault::WrongChannel)},
        {"length above the body limit", StepOf(Action::Default, Fault::OversizeLength)},
        {"closed in the middle of the body", StepOf(Action::Default, Fault::TruncatedBody)},
        {"another message type", otherType},
    };
}

template <class C>
class CandidateServiceTest : public ::testing::Test {
protected:
    using G = typename CandGen<C>::G;

    // Starts the service with channel chid (40 units of 64 bytes).
    void StartService(int64_t chid)
    {
        testsvc::ServiceConfig cfg;
        cfg.gen = CandGen<C>::kGen;
        cfg.channelId = chid;
        svc_ = std::make_unique<testsvc::CTestService>(cfg);
        ASSERT_EQ(0u, svc_->Start());
        svc_->AddUnits(chid, 40, 64);
        host_.channel.chid = chid;
    }

    ScopedConfig<G> config_;
    ScopedEngineClock clock_;
    FakeCandidateHost<G> host_;
    std::unique_ptr<testsvc::CTestService> svc_;
};

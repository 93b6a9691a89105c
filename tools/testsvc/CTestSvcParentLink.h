// The serving side of a viewer's parent link: answers the service request,
// reads the acknowledgement, then streams the held units of the asked
// sub-streams in sequence order while applying additions, removals and the
// viewer's stop; scripted orders and faults fire after a number of units.
// The sub-streams it serves are counted on the service's viewers table, where
// the source policy admits a request or sends it to other viewers.
#pragma once

#include <cstdint>
#include <vector>

#include "CTestSvcLink.h"
#include "TestSvcTypes.h"

namespace testsvc {

class CTestSvcParentLink {
public:
    CTestSvcParentLink(CTestSvcLink& link, const Step& step, const CTestSvcLink::In& request,
                       const RequestNote& note);
    void Run();

private:
    void Serve();
    int Carried() const;          // sub-streams of mask_ within n_
    bool Answer();                // SVC_RES or the scripted answer; false: the link ends
    bool ReadAck();               // false: the link ends
    void Stream();
    bool HandleIncoming();        // false: the link ends
    bool SendNextUnit(bool* sent);
    bool FireStep();              // false: stop serving

    CTestSvcLink& link_;
    const Step step_;
    const CTestSvcLink::In& request_;
    const RequestNote& note_;
    int64_t chid_ = -1;     // the link's channel id, in every header
    int64_t source_ = -1;   // the channel whose units are served
    int64_t sid_ = 0;
    int n_ = 1;
    uint32_t mask_ = 0;
    std::vector<int64_t> next_;  // per sub-stream: the next sequence number due
    uint64_t served_ = 0;
    bool fired_ = false;
    bool serving_ = true;
    int counted_ = 0;  // sub-streams counted as served by the origin
};

}  // namespace testsvc

// The media server's side of a broadcaster: answers the broadcast start
// (CHANNEL_ON with an empty body unless the step gives one, or the scripted
// answer), then reads the uplink strictly (record lengths, CRC, consecutive
// sequence numbers across reconnects, depth 0, the channel id), counts its
// broadcast information and keeps the units for the relay. A Stall step
// stops reading, as a server that no longer keeps up.
#pragma once

#include <cstdint>

#include "CTestSvcLink.h"
#include "TestSvcTypes.h"

namespace testsvc {

class CTestSvcUplink {
public:
    CTestSvcUplink(CTestSvcLink& link, const Step& step, const CTestSvcLink::In& request,
                   const RequestNote& note);
    void Run();

private:
    bool Answer();                          // false: the connection ends
    bool Handle(const CTestSvcLink::In& in);  // false: the connection ends
    void TakeUnit(const CTestSvcLink::In& in, const RequestNote& note);
    bool FireStep();

    CTestSvcLink& link_;
    const Step step_;
    const CTestSvcLink::In& request_;
    const RequestNote& note_;
    int64_t chid_ = -1;
    uint64_t units_ = 0;
    bool fired_ = false;
    int uplink_ = -1;  // this connection's entry in the broadcast-info counts
};

}  // namespace testsvc

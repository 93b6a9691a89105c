// The redirection server's side of the bandwidth probe: the download sample on
// the client's connection, then, once the client has closed it, the call-back
// to the client's listening port on the same loopback address: NEG_ON, the
// client's upload sample (all 0xFF), NEG_ACK. Scripted: a fault on the
// download sample (which then ends the exchange: no call-back), no call-back
// at all, or another type in place of NEG_ON.
#pragma once

#include "CTestSvcLink.h"
#include "TestSvcTypes.h"

namespace testsvc {

class CTestSvcProbe {
public:
    CTestSvcProbe(CTestSvcLink& link, const Step& step, const RequestNote& note);
    void Run();

private:
    void CallBack(uint16_t port);

    CTestSvcLink& link_;
    const Step step_;
    const RequestNote& note_;
};

}  // namespace testsvc

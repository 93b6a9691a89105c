// One accepted connection: reads the first message, takes the script step for
// its type, checks the request strictly and answers as the role does (or as
// the step says); long-lived exchanges go to the parent-link, uplink and
// probe handlers. Later messages on the same connection get the defaults.
#pragma once

#include <cstdint>
#include <string>

#include "CTestSvcLink.h"
#include "TestSvcTypes.h"

namespace testsvc {

class CTestSvcSession {
public:
    CTestSvcSession(TestSvcContext& ctx, int fd, uint64_t id);
    void Run();

    // The roles that answer a first message of this type (0: none).
    static uint32_t RolesOf(uint16_t type);

private:
    // False when the connection ends after this message.
    bool Dispatch(const CTestSvcLink::In& in, const Step& step, const RequestNote& note);
    bool ViewerStart(const CTestSvcLink::In& in, const Step& step, const RequestNote& note);
    bool Reply(uint16_t type, int64_t chid, const std::vector<uint8_t>& body, uint8_t depth = 0);

    TestSvcContext& ctx_;
    CTestSvcLink link_;
};

}  // namespace testsvc

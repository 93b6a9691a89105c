// The process-wide choice of the listen-port scan range: the range set through
// the C interface, else the block of ports this process has mapped on the
// Internet gateway, else 12000 to 13024. Shared by both engine generations.
#pragma once

#include <mutex>

#include "MoxExport.h"
#include "MoxResult.h"

class MOX_API CMoxPortRange {
public:
    static constexpr unsigned short kDefaultFirst = 12000;
    static constexpr unsigned short kDefaultLast = 13024;
    // The user range must start above the well-known and registered-low ports.
    static constexpr unsigned short kUserFirstMin = 1025;

    // Sets the user range (first >= 1025, first <= last): 0. Otherwise turns
    // the user range off and returns kErrInvalidArgument.
    static MoxResult SetPeerSvrPort(unsigned short first, unsigned short last);
    // The range the finders scan now, both ends inclusive.
    static void GetScanRange(unsigned short* first, unsigned short* last);
    // The block of ports this process has mapped on the gateway: true with
    // its smallest and largest port, false when there is none.
    static bool GetMappedBlock(unsigned short* first, unsigned short* last);

private:
    static std::mutex lock_;
};

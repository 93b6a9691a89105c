// ZVP bandwidth probe and ISP query exports (zorvqrx_network.h): thin
// wrappers around TBandwidthProbe and TIspQuery. Both answer 0 always.
#include "core/services/TBandwidthProbe.h"
#include "core/services/TIspQuery.h"
#include "zorvqrx/zorvqrx_network.h"

uint32_t ZVP_EstimateBandwidth(unsigned* up, unsigned* down)
{
    TBandwidthProbe<ZVPGeneration>::Estimate(up, down);
    return 0;
}

uint32_t ZVP_FetchISPInfo(const wchar_t* host, bool skipISP)
{
    TIspQuery<ZVPGeneration>::Fetch(host, skipISP);
    return 0;
}

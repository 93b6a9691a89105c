// QRX bandwidth probe and ISP query exports (zorvqrx_network.h): thin
// wrappers around TBandwidthProbe and TIspQuery. Both answer 0 always; the
// outcome is in the written rates, the network capacity and the log.
#include "core/services/TBandwidthProbe.h"
#include "core/services/TIspQuery.h"
#include "zorvqrx/zorvqrx_network.h"

uint32_t EstimateBandwidth(unsigned* up, unsigned* down)
{
    TBandwidthProbe<QRXGeneration>::Estimate(up, down);
    return 0;
}

uint32_t FetchISPInfo(const wchar_t* host, bool skipISP)
{
    TIspQuery<QRXGeneration>::Fetch(host, skipISP);
    return 0;
}

// The ZVP parameter document (tinyxml2 behind the relaxed layer for QRX, the
// wide reader for ZVP) on arbitrary text.
#include "CZVPSysParam.h"
#include "SysParamFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FuzzSysParamDocument<CZVPSysParam, CZVPSysParamLayout>(data, size);
}

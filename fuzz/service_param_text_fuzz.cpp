// The ZVP service-parameter reply (key=value text), decoded from UTF-8 as the
// query decodes it, applied to the ZVP service record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CStdStr.h"
#include "CZVPServiceInfo.h"
#include "ServiceParamFuzz.h"
#include "core/services/CServiceParamText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CStdStrA narrow(std::string(reinterpret_cast<const char*>(data), size).c_str());
    CStdStrW wide;
    if (FromUTF8W(&narrow, &wide) != 0) return 0;
    CZVPServiceInfo& info = CZVPServiceInfo::Instance();
    info.ResetForTest();
    ApplyServiceParamText(wide.c_str(), info);
    CheckServiceRecord(info);
    return 0;
}

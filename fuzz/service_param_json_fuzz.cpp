// The QRX service-parameter reply (JSON) applied to the QRX service record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CQRXServiceInfo.h"
#include "ServiceParamFuzz.h"
#include "core/services/CServiceParamJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CQRXServiceInfo& info = CQRXServiceInfo::Instance();
    info.ResetForTest();
    ApplyServiceParamJson(text.c_str(), info);
    CheckServiceRecord(info);
    return 0;
}

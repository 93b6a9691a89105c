// The ZVP sub-profile reply (text), decoded from UTF-8, into a caller's array
// of exactly max records (the first byte chooses max).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CStdStr.h"
#include "core/services/CProfileInfoReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int max = data[0] % 4 + 1;
    CStdStrA narrow(std::string(reinterpret_cast<const char*>(data + 1), size - 1).c_str());
    CStdStrW wide;
    if (FromUTF8W(&narrow, &wide) != 0) return 0;
    std::vector<_PROFILE_INFO> out(static_cast<size_t>(max));
    const int n = profile_info::ReadText(wide.c_str(), out.data(), max);
    if (n < 0 || n > max) __builtin_trap();
    return 0;
}

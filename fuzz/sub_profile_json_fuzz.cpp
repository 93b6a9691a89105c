// The QRX sub-profile reply (JSON): parseProfileInfo, and the copy into a
// caller's array of exactly max records (the first byte chooses max).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/services/CProfileInfoReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int max = data[0] % 4 + 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<_PROFILE_INFO> all;
    parseProfileInfo(text.c_str(), all);
    std::vector<_PROFILE_INFO> out(static_cast<size_t>(max));
    const int n = profile_info::ReadJson(text.c_str(), out.data(), max);
    if (n < 0 || n > max || static_cast<size_t>(n) > all.size()) __builtin_trap();
    return 0;
}

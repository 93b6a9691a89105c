// IP_INFO_RES bodies through the codec into a network-capacity record of
// either generation, as the ISP query hands them over, then every value the
// reply may have set read back. Input: one mode byte (bit 0 ZVP), then the
// body (at most the 4 KiB the query reads).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CQRXMsg.h"
#include "CQRXNetCapacity.h"
#include "mox/CZVPMsg.h"
#include "mox/CZVPNetCapacity.h"

namespace {

constexpr size_t kMaxReply = 4096;

template <class Codec, class Capacity>
void Run(const uint8_t* data, size_t size)
{
    static Codec codec(true);
    Capacity cap;
    if (size > kMaxReply) size = kMaxReply;
    (void)codec.Process(nullptr, 0x40, data, static_cast<unsigned>(size), &cap);
    CStdStrA isp, v4, v6;
    (void)cap.GetISPInfo(isp);
    (void)cap.GetExtIPv4(v4);
    (void)cap.GetExtIPv6(v6);
    // Each address text is bounded by its field; the name by the body.
    if (std::strlen(v4.c_str()) > 16 || std::strlen(v6.c_str()) > 64 || std::strlen(isp.c_str()) > size) __builtin_trap();
    const int index = cap.GetISPIndex();
    volatile int sink = index;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    if (data[0] & 1)
        Run<CZVPMsg, CZVPNetCapacity>(data + 1, size - 1);
    else
        Run<CQRXMsg, CQRXNetCapacity>(data + 1, size - 1);
    return 0;
}

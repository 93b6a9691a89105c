// A child link's request phase fed arbitrary bytes: one header and body into
// the six answers (monitor, member lists, probe, service requests with the
// acknowledgement that follows a grant). Byte 0 picks the generation.
#include "ChildLinkFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        childfuzz::Run<ZVPGeneration>(data + 1, size - 1, false);
    else
        childfuzz::Run<QRXGeneration>(data + 1, size - 1, false);
    return 0;
}

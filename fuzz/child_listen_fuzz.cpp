// A served child link's listen thread fed arbitrary bytes: after a granted
// request and its acknowledgement, the input is the child's control stream
// (adds, deletes, goodbye, member information, and whatever else arrives).
// Byte 0 picks the generation.
#include "ChildLinkFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    if (data[0] & 1)
        childfuzz::Run<ZVPGeneration>(data + 1, size - 1, true);
    else
        childfuzz::Run<QRXGeneration>(data + 1, size - 1, true);
    return 0;
}

// The WebRTC service link's frame decoder on arbitrary bytes from the service,
// read as the link's reader does: frame after frame from one stream. A
// complete frame stays within the input and its bounds and encodes back to
// exactly the bytes it was read from; "more to come" is only said while the
// frame still fits the reader's bounded buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CWebRtcFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t offset = 0;
    while (offset <= size) {
        CWebRtcFrame frame;
        size_t used = 0;
        const auto r = frame.Decode(data + offset, size - offset, &used);
        if (r == CWebRtcFrame::kBad) break;
        if (r == CWebRtcFrame::kNeedMore) {
            if (size - offset >= CWebRtcFrame::kMaxFrameBytes) abort();
            break;
        }
        if (used < CWebRtcFrame::kPrefixBytes + CWebRtcFrame::kHeadBytes || used > size - offset) abort();
        if (frame.fields.size() > CWebRtcFrame::kMaxFields) abort();
        std::string again;
        if (!frame.Encode(again)) abort();
        if (again.size() != used || memcmp(again.data(), data + offset, used) != 0) abort();
        offset += used;
    }
    return 0;
}

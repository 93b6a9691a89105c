// The WebRTC service link's frame reader fed a fuzzed byte stream by the
// service's end of its socket pair (FarSide.h: the input is queued there
// whole before the link starts): reads of whatever size the socket gives,
// frames split across reads or several in one, each handed on in order and
// answered at once (the link answers the service's calls on the reader
// thread), until the end of the input or a frame that breaks the bounds ends
// the reader. The run waits for that end, not for a time.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CWebRtcConnection.h"
#include "FarSide.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    farside::Run service(data, size);
    const int fd = service.Open();
    if (fd < 0) return 0;
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    auto connection = CWebRtcConnection::Adopt(
        fd,
        [](CWebRtcConnection& c, const CWebRtcFrame& frame) {
            CWebRtcFrame answer = frame;
            (void)c.Send(answer);
        },
        [&] {
            std::lock_guard<std::mutex> g(mu);
            ended = true;
            cv.notify_all();
        });
    if (connection) {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return ended; });
    }
    connection.reset();  // closes its end
    return 0;
}

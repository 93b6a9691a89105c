// The loopback test service's reader of client requests: every layout, both
// generations. The service is test infrastructure outside the library, so its
// two pure sources are compiled into this target directly.
//
// Input: byte 0 bit 0 selects ZVP, byte 1 is the header's depth, bytes 2-3
// the message type; the rest is the body.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tools/testsvc/TestSvcRequest.cpp"
#include "../tools/testsvc/TestSvcWire.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const testsvc::Generation g = (data[0] & 1) ? testsvc::Generation::ZVP : testsvc::Generation::QRX;
    testsvc::wire::Header h;
    h.version = testsvc::wire::Version(g);
    h.depth = data[1];
    h.type = uint16_t(data[2] << 8 | data[3]);
    h.chid = 1000;
    // An exact-size copy, so that a read past the body is caught.
    std::vector<uint8_t> body(data + 4, data + size);
    h.length = uint32_t(body.size());
    testsvc::RequestNote note;
    std::vector<std::string> problems;
    testsvc::ParseRequest(g, h, body.data(), body.size(), &note, &problems);
    return 0;
}

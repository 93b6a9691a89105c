// The HTTP client as a server's byte stream reaches it: a request over a
// connection whose far side (FarSide.h) answers with the input (status line,
// headers, length-delimited, chunked or close-delimited bodies, interim answers),
// through the connection's pump and the client's text and data stores.
// Byte 0 picks the form: bit 0 data mode, bit 1 a small text limit, bit 2 a
// POST.
#include <cstddef>
#include <cstdint>
#include <string>

#include "CMoxHTTPClient.h"
#include "FarSide.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t form = data[0];
    const std::string host = "127.0.0.1:8080";
    farside::Run server(data + 1, size - 1);
    {
        CMoxHTTPClient http;
        http.SetTimeout(5);
        if (form & 2) http.SetBodyLimit(1024);
        if (form & 4) {
            const char* headers[] = {"Content-Type", "text/plain", nullptr};
            static const unsigned char kBody[] = "a=1";
            (void)http.POST(host.c_str(), "/post", headers, kBody, 3);
        } else if (form & 1) {
            (void)http.GetData(host.c_str(), "/data");
        } else {
            (void)http.Get(host.c_str(), "/text");
        }
    }
    return 0;
}

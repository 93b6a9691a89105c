// A message body that a server announced in a header, read by the bandwidth
// probe and the ISP query: the length is refused above the caller's cap
// before anything is allocated, then the body is received whole. Failures
// are logged under the caller's file and function names, with the host and
// port it talks to.
#pragma once

#include <cstdint>
#include <memory>

#include "CMoxSocket.h"
#include "MoxResult.h"

class CServerBody {
public:
    struct Where {
        const char* file;  // log file and function names
        const char* func;
        const char* host;
        int port;
    };

    // 0 with the body in *out (a buffer of at least one byte), 0xE0000202
    // for a length above cap, 0xE0000002 when it cannot be allocated, or the
    // socket's code. abort (may be null) is asked while the body is awaited.
    [[nodiscard]] static MoxResult Receive(CMoxSocket& sock, uint32_t len, uint32_t cap, const Where& where,
                                           std::unique_ptr<unsigned char[]>* out, MoxSockAbortCB abort = nullptr,
                                           void* abortParam = nullptr);
};

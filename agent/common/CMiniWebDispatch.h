// The handler table's dispatch: finds the row whose prefix the request target
// begins with (after its "/"), runs the handler and says what the answer is.
// It knows nothing of sockets; the server, the tests and the fuzz targets
// call it alike.
#pragma once

#include <cstdint>

#include "MiniWeb.h"

class CMiniWebDispatch {
public:
    struct Result {
        int status;            // 200, 403, 404, or 500 for a length past the capacity
        uint32_t contentType;  // the handler's code (200 only)
        uint32_t length;       // answer bytes at param.output (200 only)
    };

    // param carries the output buffer, its capacity, the connection and the
    // header values; request, outputLength and contentType are set here.
    static Result Run(const UrlHandler* table, const char* target, UrlHandlerParam& param);
    // The first row whose prefix begins path (the target without its "/").
    static const UrlHandler* Find(const UrlHandler* table, const char* path);
};

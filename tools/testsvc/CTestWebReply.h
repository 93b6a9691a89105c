// Builds the libmicrohttpd response of a scripted answer. The response holds a
// share of the answer, so its body is never copied and lives as long as the
// response. A chunked answer is paced on the service's stop gate: Stop ends it
// at the next pause.
#pragma once

#include <memory>

#include "CTestWebGate.h"
#include "TestWebTypes.h"

struct MHD_Response;

namespace testsvc {

class CTestWebReply {
public:
    // The response for `answer` (status, body, headers), or null when
    // libmicrohttpd refused to make one. `gate` must outlive the response.
    static MHD_Response* Build(std::shared_ptr<const WebAnswer> answer, CTestWebGate* gate);
    // An empty answer with no headers of its own (the 404 of an unknown target).
    static MHD_Response* Empty();
};

}  // namespace testsvc

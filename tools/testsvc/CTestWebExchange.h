// One connection of the test service's web side, and the request it is
// receiving. libmicrohttpd serves the requests of a connection one after
// another on the connection's own thread, so the state needs no lock. It is
// made when the connection is accepted and freed when it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TestWebTypes.h"

namespace testsvc {

class CTestWebExchange {
public:
    CTestWebExchange(uint64_t connection, size_t maxBodyBytes) : connection_(connection), maxBody_(maxBodyBytes) {}

    // A new request line arrived: `target` exactly as sent.
    void Begin(const char* target);
    // The headers are in; false when they had been taken already (a later call).
    bool HeadersTaken() const { return headersTaken_; }
    void TakeHeaders(const char* method, const char* version);
    void AddHeader(const char* name, size_t nameLen, const char* value, size_t valueLen);
    // Keeps the first maxBodyBytes bytes and counts the rest.
    void AppendBody(const char* data, size_t len);
    // The request is complete: hands it over and readies for the next.
    WebRequest Finish();

    const std::string& Target() const { return request_.target; }

private:
    const uint64_t connection_;
    const size_t maxBody_;
    WebRequest request_;
    bool headersTaken_ = false;
};

}  // namespace testsvc

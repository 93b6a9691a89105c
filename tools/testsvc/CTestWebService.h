// The web side of the loopback test service: an HTTP/1.1 server on an
// ephemeral loopback port (libmicrohttpd, one thread per connection) that
// stands in for the live service's web servers (parameter-file host, API
// host, servlet host, live web host, log server, snapshot server) in engine
// tests. It answers by EXACT request target (path and query as sent) with a
// scripted answer, 404 with an empty body for any other target, and records
// every request it received completely.
//
//   testsvc::CTestWebService web;
//   ASSERT_EQ(web.Start(), 0u);
//   web.Route("/param/qrx.param", 200, "key=value\n", "text/plain");
//   web.Route("/svc/trelvin/log/info?a=1&b=2", testsvc::WebReply(204, "", "", /*delayMs=*/300));
//   web.Route("/snap", testsvc::WebDrop(testsvc::WebAction::Reset));
//   ... point the engine at web.HostPort() ...
//   ASSERT_TRUE(web.WaitForRequests(1, 5000));
//   EXPECT_EQ(web.Requests()[0].Header("Content-Type"), "application/x-www-form-urlencoded");
//
// Requests that libmicrohttpd refuses by itself (a malformed request line,
// headers over maxHeaderBytes) get its own error answer and are not recorded.
// The answers are well-formed HTTP; for malformed answers a test needs a raw
// socket server of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "CTestWebGate.h"
#include "CTestWebRecords.h"
#include "CTestWebRoutes.h"
#include "MoxResult.h"
#include "TestWebTypes.h"

struct MHD_Daemon;

namespace testsvc {

class CTestWebService {
public:
    explicit CTestWebService(const WebServiceConfig& cfg = WebServiceConfig{});
    ~CTestWebService();  // stops
    CTestWebService(const CTestWebService&) = delete;
    CTestWebService& operator=(const CTestWebService&) = delete;

    // Binds the loopback address and starts serving. 0 (also when already
    // running), kErrInvalidArgument for an address outside loopback and 10.77.0.0/16, or a
    // socket code (kSockCreate/kSockBind/kSockListen + errno).
    MoxResult Start();
    // Ends scripted delays and slow bodies, closes every connection (also a
    // stalled client's) and joins every thread. Idempotent; Start may follow.
    void Stop();
    bool Running() const;

    uint16_t Port() const { return port_.load(); }  // kept after Stop
    // "127.0.0.1:<port>" ("[::1]:<port>" for an IPv6 bind address).
    std::string HostPort() const;
    // "http://" + HostPort() + target.
    std::string Url(const std::string& target) const;
    const WebServiceConfig& Config() const { return cfg_; }

    // Sets or replaces the answer of an exact target, also while running.
    void Route(const std::string& target, const WebAnswer& answer);
    void Route(const std::string& target, unsigned status, const std::string& body,
               const std::string& contentType = "");
    bool Unroute(const std::string& target);
    void ClearRoutes();

    std::vector<WebRequest> Requests() const;
    std::vector<WebRequest> Requests(const std::string& target) const;
    size_t Count() const;    // requests received since the last Clear, kept or dropped
    size_t Dropped() const;  // received past maxRecords, not kept
    // True once Count() >= n; false when timeoutMs passed first (monotonic clock).
    bool WaitForRequests(size_t n, int timeoutMs) const;
    void Clear();
    uint64_t Connections() const { return connections_.load(); }  // accepted since construction

private:
    struct Glue;  // the libmicrohttpd callbacks (CTestWebService.cpp)

    const WebServiceConfig cfg_;
    CTestWebRoutes routes_;
    CTestWebRecords records_;
    CTestWebGate gate_;
    mutable std::mutex lifeMu_;  // Start/Stop
    MHD_Daemon* daemon_ = nullptr;
    std::atomic<uint16_t> port_{0};
    std::atomic<uint64_t> connections_{0};
};

}  // namespace testsvc

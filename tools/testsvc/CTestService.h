// The loopback test service: a server of both protocol generations on an
// ephemeral loopback port, for end-to-end tests of the engine's clients. One
// instance plays the redirection server, the media server for viewers and for
// broadcasters, and relays the broadcasters' units to the viewers' parent
// links of the same channel. Tests script answers and faults per connection
// (keyed on the first message type), read the violations it found in what it
// received, and count what it served.
//
//   testsvc::ServiceConfig cfg;               // QRX, 127.0.0.1, channel 1000
//   testsvc::CTestService svc(cfg);
//   ASSERT_EQ(svc.Start(), 0u);
//   svc.Script(testsvc::msg::kViewerStartEx, {.action = testsvc::Action::Alert, .code = 0xE0000123});
//   ... point the engine at 127.0.0.1:svc.Port() ...
//   EXPECT_TRUE(svc.Violations().empty());
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MoxResult.h"
#include "TestSvcContext.h"
#include "TestSvcTypes.h"

namespace testsvc {

class CTestService {
public:
    explicit CTestService(const ServiceConfig& cfg = ServiceConfig{});
    ~CTestService();
    CTestService(const CTestService&) = delete;
    CTestService& operator=(const CTestService&) = delete;

    // Binds the loopback address and starts accepting. 0, or
    // kErrInvalidArgument for an address that is neither loopback nor in
    // 10.77.0.0/16 (CTestSvcSocket::LoopbackAddress), or a socket code.
    MoxResult Start();
    // Ends every connection and joins every thread; returns promptly.
    void Stop();

    uint16_t Port() const { return ctx_.port; }
    const std::string& Host() const { return ctx_.cfg.bindAddress; }
    Generation Gen() const { return ctx_.cfg.gen; }
    const ServiceConfig& Config() const { return ctx_.cfg; }

    // Queues a step for the next connection whose first message has this type.
    bool Script(uint16_t firstType, const Step& step);
    // Lets one held step (Step::held) act: the one that waits now, or the
    // next to wait.
    void Release();
    void ClearScript();
    size_t PendingSteps(uint16_t firstType) const;

    // Makes up `count` units of the channel's synthetic source (video and
    // audio, see CTestSvcSource) behind the newest held unit, as if a
    // broadcaster had sent them; `payloadBytes` sizes the video payloads.
    // Returns the newest sequence number.
    int64_t AddUnits(int64_t chid, uint32_t count, uint32_t payloadBytes = 256);
    ChannelSnapshot Channel(int64_t chid) const;

    std::vector<std::string> Violations() const;
    void ClearViolations();
    std::vector<RequestNote> Requests() const;
    std::vector<RequestNote> Requests(uint16_t type) const;
    Counters Stats() const;
    // The viewers met so far, with the bytes sent to each on parent links.
    std::vector<CTestSvcViewers::Entry> Viewers() const;
    // Sub-streams the parent links serve now (what counts against the
    // origin's capacity).
    int ServedSubStreams() const;

    // Polls `pred` on the monotonic clock until it holds or the time is up
    // (the time scaled up for sanitizer builds: it bounds a broken run only).
    static bool WaitUntil(const std::function<bool()>& pred, int timeoutMs);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void AcceptLoop();
    void Reap(bool all);

    TestSvcContext ctx_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    std::thread acceptThread_;
    std::list<Worker> workers_;  // touched by the accept thread, and by Stop after it ended
    uint64_t nextConnId_ = 1;
    std::mutex lifeMu_;          // Start/Stop
    bool started_ = false;
};

}  // namespace testsvc

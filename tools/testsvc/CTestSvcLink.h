// Message framing on one connection of the service: receives a header and its
// body (checking the version byte and the length limit, counting what came),
// and sends a message, with an armed fault applied to the next one sent.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

#include "CTestSvcSocket.h"
#include "TestSvcContext.h"
#include "TestSvcWire.h"

namespace testsvc {

class CTestSvcLink {
public:
    enum Result { kOk, kTimeout, kClosed, kFailed };
    struct In {
        wire::Header h;
        std::vector<uint8_t> body;
    };

    CTestSvcLink(TestSvcContext& ctx, int fd, std::string label);

    // Receives one message. A version byte other than `version` is a
    // violation (the message is still returned); a length above `limit` is a
    // violation and fails the receive (nothing more is read).
    Result Recv(In* in, int timeoutMs, uint8_t version, uint32_t limit);
    Result Recv(In* in, int timeoutMs);

    // The next Send carries this fault (once); announcedLength is the length
    // OversizeLength announces (0: one above the body limit).
    void ArmFault(Fault f, uint16_t unexpectedType, uint32_t announcedLength = 0);
    // Sends header and body. False when the connection must end: a send
    // failed, or an armed fault cut the message short.
    bool Send(uint16_t type, uint8_t depth, int64_t chid, const std::vector<uint8_t>& body);
    bool SendWithVersion(uint8_t version, uint16_t type, uint8_t depth, int64_t chid,
                         const std::vector<uint8_t>& body);

    void Violation(const std::string& text);
    // Reads a received request into *note, recording what is wrong with it
    // as violations; false when it could not be read at all.
    bool Parse(const In& in, RequestNote* note);
    bool Pause(uint32_t ms);
    // Waits for CTestService::Release; false on Stop.
    bool Hold();
    // Reads and discards until the peer closes or Stop.
    void DrainUntilClosed(int timeoutMs);

    CTestSvcSocket& socket() { return sock_; }
    const sockaddr_storage& peer() const { return peer_; }
    const std::string& label() const { return label_; }
    TestSvcContext& ctx() { return ctx_; }
    Generation gen() const { return ctx_.cfg.gen; }

private:
    TestSvcContext& ctx_;
    CTestSvcSocket sock_;
    std::string label_;
    sockaddr_storage peer_{};
    Fault fault_ = Fault::None;
    uint16_t unexpectedType_ = 0;
    uint32_t announcedLength_ = 0;
};

}  // namespace testsvc

// A child peer for tests: the requesting side of a node's child listener
// (probe, monitor, member list, service request with its acknowledgement,
// sub-stream changes, goodbye, member gossip) and a reader of what the node
// sends while serving. Message bodies are written and read here at explicit
// offsets with the service's own framing, never through the engine's codec,
// so that a layout mistake cannot hide by being made on both sides.
//
// One object drives one connection from one thread. Every wait is bounded by
// the time-out given (or the object's default); nothing blocks without one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CTestSvcSocket.h"
#include "TestSvcTypes.h"
#include "TestSvcWire.h"

namespace testsvc {

class CTestSvcPeerClient {
public:
    enum Result { kOk, kTimeout, kClosed, kFailed };

    // One entry of a redirection or member list (short entries fill ipv4,
    // port, flags and id; long entries also ipv6 and, QRX, attr).
    struct PeerEntry {
        std::string ipv4;
        std::string ipv6;
        uint16_t port = 0;
        uint16_t flags = 0;  // ZVP long entry: the member's 16-bit attribute
        int64_t attr = 0;
        int64_t id = 0;
    };

    struct InfoAnswer {
        std::string text;
        uint32_t payloadLen = 0;    // the length field of the answer
        uint32_t payloadBytes = 0;  // filler bytes that came
        bool allFF = true;          // every filler byte was 0xFF
        // The value of `key` in the key=value text, or "" (and false) when absent.
        bool Value(const std::string& key, std::string* out) const;
        std::map<std::string, std::string> Fields() const;
    };

    struct MonitorAnswer {
        int64_t peerId = 0;
        std::string text;
    };

    struct ServiceAnswer {
        uint16_t type = 0;  // SVC_RES, REDIRECT_INFO or REDIRECT_INFO_EX
        uint32_t code = 0;  // SVC_RES only
        std::vector<PeerEntry> entries;
        bool IsRedirect() const { return type != msg::kSvcRes; }
    };

    // The fields that a member record message carries.
    struct MemberRecord {
        int64_t peerId = 0;
        std::string ipv4;
        std::string ipv6;
        uint16_t port = 0;
        uint64_t attr = 0;
        uint32_t serial = 0, bandwidth = 0, members = 0, ttl = 0;
        int64_t firstSeq = 0, lastSeq = 0;
        uint32_t depth = 0, isp = 0;
    };

    // One message as it came. A media unit (VIDEO_DATA / AUDIO_DATA) keeps its
    // record bytes in `body` and the parsed record in `unit`; the header's
    // depth byte is the unit's flag byte.
    struct Message {
        wire::Header h;
        std::vector<uint8_t> body;
        bool media = false;
        wire::Unit unit;
    };

    // chid and version go into every header sent; the version byte defaults
    // to the generation's.
    CTestSvcPeerClient(Generation g, int64_t chid, int timeoutMs = 3000);
    ~CTestSvcPeerClient();
    CTestSvcPeerClient(const CTestSvcPeerClient&) = delete;
    CTestSvcPeerClient& operator=(const CTestSvcPeerClient&) = delete;

    bool Connect(const std::string& host, uint16_t port);
    void Close();
    void ShutdownSend();
    bool Connected() const { return sock_ != nullptr && sock_->valid(); }
    void SetVersion(uint8_t v) { version_ = v; }
    void SetChannelId(int64_t chid) { chid_ = chid; }
    Generation gen() const { return gen_; }
    // Why the last call failed (framing, layout, unexpected type).
    const std::string& LastError() const { return why_; }

    // Requests. Plain forms carry 32-bit ids and (ZVP) sequence numbers.
    bool SendInfoReq(uint32_t option, uint32_t payloadLen);
    bool SendMonitorReq(uint32_t option);
    bool SendMemberListReq(bool ex, int64_t peerId);
    bool SendServiceReq(bool ex, int64_t peerId, uint32_t mask, int64_t start, uint32_t qtime, uint8_t flags);
    bool SendAck(uint32_t code);
    bool SendAdd(bool ex, int64_t peerId, uint32_t mask, int64_t start, uint8_t flags);
    bool SendDel(bool ex, int64_t peerId, uint32_t mask, uint8_t flags);
    bool SendViewerStop(bool ex, int64_t peerId, uint32_t reason);
    bool SendMemberInfo(bool ex, const MemberRecord& r);
    bool Send(uint16_t type, uint8_t depth, const std::vector<uint8_t>& body);
    bool SendRaw(const std::vector<uint8_t>& bytes);

    // Answers: each reads one message of the expected type(s); another type
    // or a body that does not match its layout exactly is kFailed.
    Result ReadInfoRes(InfoAnswer* out, int timeoutMs = -1);
    Result ReadMonitorRes(MonitorAnswer* out, int timeoutMs = -1);
    Result ReadMemberListRes(std::vector<PeerEntry>* out, int timeoutMs = -1);
    Result ReadServiceAnswer(ServiceAnswer* out, int timeoutMs = -1);
    // The next message, whatever it is.
    Result ReadNext(Message* out, int timeoutMs = -1);
    // Reads until the node closes: kOk when it closed with nothing more sent,
    // kFailed when bytes came first (counted in *extra), kTimeout otherwise.
    Result WaitClosed(int timeoutMs, size_t* extra = nullptr);

    // Entry layouts (12 bytes short; QRX 100, ZVP 92 long), for the tests of
    // a node's lists.
    static size_t EntrySize(Generation g, bool longForm);
    static PeerEntry DecodeEntry(Generation g, bool longForm, const uint8_t* p);
    static std::vector<uint8_t> EncodeEntry(Generation g, bool longForm, const PeerEntry& e);

private:
    bool Fail(const std::string& why);
    Result Bad(const std::string& why);
    Result Expect(Message* m, uint16_t type, int timeoutMs);
    Result ReadEntries(const Message& m, bool longForm, std::vector<PeerEntry>* out);
    int Timeout(int timeoutMs) const { return timeoutMs < 0 ? timeoutMs_ : timeoutMs; }

    Generation gen_;
    int64_t chid_;
    uint8_t version_;
    int timeoutMs_;
    std::unique_ptr<CTestSvcSocket> sock_;
    std::string why_;
};

}  // namespace testsvc

// One message of the WebRTC service link, both ways over its socket:
//
//   u32 body length | u8 operation | u32 request id | u8 field count |
//   field count x (u32 length | bytes)
//
// all numbers big-endian. A request id pairs a reply (kReply) with the
// message that asked for it; 0 for messages that want none. Sizes are
// bounded on both sides: a frame that claims more is refused, never waited
// for, so the reader's buffer stays bounded too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CWebRtcFrame {
public:
    static constexpr size_t kMaxFields = 4;
    static constexpr size_t kMaxFieldBytes = 128 * 1024;
    static constexpr size_t kPrefixBytes = 4;
    static constexpr size_t kHeadBytes = 6;
    static constexpr size_t kMaxBodyBytes = kHeadBytes + kMaxFields * (4 + kMaxFieldBytes);
    static constexpr size_t kMaxFrameBytes = kPrefixBytes + kMaxBodyBytes;

    enum Operation : uint8_t {
        // To the service.
        kLaunch = 1,          // log directory, log level (int64)
        kAddPeer = 2,         // request text; declared, never sent
        kStopWebRTC = 3,
        kGetStatus = 4,       // wants a reply: the status text
        // To the agent.
        kGetLogDirectory = 16,  // wants a reply: a text
        kGetLogLevel = 17,      // wants a reply: an int64
        kGetRequest = 18,       // wants a reply: the oldest request, or empty
        kShowStatusIcon = 19,
        kHideStatusIcon = 20,
        kSetStatusString = 21,  // a text; wants a reply: the text in capitals
        // Either way: the answer to the message with the same request id.
        kReply = 32,
    };

    enum DecodeResult { kComplete, kNeedMore, kBad };

    uint8_t operation = 0;
    uint32_t requestId = 0;
    std::vector<std::string> fields;

    // Appends the encoded frame to out. false (out unchanged) when it has too
    // many fields or a field is too long.
    bool Encode(std::string& out) const;
    // Reads one frame from the start of data. kComplete: *this filled and
    // *used set to its size; kNeedMore: a well-formed start, more bytes to
    // come; kBad: not a frame within the bounds (the stream is then lost).
    DecodeResult Decode(const uint8_t* data, size_t size, size_t* used);

    // A reader's buffer: hands every complete frame at its start to each, in
    // order (each answers false to stop there), and removes what it handed
    // on. false when the bytes are no frame within the bounds.
    static bool TakeFrames(std::string& buffer, const std::function<bool(const CWebRtcFrame&)>& each);

    // An int64 field (8 bytes, big-endian); false when the field has another size.
    static std::string Int64Field(int64_t value);
    static bool ReadInt64(const std::string& field, int64_t* value);
};

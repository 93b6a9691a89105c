// The two protocol generations side by side. Framing, media records, unit
// holders, striping and the codec are written once as templates over one of
// these traits types; every way in which the generations differ is a member
// here, so that a difference is never hidden in a copied file.
#pragma once

#include <cstddef>
#include <cstdint>

struct QRXGeneration {
    static constexpr const char* kName = "QRX";
    static constexpr int kIndex = 0;  // column of the message type table
    // Message names and their writer/reader names carry this prefix.
    static constexpr const char* kPrefix = "QRX_";
    // File names that the codec's and the holder's log lines carry.
    static constexpr const char* kMsgLogFile = "CQRXMsg";
    static constexpr const char* kDataLogFile = "CQRXStreamData";

    // Message header: 20 bytes, 64-bit channel id, 4 reserved bytes.
    using ChId = int64_t;
    static constexpr size_t kHeaderSize = 20;
    static constexpr uint8_t kVersion = 0x40;
    static constexpr size_t kReservedSize = 4;  // bytes 4-7, written 0, never read
    static constexpr size_t kChIdOffset = 8;
    static constexpr size_t kChIdSize = 8;
    static constexpr size_t kLengthOffset = 16;

    // Media record: 64-bit sequence numbers, 48-byte head, CRC behind the payload.
    using Seq = int64_t;
    static constexpr size_t kSeqSize = 8;
    static constexpr size_t kRecordHead = 48;
    static constexpr size_t kAttrOffset = 16;
    static constexpr size_t kTimeOffset = 20;
    // The holder keeps a host-order copy of the attribute and can blank units.
    static constexpr bool kHolderKeepsAttribute = true;
    static constexpr bool kHasEmptyData = true;
    // GetMediaDataLen can read the payload length of a big-endian record too.
    static constexpr bool kMediaLenOrderFlag = true;
    // Receivers refuse negative sequence numbers and log negative times.
    static constexpr bool kCheckSignedValues = true;
    // Attribute 0x08000000 switches the receiver's CRC check off.
    static constexpr bool kHonoursNoCrcAttribute = true;
    // Reading a record back fills the CRC of the caller's record.
    static constexpr bool kReadBackTakesCrc = true;
    // The receiver's "maybe corrupted data" line names the attribute.
    static constexpr bool kCorruptLogHasAttr = true;
};

struct ZVPGeneration {
    static constexpr const char* kName = "ZVP";
    static constexpr int kIndex = 1;
    static constexpr const char* kPrefix = "ZVP_";
    static constexpr const char* kMsgLogFile = "CZVPMsg";
    static constexpr const char* kDataLogFile = "CZVPStreamData";

    // Message header: 12 bytes, 32-bit channel id, no reserved field.
    using ChId = int32_t;
    static constexpr size_t kHeaderSize = 12;
    static constexpr uint8_t kVersion = 0x39;
    static constexpr size_t kReservedSize = 0;
    static constexpr size_t kChIdOffset = 4;
    static constexpr size_t kChIdSize = 4;
    static constexpr size_t kLengthOffset = 8;

    // Media record: 32-bit sequence numbers, 40-byte head.
    using Seq = uint32_t;
    static constexpr size_t kSeqSize = 4;
    static constexpr size_t kRecordHead = 40;
    static constexpr size_t kAttrOffset = 8;
    static constexpr size_t kTimeOffset = 12;
    static constexpr bool kHolderKeepsAttribute = false;
    static constexpr bool kHasEmptyData = false;
    static constexpr bool kMediaLenOrderFlag = false;
    // Sequence numbers are unsigned; nothing to refuse.
    static constexpr bool kCheckSignedValues = false;
    // Every record with a CRC is checked.
    static constexpr bool kHonoursNoCrcAttribute = false;
    // The ring leaves the CRC of the caller's record as it was.
    static constexpr bool kReadBackTakesCrc = false;
    static constexpr bool kCorruptLogHasAttr = false;
};

// What both generations share, derived from the traits.
template <class G>
struct TGenLimits {
    // Scratch buffer of a codec object, small and large.
    static constexpr uint32_t kSmallScratch = 131072;
    static constexpr uint32_t kLargeScratch = 1048576;
    // The largest body that a header check accepts: the scratch less the header.
    static constexpr uint32_t kSmallBodyLimit = kSmallScratch - G::kHeaderSize;
    static constexpr uint32_t kLargeBodyLimit = kLargeScratch - G::kHeaderSize;
    // A media record without payload: head plus CRC.
    static constexpr uint32_t kRecordFixed = G::kRecordHead + 4;
    // The largest payload a media data message can carry to a large receiver.
    static constexpr uint32_t kMaxPayload = kLargeBodyLimit - kRecordFixed;
};

// The service's own framing: both message headers, big-endian field access at
// explicit offsets, and the media record. Written from the layout tables and
// independent of the engine's codec, so that a layout mistake cannot hide by
// being made on both sides of a test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TestSvcTypes.h"

namespace testsvc::wire {

constexpr size_t kQrxHeaderSize = 20;
constexpr size_t kZvpHeaderSize = 12;
constexpr uint8_t kQrxVersion = 0x40;
constexpr uint8_t kZvpVersion = 0x39;
constexpr uint8_t kZvpProbePayloadVersion = 0x25;
constexpr uint32_t kQrxBodyLimit = 1048556;
constexpr uint32_t kZvpBodyLimit = 1048564;
constexpr uint32_t kAttrKeyFrame = 0x00010000;
constexpr uint32_t kAttrNoCrc = 0x08000000;
constexpr uint64_t kBroptExtData = 0x20000000;

size_t HeaderSize(Generation g);
uint8_t Version(Generation g);
uint32_t BodyLimit(Generation g);
size_t RecordOverhead(Generation g);  // 52 / 44: record bytes besides the payload

struct Header {
    uint8_t version = 0;
    uint8_t depth = 0;
    uint16_t type = 0;
    int64_t chid = -1;  // ZVP: the 32-bit field sign-extended
    uint32_t length = 0;
};

// QRX: [0]ver [1]depth [2..3]type [4..7]0 [8..15]chid [16..19]len.
// ZVP: [0]ver [1]depth [2..3]type [4..7]chid [8..11]len.
void EncodeHeader(Generation g, const Header& h, uint8_t* out);
Header DecodeHeader(Generation g, const uint8_t* in);

void Put16(uint8_t* p, uint16_t v);
void Put32(uint8_t* p, uint32_t v);
void Put64(uint8_t* p, uint64_t v);
uint16_t Get16(const uint8_t* p);
uint32_t Get32(const uint8_t* p);
uint64_t Get64(const uint8_t* p);
// A fixed-width text field: the text cut to the width, zero-filled behind it.
void PutText(uint8_t* p, size_t width, const std::string& text);
// Up to the first zero byte or the end of the field.
std::string GetText(const uint8_t* p, size_t width);
// Network-order IPv4 bytes of a dotted text; false (and zeros) when it is none.
bool PutIPv4(uint8_t* p, const std::string& dotted);

uint32_t Crc32(const uint8_t* p, size_t n);

// One media unit, host order.
struct Unit {
    int64_t seq = 0;
    int64_t typeSeq = 0;
    uint32_t attr = 0;
    int64_t ts = 0;
    int64_t ts2 = 0;
    uint16_t aux[4] = {0, 0, 0, 0};
    std::vector<uint8_t> payload;
    uint32_t crc = 0;
};

// QRX: seq i64@0, typeSeq i64@8, attr@16, ts@20, ts2@28, aux@36, n@44,
// payload@48, crc@48+n. ZVP: seq u32@0, typeSeq u32@4, attr@8, ts@12,
// ts2@20, aux@28, n@36, payload@40, crc@40+n.
std::vector<uint8_t> BuildRecord(Generation g, const Unit& u, bool withCrc);
// Reads a record strictly: payload + overhead must equal len exactly. The CRC
// is checked by the caller (a 0 CRC means none). Returns false with a reason.
bool ParseRecord(Generation g, const uint8_t* body, size_t len, Unit* out, std::string* why);
// The CRC that the record carries and the one computed over its bytes.
bool RecordCrcMatches(const uint8_t* body, size_t len, uint32_t* carried, uint32_t* computed);

std::string Hex(uint32_t v);

}  // namespace testsvc::wire

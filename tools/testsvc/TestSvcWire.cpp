/*
 * Converts message headers and media records between structs and the big-endian bytes of both
 * protocol generations. The two layouts differ in field widths and offsets, so each encoder and
 * its decoder branch on the generation and must be changed together. The functions keep no state,
 * and the fixed-offset ones check no bounds: the caller supplies large enough buffers.
 */
#include "TestSvcWire.h"

#include <arpa/inet.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace testsvc::wire {

size_t HeaderSize(Generation g) { return g == Generation::QRX ? kQrxHeaderSize : kZvpHeaderSize; }
uint8_t Version(Generation g) { return g == Generation::QRX ? kQrxVersion : kZvpVersion; }
uint32_t BodyLimit(Generation g) { return g == Generation::QRX ? kQrxBodyLimit : kZvpBodyLimit; }
// Fixed fields plus the trailing 4-byte CRC: 48 + 4 for QRX, 40 + 4 for ZVP. These must agree with
// `head` in BuildRecord and ParseRecord.
size_t RecordOverhead(Generation g) { return g == Generation::QRX ? 52 : 44; }

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (56 - 8 * i));
}
uint16_t Get16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint64_t Get64(const uint8_t* p) { return (uint64_t(Get32(p)) << 32) | Get32(p + 4); }

// Text as long as the field or longer is cut and leaves no terminating zero: "abcdef" in width 4
// is stored as "abcd". GetText therefore also stops at the width.
void PutText(uint8_t* p, size_t width, const std::string& text) {
    std::memset(p, 0, width);
    std::memcpy(p, text.data(), text.size() < width ? text.size() : width);
}

std::string GetText(const uint8_t* p, size_t width) {
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Text that does not parse, the empty string included, leaves four zero bytes, so the field is
// written either way.
bool PutIPv4(uint8_t* p, const std::string& dotted) {
    in_addr a{};
    if (inet_pton(AF_INET, dotted.c_str(), &a) != 1) {
        std::memset(p, 0, 4);
        return false;
    }
    std::memcpy(p, &a, 4);  // already network order
    return true;
}

void EncodeHeader(Generation g, const Header& h, uint8_t* out) {
    out[0] = h.version;
    out[1] = h.depth;
    Put16(out + 2, h.type);
    if (g == Generation::QRX) {
        Put32(out + 4, 0);
        Put64(out + 8, uint64_t(h.chid));
        Put32(out + 16, h.length);
    } else {
        // ZVP carries only the low 32 bits of the id. -1 goes out as FFFFFFFF, and DecodeHeader
        // sign-extends it back to -1.
        Put32(out + 4, uint32_t(int32_t(h.chid)));
        Put32(out + 8, h.length);
    }
}

Header DecodeHeader(Generation g, const uint8_t* in) {
    Header h;
    h.version = in[0];
    h.depth = in[1];
    h.type = Get16(in + 2);
    if (g == Generation::QRX) {
        h.chid = int64_t(Get64(in + 8));
        h.length = Get32(in + 16);
    } else {
        h.chid = int64_t(int32_t(Get32(in + 4)));
        h.length = Get32(in + 8);
    }
    return h;
}

uint32_t Crc32(const uint8_t* p, size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        // zlib takes a uInt length, which can be narrower than size_t, so long input is fed in
        // pieces of at most 1 GiB.
        uInt chunk = n > 0x40000000u ? 0x40000000u : uInt(n);
        c = crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return uint32_t(c);
}

std::vector<uint8_t> BuildRecord(Generation g, const Unit& u, bool withCrc) {
    const size_t n = u.payload.size();
    std::vector<uint8_t> r(RecordOverhead(g) + n, 0);
    uint8_t* b = r.data();
    size_t head;
    if (g == Generation::QRX) {
        Put64(b + 0, uint64_t(u.seq));
        Put64(b + 8, uint64_t(u.typeSeq));
        Put32(b + 16, u.attr);
        Put64(b + 20, uint64_t(u.ts));
        Put64(b + 28, uint64_t(u.ts2));
        for (int i = 0; i < 4; ++i) Put16(b + 36 + 2 * i, u.aux[i]);
        Put32(b + 44, uint32_t(n));
        head = 48;
    } else {
        // Sequence numbers are cut to 32 bits here and read back unsigned, so -1 returns as
        // 4294967295, whereas QRX keeps it as -1.
        Put32(b + 0, uint32_t(u.seq));
        Put32(b + 4, uint32_t(u.typeSeq));
        Put32(b + 8, u.attr);
        Put64(b + 12, uint64_t(u.ts));
        Put64(b + 20, uint64_t(u.ts2));
        for (int i = 0; i < 4; ++i) Put16(b + 28 + 2 * i, u.aux[i]);
        Put32(b + 36, uint32_t(n));
        head = 40;
    }
    if (n) std::memcpy(b + head, u.payload.data(), n);
    // The CRC covers fixed fields and payload, so it must be written last. With 100 payload bytes,
    // a QRX record has it at offset 148 of 152.
    Put32(b + head + n, withCrc ? Crc32(b, head + n) : 0);
    return r;
}

// On failure `out` is left untouched and `why` holds the reason. The CRC is only stored, not
// verified; RecordCrcMatches does that.
bool ParseRecord(Generation g, const uint8_t* b, size_t len, Unit* out, std::string* why) {
    const size_t over = RecordOverhead(g);
    if (len < over) {
        *why = "record shorter than " + std::to_string(over) + " bytes (" + std::to_string(len) + ")";
        return false;
    }
    Unit u;
    size_t head;
    uint32_t n;
    if (g == Generation::QRX) {
        u.seq = int64_t(Get64(b + 0));
        u.typeSeq = int64_t(Get64(b + 8));
        u.attr = Get32(b + 16);
        u.ts = int64_t(Get64(b + 20));
        u.ts2 = int64_t(Get64(b + 28));
        for (int i = 0; i < 4; ++i) u.aux[i] = Get16(b + 36 + 2 * i);
        n = Get32(b + 44);
        head = 48;
    } else {
        u.seq = int64_t(Get32(b + 0));
        u.typeSeq = int64_t(Get32(b + 4));
        u.attr = Get32(b + 8);
        u.ts = int64_t(Get64(b + 12));
        u.ts2 = int64_t(Get64(b + 20));
        for (int i = 0; i < 4; ++i) u.aux[i] = Get16(b + 28 + 2 * i);
        n = Get32(b + 36);
        head = 40;
    }
    // The sum is taken in 64 bits so that a huge announced length cannot wrap. Equality also keeps
    // the payload and CRC reads below inside the body.
    if (uint64_t(n) + over != len) {
        *why = "payload " + std::to_string(n) + " + " + std::to_string(over) + " != body length " +
               std::to_string(len);
        return false;
    }
    u.payload.assign(b + head, b + head + n);
    u.crc = Get32(b + head + n);
    *out = std::move(u);
    return true;
}

// Needs no generation because the CRC is the last four bytes in both layouts. Below four bytes the
// outputs are not set.
bool RecordCrcMatches(const uint8_t* body, size_t len, uint32_t* carried, uint32_t* computed) {
    if (len < 4) return false;
    *carried = Get32(body + len - 4);
    *computed = Crc32(body, len - 4);
    return *carried == *computed;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

}  // namespace testsvc::wire

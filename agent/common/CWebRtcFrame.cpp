/*
 * Turns messages of the service link into length-prefixed big-endian bytes and back. Encode checks
 * every bound before it writes anything; Decode reads one frame and fills the object only when the
 * whole of it has passed. TakeFrames runs Decode repeatedly over a stream buffer and keeps an
 * unfinished tail for the next read.
 */
#include "CWebRtcFrame.h"

namespace {

void PutU32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

uint32_t GetU32(const uint8_t* p)
{
    // Each byte is widened before its shift: as a plain int, 0x80 shifted by 24 would reach the
    // sign bit.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

}  // namespace

bool CWebRtcFrame::Encode(std::string& out) const
{
    if (fields.size() > kMaxFields) return false;
    size_t body = kHeadBytes;
    for (const std::string& f : fields) {
        if (f.size() > kMaxFieldBytes) return false;
        // The fields "ab" and "" give a body of 6 + 6 + 4 = 16, so the frame takes 20 bytes.
        body += 4 + f.size();
    }
    out.reserve(out.size() + kPrefixBytes + body);
    PutU32(out, static_cast<uint32_t>(body));
    out.push_back(static_cast<char>(operation));
    PutU32(out, requestId);
    out.push_back(static_cast<char>(fields.size()));
    for (const std::string& f : fields) {
        PutU32(out, static_cast<uint32_t>(f.size()));
        out.append(f);
    }
    return true;
}

CWebRtcFrame::DecodeResult CWebRtcFrame::Decode(const uint8_t* data, size_t size, size_t* used)
{
    if (size < kPrefixBytes) return kNeedMore;
    const uint32_t body = GetU32(data);
    if (body < kHeadBytes || body > kMaxBodyBytes) return kBad;
    // The head alone already tells a bad field count: refuse it before waiting.
    if (size >= kPrefixBytes + kHeadBytes && data[kPrefixBytes + 5] > kMaxFields) return kBad;
    // Cannot wrap, as size is at least kPrefixBytes here.
    if (size - kPrefixBytes < body) return kNeedMore;

    const uint8_t* p = data + kPrefixBytes;
    const uint8_t* const end = p + body;
    const uint8_t op = p[0];
    const uint32_t id = GetU32(p + 1);
    const size_t count = p[5];
    p += kHeadBytes;
    std::vector<std::string> read;
    read.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Compares the bytes left, so that p never moves past end.
        if (static_cast<size_t>(end - p) < 4) return kBad;
        const uint32_t length = GetU32(p);
        p += 4;
        if (length > kMaxFieldBytes || length > static_cast<size_t>(end - p)) return kBad;
        read.emplace_back(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    // Left-over bytes mean that the body length and the fields disagree.
    if (p != end) return kBad;
    // Members change only from here on; a failed decode leaves them as they were.
    operation = op;
    requestId = id;
    fields = std::move(read);
    *used = kPrefixBytes + body;
    return kComplete;
}

bool CWebRtcFrame::TakeFrames(std::string& buffer, const std::function<bool(const CWebRtcFrame&)>& each)
{
    size_t offset = 0;
    bool good = true;
    for (bool more = true; more;) {
        CWebRtcFrame frame;
        size_t used = 0;
        const DecodeResult r =
            frame.Decode(reinterpret_cast<const uint8_t*>(buffer.data()) + offset, buffer.size() - offset, &used);
        good = r != kBad;
        if (r != kComplete) break;
        offset += used;
        more = each(frame);
    }
    // One erase after the loop also drops the frames handed on before a bad one.
    buffer.erase(0, offset);
    return good;
}

std::string CWebRtcFrame::Int64Field(int64_t value)
{
    std::string out;
    const uint64_t v = static_cast<uint64_t>(value);
    // 2 becomes seven zero bytes and 0x02; -1 becomes eight bytes of 0xFF.
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
    return out;
}

bool CWebRtcFrame::ReadInt64(const std::string& field, int64_t* value)
{
    if (field.size() != 8) return false;
    uint64_t v = 0;
    for (unsigned char c : field) v = (v << 8) | c;
    *value = static_cast<int64_t>(v);
    return true;
}

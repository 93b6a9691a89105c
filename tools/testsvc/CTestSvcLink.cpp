/*
 * Moves framed messages over one socket: a header of fixed size, then as many body bytes as the
 * header announces. Receiving checks the header before the body is read and counts the message on
 * the shared ledger once it is whole; protocol errors go to the same ledger, prefixed with the
 * link's label. Sending builds header and body in one buffer, and a fault armed beforehand bends
 * the next message and is then forgotten. A false or failed result means that the caller has to
 * end the connection, because the byte stream may no longer stand at a message boundary.
 */
#include "CTestSvcLink.h"

#include <cerrno>

#include "TestSvcRequest.h"

namespace testsvc {

namespace {
// Offset of the payload in a record. The four bytes before it hold the payload length and the four
// behind the payload the CRC, so 100 payload bytes make a QRX record of 48 + 100 + 4 = 152 bytes.
size_t RecordHead(Generation g) { return g == Generation::QRX ? 48 : 40; }

// Sets the top bit of a record's two time fields; a record that carries a CRC
// gets the one of its new bytes, so only the times are wrong.
void NegateRecordTimes(Generation g, uint8_t* rec, size_t len) {
    const size_t head = RecordHead(g);
    const size_t times = g == Generation::QRX ? 20 : 12;
    // Anything shorter has no complete head and CRC field and is left as it is, which also keeps
    // the writes below inside the buffer.
    if (len < head + 4) return;
    rec[times] |= 0x80;
    rec[times + 8] |= 0x80;
    const size_t n = wire::Get32(rec + head - 4);
    // The CRC is rewritten only where the payload length leads exactly to the last four bytes; a
    // stored 0 means the record carries none and stays 0.
    if (head + n + 4 != len || wire::Get32(rec + head + n) == 0) return;
    wire::Put32(rec + head + n, wire::Crc32(rec, head + n));
}

// The head of `body` (a record of at least head + 4 bytes) with length 0 and
// the CRC of the head when the record carried one.
void EmptyRecordPayload(Generation g, const std::vector<uint8_t>& body, uint8_t* rec) {
    const size_t head = RecordHead(g);
    // Read from the original body, because rec is the shortened copy and its last four bytes are
    // not the CRC.
    const bool crc = wire::Get32(body.data() + body.size() - 4) != 0;
    // The length has to be zeroed first, since the CRC on the next line covers the head that
    // contains it.
    wire::Put32(rec + head - 4, 0);
    wire::Put32(rec + head, crc ? wire::Crc32(rec, head) : 0);
}
}  // namespace

CTestSvcLink::CTestSvcLink(TestSvcContext& ctx, int fd, std::string label)
    : ctx_(ctx), sock_(fd, ctx.stopFd), label_(std::move(label)) {
    socklen_t len = sizeof peer_;
    // AF_UNSPEC marks a peer without a known address, so peer() can be read after a failed lookup
    // too.
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer_), &len) != 0) peer_.ss_family = AF_UNSPEC;
}

void CTestSvcLink::Violation(const std::string& text) { ctx_.ledger.Violation(label_ + ": " + text); }

bool CTestSvcLink::Parse(const In& in, RequestNote* note) {
    std::vector<std::string> problems;
    const bool usable = ParseRequest(gen(), in.h, in.body.data(), in.body.size(), note, &problems);
    // Problems are recorded even when the request is usable, so a request can be served and still
    // count as a violation.
    for (const auto& p : problems) Violation(p);
    return usable;
}

bool CTestSvcLink::Pause(uint32_t ms) { return CTestSvcSocket::Pause(ctx_.stopFd, ms); }

bool CTestSvcLink::Hold() { return CTestSvcSocket::Hold(ctx_.stopFd, ctx_.releaseFd); }

CTestSvcLink::Result CTestSvcLink::Recv(In* in, int timeoutMs) {
    return Recv(in, timeoutMs, wire::Version(gen()), wire::BodyLimit(gen()));
}

// timeoutMs covers the wait for the header only; once a header has arrived, the body gets the
// configured receive time-out.
CTestSvcLink::Result CTestSvcLink::Recv(In* in, int timeoutMs, uint8_t version, uint32_t limit) {
    uint8_t hb[wire::kQrxHeaderSize];
    const size_t hs = wire::HeaderSize(gen());
    switch (sock_.RecvExact(hb, hs, timeoutMs)) {
    case CTestSvcSocket::kOk:
        break;
    case CTestSvcSocket::kTimeout:
        return kTimeout;
    case CTestSvcSocket::kClosed:
        return kClosed;
    default:
        return kFailed;
    }
    in->h = wire::DecodeHeader(gen(), hb);
    if (in->h.version != version)
        Violation(TypeName(in->h.type) + ": version " + wire::Hex(in->h.version) + ", expected " +
                  wire::Hex(version));
    // Tested before the resize, so a wrong length cannot cause a huge allocation. The announced
    // body stays unread, so the link cannot be used for another receive.
    if (in->h.length > limit) {
        Violation(TypeName(in->h.type) + ": body length " + std::to_string(in->h.length) + " above the limit " +
                  std::to_string(limit));
        return kFailed;
    }
    in->body.resize(in->h.length);
    if (in->h.length) {
        auto s = sock_.RecvExact(in->body.data(), in->h.length, ctx_.cfg.recvTimeoutMs);
        if (s != CTestSvcSocket::kOk) {
            Violation(TypeName(in->h.type) + ": body cut short (" + std::to_string(in->h.length) +
                      " bytes announced)");
            // A time-out inside the body is reported as kFailed, not kTimeout: the header is
            // already consumed, and a retry would take body bytes for a header.
            return s == CTestSvcSocket::kClosed ? kClosed : kFailed;
        }
    }
    ctx_.ledger.CountReceived(in->h.type, hs + in->h.length);
    return kOk;
}

void CTestSvcLink::ArmFault(Fault f, uint16_t unexpectedType, uint32_t announcedLength) {
    fault_ = f;
    unexpectedType_ = unexpectedType;
    announcedLength_ = announcedLength;
}

bool CTestSvcLink::Send(uint16_t type, uint8_t depth, int64_t chid, const std::vector<uint8_t>& body) {
    return SendWithVersion(wire::Version(gen()), type, depth, chid, body);
}

bool CTestSvcLink::SendWithVersion(uint8_t version, uint16_t type, uint8_t depth, int64_t chid,
                                   const std::vector<uint8_t>& body) {
    wire::Header h;
    h.version = version;
    h.depth = depth;
    h.type = type;
    h.chid = chid;
    h.length = uint32_t(body.size());
    size_t bodyBytes = body.size();
    bool endAfter = false;
    const Fault f = fault_;
    // Cleared before anything is sent, so the fault is used up even if the send fails.
    fault_ = Fault::None;
    switch (f) {
    case Fault::None:
        break;
    case Fault::WrongVersion:
        // The version byte of the other generation, which replaces the one the caller passed.
        h.version = gen() == Generation::QRX ? wire::kZvpVersion : wire::kQrxVersion;
        break;
    case Fault::WrongChannel:
        h.chid = chid == -1 ? 0x7777 : chid + 1;
        break;
    case Fault::OversizeLength:
        // Only the header goes out. The peer is left waiting for a body, hence the false result
        // that ends the link.
        h.length = announcedLength_ != 0 ? announcedLength_ : wire::BodyLimit(gen()) + 1;
        bodyBytes = 0;
        endAfter = true;
        break;
    case Fault::TruncatedBody:
        if (body.empty()) h.length = 4;  // announce something that never comes
        // The header keeps the full length: a body of 10 bytes is announced as 10 and sent as 5.
        bodyBytes = body.size() / 2;
        endAfter = true;
        break;
    case Fault::UnexpectedType:
        h.type = unexpectedType_;
        break;
    case Fault::EmptyBody:
        bodyBytes = 0;
        h.length = 0;
        break;
    case Fault::BodyShortByOne:
        // The announced length shrinks with the body, so the framing stays valid and only the
        // content is short. An empty body goes out unchanged.
        if (!body.empty()) bodyBytes = body.size() - 1;
        h.length = uint32_t(bodyBytes);
        break;
    case Fault::RecordTooShort:
        // 20 bytes end inside the record head of both generations (40 and 48 bytes).
        bodyBytes = body.size() < 20 ? body.size() : 20;
        h.length = uint32_t(bodyBytes);
        break;
    case Fault::SeqAllOnes:
    case Fault::TimeNegative:
        break;  // applied to the copied body below
    case Fault::EmptyPayload:
        // Keeps room for the head and a CRC field. A shorter body is sent whole, and the size test
        // further down then skips the rewriting.
        if (body.size() >= RecordHead(gen()) + 4) bodyBytes = RecordHead(gen()) + 4;
        h.length = uint32_t(bodyBytes);
        break;
    }
    const size_t hs = wire::HeaderSize(gen());
    std::vector<uint8_t> out(hs + bodyBytes);
    wire::EncodeHeader(gen(), h, out.data());
    if (bodyBytes) std::copy(body.begin(), body.begin() + long(bodyBytes), out.begin() + long(hs));
    if (f == Fault::SeqAllOnes)
        for (size_t i = 0; i < (gen() == Generation::QRX ? 8u : 4u) && i < bodyBytes; ++i) out[hs + i] = 0xFF;
    if (f == Fault::TimeNegative) NegateRecordTimes(gen(), out.data() + hs, bodyBytes);
    if (f == Fault::EmptyPayload && bodyBytes == RecordHead(gen()) + 4)
        EmptyRecordPayload(gen(), body, out.data() + hs);
    if (sock_.SendAll(out.data(), out.size(), ctx_.cfg.sendTimeoutMs) != CTestSvcSocket::kOk) return false;
    // Counted under the type the caller asked for, even if a fault changed it in the header, and
    // with the bytes really sent.
    ctx_.ledger.CountSent(type, out.size());
    return !endAfter;
}

// The time-out applies to each wait, so a peer that keeps sending prolongs the drain.
void CTestSvcLink::DrainUntilClosed(int timeoutMs) {
    uint8_t buf[4096];
    for (;;) {
        if (sock_.WaitReadable(timeoutMs) != CTestSvcSocket::kOk) return;
        ssize_t r = ::recv(sock_.fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (r == 0) return;
        // These three errors only mean that nothing could be read just now, so the loop waits
        // again.
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    }
}

}  // namespace testsvc

/*
 * Plays a peer on one loopback connection, building request bodies field by field and decoding the
 * answers. The typed senders frame their body in Send and pass it to SendRaw, while the typed
 * readers go through Expect to ReadNext, which takes one whole message off the stream and checks
 * media records. The generation fixed at construction selects header size, field widths and entry
 * layouts. Connect has to succeed before anything can be sent or read, and most failures leave
 * their reason in why_.
 */
#include "CTestSvcPeerClient.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace testsvc {

namespace {

using Bytes = std::vector<uint8_t>;

// A body under construction, written at running offsets, big-endian.
class BodyWriter {
public:
    void U16(uint16_t v) { wire::Put16(Grow(2), v); }
    void U32(uint32_t v) { wire::Put32(Grow(4), v); }
    void U64(uint64_t v) { wire::Put64(Grow(8), v); }
    // An id or sequence number: 8 bytes in the wide form, else 4.
    void Num(bool wide, int64_t v) {
        // The narrow form keeps the low 32 bits, so -1 goes out as 0xFFFFFFFF.
        if (wide)
            U64(uint64_t(v));
        else
            U32(uint32_t(v));
    }
    void Text(size_t width, const std::string& s) { wire::PutText(Grow(width), width, s); }
    void IPv4(const std::string& dotted) { wire::PutIPv4(Grow(4), dotted); }
    // Moves the bytes out, so the writer is finished after this call.
    Bytes Take() { return std::move(b_); }

private:
    // Appends n zero bytes and returns their start. The pointer holds only until the next call,
    // since resize may move the buffer; each writer therefore uses it at once.
    uint8_t* Grow(size_t n) {
        b_.resize(b_.size() + n);
        return b_.data() + b_.size() - n;
    }
    Bytes b_;
};

std::string Ipv4Text(const uint8_t* p) {
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
           std::to_string(p[3]);
}

CTestSvcPeerClient::Result FromStatus(CTestSvcSocket::Status s) {
    switch (s) {
    case CTestSvcSocket::kOk:
        return CTestSvcPeerClient::kOk;
    case CTestSvcSocket::kTimeout:
        return CTestSvcPeerClient::kTimeout;
    case CTestSvcSocket::kClosed:
        return CTestSvcPeerClient::kClosed;
    // Stop and socket errors have no result of their own and become kFailed.
    default:
        return CTestSvcPeerClient::kFailed;
    }
}

}  // namespace

bool CTestSvcPeerClient::InfoAnswer::Value(const std::string& key, std::string* out) const {
    auto f = Fields();
    auto it = f.find(key);
    if (it == f.end()) {
        // Cleared so that the caller does not go on with a value from an earlier lookup; the false
        // result tells a missing key from an empty value.
        out->clear();
        return false;
    }
    *out = it->second;
    return true;
}

std::map<std::string, std::string> CTestSvcPeerClient::InfoAnswer::Fields() const {
    std::map<std::string, std::string> f;
    size_t pos = 0;
    // The text "a=1;b=x=y;c" gives a = "1" and b = "x=y"; c has no equals sign and is dropped. For
    // a repeated key the last value wins. At the end of the text, pos becomes size + 1 and the
    // loop stops.
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(pos, end - pos);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) f[pair.substr(0, eq)] = pair.substr(eq + 1);
        pos = end + 1;
    }
    return f;
}

CTestSvcPeerClient::CTestSvcPeerClient(Generation g, int64_t chid, int timeoutMs)
    : gen_(g), chid_(chid), version_(wire::Version(g)), timeoutMs_(timeoutMs) {}

CTestSvcPeerClient::~CTestSvcPeerClient() = default;

bool CTestSvcPeerClient::Fail(const std::string& why) {
    why_ = why;
    return false;
}

CTestSvcPeerClient::Result CTestSvcPeerClient::Bad(const std::string& why) {
    why_ = why;
    return kFailed;
}

bool CTestSvcPeerClient::Connect(const std::string& host, uint16_t port) {
    // The old connection goes first, so after a failed Connect the client is not connected at all.
    Close();
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (!CTestSvcSocket::LoopbackAddress(host, port, &addr, &len)) return Fail("not a loopback address: " + host);
    // No stop descriptor: poll ignores a negative one, the time-out bounds it.
    const int fd = CTestSvcSocket::ConnectLoopback(addr, port, timeoutMs_, -1);
    if (fd < 0) return Fail("connect to " + host + ":" + std::to_string(port) + " failed");
    sock_ = std::make_unique<CTestSvcSocket>(fd, -1);
    return true;
}

void CTestSvcPeerClient::Close() { sock_.reset(); }

void CTestSvcPeerClient::ShutdownSend() {
    // Closes only the sending half: the peer sees the end of the stream, while its answers can
    // still be read.
    if (Connected()) ::shutdown(sock_->fd(), SHUT_WR);
}

// Sends the bytes without adding a header, so a test can also send incomplete or malformed
// messages.
bool CTestSvcPeerClient::SendRaw(const Bytes& bytes) {
    if (!Connected()) return Fail("not connected");
    if (sock_->SendAll(bytes.data(), bytes.size(), timeoutMs_) != CTestSvcSocket::kOk) return Fail("send failed");
    return true;
}

bool CTestSvcPeerClient::Send(uint16_t type, uint8_t depth, const Bytes& body) {
    const size_t hs = wire::HeaderSize(gen_);
    Bytes b(hs + body.size());
    wire::Header h;
    h.version = version_;
    h.depth = depth;
    h.type = type;
    h.chid = chid_;
    h.length = uint32_t(body.size());
    wire::EncodeHeader(gen_, h, b.data());
    // The test avoids passing memcpy the pointer of an empty vector, which may be null.
    if (!body.empty()) std::memcpy(b.data() + hs, body.data(), body.size());
    return SendRaw(b);
}

bool CTestSvcPeerClient::SendInfoReq(uint32_t option, uint32_t payloadLen) {
    BodyWriter w;
    w.U32(option);
    // Only the QRX form carries the wanted length.
    if (gen_ == Generation::QRX && (option & 0x02u)) w.U32(payloadLen);
    return Send(msg::kInfoReq, 0, w.Take());
}

bool CTestSvcPeerClient::SendMonitorReq(uint32_t option) {
    BodyWriter w;
    w.U32(option);
    return Send(msg::kMonitorReq, 0, w.Take());
}

bool CTestSvcPeerClient::SendMemberListReq(bool ex, int64_t peerId) {
    BodyWriter w;
    w.Num(ex, peerId);
    return Send(ex ? msg::kMemberListReqEx : msg::kMemberListReq, 0, w.Take());
}

bool CTestSvcPeerClient::SendServiceReq(bool ex, int64_t peerId, uint32_t mask, int64_t start, uint32_t qtime,
                                        uint8_t flags) {
    // QRX EX: i64 id, u32 mask, i64 start, u32 qtime (24); ZVP EX: i64 id and
    // u32 start (20); plain: four u32 (16).
    BodyWriter w;
    w.Num(ex, peerId);
    w.U32(mask);
    // Only the QRX EX form has room for 64 bits; elsewhere a start of 2^32 + 5 would go out as 5.
    w.Num(ex && gen_ == Generation::QRX, start);
    w.U32(qtime);
    return Send(ex ? msg::kSvcReqEx : msg::kSvcReq, flags, w.Take());
}

// CTestSvcParentLink::ReadAck starts the stream on 0, ends the link quietly on 0xFFFFFFFF and
// records any other code as a violation.
bool CTestSvcPeerClient::SendAck(uint32_t code) {
    BodyWriter w;
    w.U32(code);
    return Send(msg::kSvcAck, 0, w.Take());
}

bool CTestSvcPeerClient::SendAdd(bool ex, int64_t peerId, uint32_t mask, int64_t start, uint8_t flags) {
    // QRX EX: i64, u32, i64 (20); ZVP EX: i64, u32, u32 (16); plain: 3 x u32.
    BodyWriter w;
    w.Num(ex, peerId);
    w.U32(mask);
    // The start is 64 bits wide only in the QRX EX form, as in SendServiceReq, although the peer
    // id is wide in both EX forms.
    w.Num(ex && gen_ == Generation::QRX, start);
    return Send(ex ? msg::kSvcAddEx : msg::kSvcAdd, flags, w.Take());
}

bool CTestSvcPeerClient::SendDel(bool ex, int64_t peerId, uint32_t mask, uint8_t flags) {
    BodyWriter w;
    w.Num(ex, peerId);
    w.U32(mask);
    return Send(ex ? msg::kSvcDelEx : msg::kSvcDel, flags, w.Take());
}

bool CTestSvcPeerClient::SendViewerStop(bool ex, int64_t peerId, uint32_t reason) {
    BodyWriter w;
    w.Num(ex, peerId);
    w.U32(reason);
    return Send(ex ? msg::kViewerStopEx : msg::kViewerStop, 0, w.Take());
}

bool CTestSvcPeerClient::SendMemberInfo(bool ex, const MemberRecord& r) {
    BodyWriter w;
    // This attribute bit tells the receiver that an ISP index follows, so the bit and the extra
    // four bytes must go together.
    const bool ispSent = (r.attr & 0x1000u) != 0;
    if (ex) {
        // QRX 140 bytes; ZVP 120, or 124 with the ISP index.
        w.U64(uint64_t(r.peerId));
        w.Text(16, r.ipv4);
        w.Text(64, r.ipv6);
        w.U16(r.port);
        if (gen_ == Generation::QRX) {
            // Two zero bytes stand where ZVP has its 16-bit attributes; the 64-bit ones then start
            // at offset 92.
            w.U16(0);
            w.U64(r.attr);
        } else {
            // The low 16 bits still include 0x1000, so the receiver can tell 120 from 124 bytes.
            w.U16(uint16_t(r.attr));
        }
        w.U32(r.serial);
        w.U32(r.bandwidth);
        w.U32(r.members);
        w.U32(r.ttl);
        w.Num(gen_ == Generation::QRX, r.firstSeq);
        w.Num(gen_ == Generation::QRX, r.lastSeq);
        w.U32(r.depth);
        // QRX has the index at a fixed place whatever the bit says; ZVP appends it only when the
        // bit is set.
        if (gen_ == Generation::QRX || ispSent) w.U32(r.isp);
        return Send(msg::kMemberInfoEx, 0, w.Take());
    }
    // 40 bytes, or 44 with the ISP index, in both generations.
    w.U32(uint32_t(r.peerId));
    w.IPv4(r.ipv4);
    w.U16(r.port);
    w.U16(uint16_t(r.attr));
    w.U32(r.serial);
    w.U32(r.bandwidth);
    w.U32(r.members);
    w.U32(r.ttl);
    w.U32(uint32_t(r.firstSeq));
    w.U32(uint32_t(r.lastSeq));
    w.U32(r.depth);
    if (ispSent) w.U32(r.isp);
    return Send(msg::kMemberInfo, 0, w.Take());
}

// Fills *out only on success. The time-out is given to the header and the body separately, so one
// call can wait for both.
CTestSvcPeerClient::Result CTestSvcPeerClient::ReadNext(Message* out, int timeoutMs) {
    why_.clear();
    if (!Connected()) {
        why_ = "not connected";
        return kFailed;
    }
    const int t = Timeout(timeoutMs);
    uint8_t hb[wire::kQrxHeaderSize];
    auto s = sock_->RecvExact(hb, wire::HeaderSize(gen_), t);
    if (s != CTestSvcSocket::kOk) {
        why_ = "no header";
        return FromStatus(s);
    }
    Message m;
    m.h = wire::DecodeHeader(gen_, hb);
    // Checked before the resize to keep a wrong length from allocating memory; the body stays
    // unread, so the stream is no longer at a message boundary.
    if (m.h.length > wire::BodyLimit(gen_)) {
        why_ = "body length " + std::to_string(m.h.length) + " above the limit";
        return kFailed;
    }
    m.body.resize(m.h.length);
    if (m.h.length) {
        s = sock_->RecvExact(m.body.data(), m.h.length, t);
        if (s != CTestSvcSocket::kOk) {
            why_ = "body cut short";
            // kTimeout would suggest that the read can simply be repeated, but the header is
            // already gone.
            return s == CTestSvcSocket::kTimeout ? kFailed : FromStatus(s);
        }
    }
    if (m.h.type == msg::kVideoData || m.h.type == msg::kAudioData) {
        m.media = true;
        // Checked here so that no reader above gets a media message with a malformed record;
        // ParseRecord puts the reason into why_.
        if (!wire::ParseRecord(gen_, m.body.data(), m.body.size(), &m.unit, &why_)) return kFailed;
    }
    *out = std::move(m);
    return kOk;
}

CTestSvcPeerClient::Result CTestSvcPeerClient::Expect(Message* m, uint16_t type, int timeoutMs) {
    Result r = ReadNext(m, timeoutMs);
    if (r != kOk) return r;
    // Type 0 accepts any message. On a mismatch *m still holds what came, and the message has been
    // consumed.
    if (type != 0 && m->h.type != type) {
        why_ = "type " + wire::Hex(m->h.type) + " where " + wire::Hex(type) + " was due";
        return kFailed;
    }
    return kOk;
}

CTestSvcPeerClient::Result CTestSvcPeerClient::ReadInfoRes(InfoAnswer* out, int timeoutMs) {
    Message m;
    Result r = Expect(&m, msg::kInfoRes, timeoutMs);
    if (r != kOk) return r;
    // u32 t, t text bytes, u32 p, and when p != 0: u32 p again, p filler bytes.
    const Bytes& b = m.body;
    if (b.size() < 8) return Bad("INFO_RES body of " + std::to_string(b.size()) + " bytes");
    const uint32_t t = wire::Get32(b.data());
    // Widened to 64 bits because the sum could wrap: a length of 0xFFFFFFFC plus 8 would become 4
    // and pass.
    if (uint64_t(t) + 8 > b.size()) return Bad("INFO_RES text length " + std::to_string(t));
    InfoAnswer a;
    a.text.assign(reinterpret_cast<const char*>(b.data() + 4), t);
    a.payloadLen = wire::Get32(b.data() + 4 + t);
    // What follows the first payload length. With 5 text bytes and 3 filler bytes the body has 20
    // bytes and rest is 7: the repeated length and the filler.
    const size_t rest = b.size() - 8 - t;
    if (a.payloadLen == 0) {
        if (rest != 0) return Bad(std::to_string(rest) + " bytes behind an empty payload");
    } else {
        // The rest < 4 test must come first, as it guards the read of the repeated length.
        if (rest < 4 || wire::Get32(b.data() + 8 + t) != a.payloadLen || rest - 4 != a.payloadLen)
            return Bad("filler does not match payload length " + std::to_string(a.payloadLen));
        a.payloadBytes = uint32_t(rest - 4);
        // The filler starts behind the text and three length fields, at 12 + t. A byte other than
        // 0xFF clears allFF but does not fail the read.
        for (size_t i = 12 + t; i < b.size(); ++i)
            if (b[i] != 0xFF) a.allFF = false;
    }
    *out = std::move(a);
    return kOk;
}

CTestSvcPeerClient::Result CTestSvcPeerClient::ReadMonitorRes(MonitorAnswer* out, int timeoutMs) {
    Message m;
    Result r = Expect(&m, msg::kMonitorRes, timeoutMs);
    if (r != kOk) return r;
    // i64 peer id, u32 t, t text bytes.
    if (m.body.size() < 12 || wire::Get32(m.body.data() + 8) != m.body.size() - 12) {
        why_ = "MONITOR_RES body of " + std::to_string(m.body.size()) + " bytes";
        return kFailed;
    }
    // The size test above guarantees the 12 bytes read here and keeps size() - 12 from wrapping.
    out->peerId = int64_t(wire::Get64(m.body.data()));
    out->text.assign(reinterpret_cast<const char*>(m.body.data() + 12), m.body.size() - 12);
    return kOk;
}

CTestSvcPeerClient::Result CTestSvcPeerClient::ReadEntries(const Message& m, bool longForm,
                                                           std::vector<PeerEntry>* out) {
    const size_t e = EntrySize(gen_, longForm);
    if (m.body.size() < 4) {
        why_ = "list body of " + std::to_string(m.body.size()) + " bytes";
        return kFailed;
    }
    const uint32_t n = wire::Get32(m.body.data());
    // The size must match exactly, which also bounds the loop below: 3 short entries need 3 * 12 +
    // 4 = 40 bytes. The 64-bit product keeps a huge count from wrapping.
    if (uint64_t(n) * e + 4 != m.body.size()) {
        why_ = "count " + std::to_string(n) + " of " + std::to_string(e) + "-byte entries in a body of " +
               std::to_string(m.body.size());
        return kFailed;
    }
    // Emptied only after the checks, so a malformed list leaves the caller's entries untouched.
    out->clear();
    for (uint32_t i = 0; i < n; ++i) out->push_back(DecodeEntry(gen_, longForm, m.body.data() + 4 + i * e));
    return kOk;
}

CTestSvcPeerClient::Result CTestSvcPeerClient::ReadMemberListRes(std::vector<PeerEntry>* out, int timeoutMs) {
    Message m;
    Result r = Expect(&m, 0, timeoutMs);
    if (r != kOk) return r;
    if (m.h.type != msg::kMemberListRes && m.h.type != msg::kMemberListResEx) {
        why_ = "type " + wire::Hex(m.h.type) + " where a member list was due";
        return kFailed;
    }
    // Either form is accepted, and the type that came decides the entry size, not the form that
    // was requested.
    return ReadEntries(m, m.h.type == msg::kMemberListResEx, out);
}

// A redirect is a valid answer too and returns kOk, so the caller must look at type before using
// code or entries.
CTestSvcPeerClient::Result CTestSvcPeerClient::ReadServiceAnswer(ServiceAnswer* out, int timeoutMs) {
    Message m;
    Result r = Expect(&m, 0, timeoutMs);
    if (r != kOk) return r;
    ServiceAnswer a;
    a.type = m.h.type;
    if (m.h.type == msg::kSvcRes) {
        if (m.body.size() != 4) {
            why_ = "SVC_RES body of " + std::to_string(m.body.size()) + " bytes";
            return kFailed;
        }
        a.code = wire::Get32(m.body.data());
    } else if (m.h.type == msg::kRedirectInfo || m.h.type == msg::kRedirectInfoEx) {
        r = ReadEntries(m, m.h.type == msg::kRedirectInfoEx, &a.entries);
        if (r != kOk) return r;
    } else {
        why_ = "type " + wire::Hex(m.h.type) + " where a service answer was due";
        return kFailed;
    }
    *out = std::move(a);
    return kOk;
}

// Gives kOk only if the peer ends the connection without sending anything more; bytes before the
// end make it kFailed and are counted in *extra. The time-out starts anew with each wait.
CTestSvcPeerClient::Result CTestSvcPeerClient::WaitClosed(int timeoutMs, size_t* extra) {
    size_t got = 0;
    Result r = kTimeout;
    // Returns before *extra is written, so the caller's value stays as it was.
    if (!Connected()) return kFailed;
    uint8_t buf[4096];
    for (;;) {
        auto s = sock_->WaitReadable(timeoutMs);
        if (s != CTestSvcSocket::kOk) {
            r = s == CTestSvcSocket::kTimeout ? kTimeout : kFailed;
            break;
        }
        const ssize_t n = ::recv(sock_->fd(), buf, sizeof buf, MSG_DONTWAIT);
        // A reset counts as an end just like an orderly close.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            r = got == 0 ? kOk : kFailed;
            break;
        }
        if (n > 0) got += size_t(n);
        else if (errno != EAGAIN && errno != EINTR) {
            r = kFailed;
            break;
        }
    }
    if (extra) *extra = got;
    if (r == kFailed && got) why_ = std::to_string(got) + " bytes before the end";
    return r;
}

// Short: 4 + 2 + 2 + 4 = 12. Long: 16 + 64 + 2 + 2 + 8 = 92, and QRX adds 8 attribute bytes.
size_t CTestSvcPeerClient::EntrySize(Generation g, bool longForm) {
    if (!longForm) return 12;
    return g == Generation::QRX ? 100 : 92;
}

// Reads EntrySize bytes from p without a check of its own; ReadEntries has compared the body size
// with the count beforehand.
CTestSvcPeerClient::PeerEntry CTestSvcPeerClient::DecodeEntry(Generation g, bool longForm, const uint8_t* p) {
    PeerEntry e;
    if (!longForm) {
        // address[4] @0, port @4, flags @6, u32 id @8.
        e.ipv4 = Ipv4Text(p);
        e.port = wire::Get16(p + 4);
        e.flags = wire::Get16(p + 6);
        // Widened without a sign, so 0xFFFFFFFF becomes 4294967295 and not -1.
        e.id = int64_t(wire::Get32(p + 8));
        return e;
    }
    // ipv4[16] @0, ipv6[64] @16, port @80, flags @82, then QRX attr i64 @84
    // and id @92; ZVP id @84.
    e.ipv4 = wire::GetText(p, 16);
    e.ipv6 = wire::GetText(p + 16, 64);
    e.port = wire::Get16(p + 80);
    e.flags = wire::Get16(p + 82);
    if (g == Generation::QRX) {
        e.attr = int64_t(wire::Get64(p + 84));
        e.id = int64_t(wire::Get64(p + 92));
    } else {
        e.id = int64_t(wire::Get64(p + 84));
    }
    return e;
}

// Mirrors DecodeEntry and must keep the same field order and widths. The short form drops ipv6,
// attr and the upper half of the id, and ZVP drops attr.
std::vector<uint8_t> CTestSvcPeerClient::EncodeEntry(Generation g, bool longForm, const PeerEntry& e) {
    BodyWriter w;
    if (!longForm) {
        w.IPv4(e.ipv4);
        w.U16(e.port);
        w.U16(e.flags);
        w.U32(uint32_t(e.id));
        return w.Take();
    }
    w.Text(16, e.ipv4);
    w.Text(64, e.ipv6);
    w.U16(e.port);
    w.U16(e.flags);
    if (g == Generation::QRX) w.U64(uint64_t(e.attr));
    w.U64(uint64_t(e.id));
    return w.Take();
}

}  // namespace testsvc

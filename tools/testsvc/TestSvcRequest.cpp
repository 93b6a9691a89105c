/*
 * Reads the body of one received message into a RequestNote: numbers go to its fields, strings to
 * its texts, and departures from the layout to a list of problems. ParseRequest notes the header,
 * then picks the layout by message type and, where the two differ, by generation. The Reading
 * helper carries the body, its length and the outputs through all the parsing functions. Lengths
 * are checked before the bytes are read, since the Get functions take a bare pointer. A false
 * result means the body could not be read to the end of its layout; true can still come with
 * problems, so callers need to look at both.
 */
#include "TestSvcRequest.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace testsvc {

using wire::Get16;
using wire::Get32;
using wire::Get64;
using wire::GetText;

namespace {

// Owns nothing: the body, the note and the problem list belong to the caller of ParseRequest and
// must outlive it.
struct Reading {
    Generation g;
    const uint8_t* b;
    size_t len;
    RequestNote* note;
    std::vector<std::string>* problems;

    void Problem(const std::string& what) { problems->push_back(TypeName(note->type) + ": " + what); }
    // The body must be exactly `want` bytes; shorter is unusable.
    bool Exact(size_t want) {
        if (len == want) return true;
        Problem("body length " + std::to_string(len) + ", expected " + std::to_string(want));
        // A longer body is reported but still read, as its fields are all there. With 12 wanted,
        // 14 bytes give a problem and true, 10 bytes a problem and false.
        return len > want;
    }
    bool AtLeast(size_t want) {
        if (len >= want) return true;
        Problem("body length " + std::to_string(len) + ", expected at least " + std::to_string(want));
        return false;
    }
    void F(const char* k, int64_t v) { note->fields[k] = v; }
    void T(const char* k, std::string v) { note->texts[k] = std::move(v); }
    // A u32 length at `off` followed by that many bytes, which must end the
    // body exactly at off + 4 + n.
    bool TextToEnd(size_t off, const char* key) {
        if (len < off + 4) {
            Problem("body length " + std::to_string(len) + " too short for the text length at " +
                    std::to_string(off));
            return false;
        }
        uint32_t n = Get32(b + off);
        F("textLen", n);
        // The sum is taken in 64 bits so that a huge length cannot wrap round and pass. For a
        // 20-byte body with the length at 12, n = 4 fits exactly, n = 3 is reported but its three
        // bytes are kept, and n = 5 fails.
        if (uint64_t(off) + 4 + n != len) {
            Problem("text length " + std::to_string(n) + " does not end the body (" + std::to_string(len) + ")");
            if (uint64_t(off) + 4 + n > len) return false;
        }
        T(key, std::string(reinterpret_cast<const char*>(b + off + 4), n));
        return true;
    }
    // Looks at the last of the field's 12 bytes, so the caller must have made sure that off + 12
    // lies within the body. A missing terminator is only reported; the parse goes on.
    void PasswordField(size_t off) {
        if (b[off + 11] != 0) Problem("password field not zero-terminated");
    }
    // Media-type list at `off`; returns the offset behind it, or 0 when it does
    // not fit.
    size_t MediaTypes(size_t off) {
        if (len < off + 4) {
            Problem("no media-type count at " + std::to_string(off));
            return 0;
        }
        uint32_t count = Get32(b + off);
        F("mediaTypes", count);
        off += 4;
        // The count comes from the sender and is not limited beforehand; the loop ends at the
        // first record that does not fit, so the body's length bounds the work.
        for (uint32_t i = 0; i < count; ++i) {
            if (len < off + 68) {
                Problem("media-type record " + std::to_string(i) + " does not fit");
                return 0;
            }
            // Each record is 68 bytes, the last four giving the size of a format block that
            // follows it. One record with an 18-byte block and the count at 940 ends at 944 + 68 +
            // 18 = 1030.
            uint32_t f = Get32(b + off + 64);
            if (uint64_t(off) + 68 + f > len) {
                Problem("media-type format block " + std::to_string(i) + " does not fit");
                return 0;
            }
            off += 68 + size_t(f);
        }
        // At least 4 by now, even for an empty list, so 0 is free to mean failure.
        return off;
    }
    bool ExtDataAndEnd(size_t off, uint64_t bropt) {
        // The extdata length exists on the wire only when this option bit is set; without it the
        // body must end right behind the media types.
        if (bropt & wire::kBroptExtData) {
            if (len < off + 4) {
                Problem("extdata length missing");
                return false;
            }
            uint32_t n = Get32(b + off);
            if (uint64_t(off) + 4 + n > len) {
                Problem("extdata length " + std::to_string(n) + " does not fit");
                return false;
            }
            F("extdataLen", n);
            T("extdata", std::string(reinterpret_cast<const char*>(b + off + 4), n));
            off += 4 + size_t(n);
        }
        // The checks so far keep off at or below len, so the difference cannot go negative.
        // Surplus bytes are reported without failing the parse.
        if (off != len) Problem(std::to_string(len - off) + " bytes behind the last field");
        return true;
    }
};

// The value of `key` in a property text (key=value pairs joined by ';') when
// it is a decimal number; false when the key is missing or not a number.
bool PropertyNumber(const std::string& text, const std::string& key, int64_t* out) {
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        const size_t eq = text.find('=', pos);
        // An '=' that belongs to a later pair, or none at all, lies at or beyond end and skips
        // this pair. The whole name must match: in "NSERVING=2;BWUP=1500" the key BWUP is passed
        // over at position 0 and found at 11.
        if (eq < end && text.compare(pos, eq - pos, key) == 0) {
            const std::string v = text.substr(eq + 1, end - eq - 1);
            // At most 18 characters keep the number well inside an int64_t, so the sum below
            // cannot overflow. The first pair with the key decides: if its value is bad, later
            // duplicates are not tried.
            if (v.empty() || v.size() > 18) return false;
            size_t i = v[0] == '-' ? 1 : 0;
            // A lone minus sign is no number.
            if (i == v.size()) return false;
            int64_t n = 0;
            for (; i < v.size(); ++i) {
                if (v[i] < '0' || v[i] > '9') return false;
                n = n * 10 + (v[i] - '0');
            }
            *out = v[0] == '-' ? -n : n;
            return true;
        }
        pos = end + 1;
    }
    return false;
}

// A viewer's notice: its upload and the whole copies its children take, as
// the fields "bwup" and "nserving" when the text states them.
bool NoticeText(Reading& r, size_t off) {
    // This has to succeed first, because it stores the text that the lookups below read.
    if (!r.TextToEnd(off, "text")) return false;
    const std::string& t = r.note->texts["text"];
    int64_t v = 0;
    // A missing or malformed number leaves its field out of the note and does not fail the notice,
    // so readers must allow for the field's absence.
    if (PropertyNumber(t, "BWUP", &v)) r.F("bwup", v);
    if (PropertyNumber(t, "NSERVING", &v)) r.F("nserving", v);
    return true;
}

bool BroadcastStartEx(Reading& r) {
    // The smallest body: 940 bytes of fixed fields plus the 4-byte media-type count, with an empty
    // authentication blob.
    if (!r.AtLeast(944)) return false;
    const uint32_t n = Get32(r.b + 8);
    r.F("root", int64_t(Get64(r.b + 0)));
    r.F("authLen", n);
    // Once this holds, every fixed field and the media-type count lie inside the body, so the
    // reads below need no checks of their own.
    if (uint64_t(n) + 944 > r.len) {
        r.Problem("authentication length " + std::to_string(n) + " does not fit");
        return false;
    }
    // Shifting the base by the blob's length lets the offsets stay constant. With a 20-byte blob
    // the password at table offset 12 is read from body offset 32.
    const uint8_t* b = r.b + n;  // fields behind the blob, at their table offsets
    r.T("auth", std::string(reinterpret_cast<const char*>(r.b + 12), n));
    r.T("password", GetText(b + 12, 12));
    // Takes an offset from the start of the body, not from the shifted base, hence the added n;
    // the same goes for MediaTypes below.
    r.PasswordField(n + 12);
    r.T("uniqid", GetText(b + 24, 128));
    r.T("svctype", GetText(b + 152, 64));
    const uint64_t bropt = Get64(b + 216);
    r.F("bropt", int64_t(bropt));
    r.F("cat", Get16(b + 224));
    r.F("maxVw", Get16(b + 226));
    r.T("title", GetText(b + 228, 192));
    r.T("desc", GetText(b + 420, 504));
    r.F("profileID", Get32(b + 924));
    r.F("resH", Get16(b + 928));
    r.F("resV", Get16(b + 930));
    r.F("qV", Get16(b + 932));
    r.F("fps", Get16(b + 934));
    r.F("sound", b[936]);
    r.F("freq", b[937]);
    r.F("qA", Get16(b + 938));
    size_t off = r.MediaTypes(n + 940);
    if (!off) return false;
    return r.ExtDataAndEnd(off, bropt);
}

// Works like BroadcastStartEx on a different layout: root and options are 32 bits wide, the blob
// starts at 8, and there are device and maxWarning fields but no uniqid or svctype.
bool BroadcastStartZvp(Reading& r) {
    if (!r.AtLeast(744)) return false;
    const uint32_t n = Get32(r.b + 4);
    r.F("root", int64_t(Get32(r.b + 0)));
    r.F("authLen", n);
    // 744 is again the fixed part, 740 bytes, plus the media-type count, so this check covers all
    // reads up to MediaTypes.
    if (uint64_t(n) + 744 > r.len) {
        r.Problem("authentication length " + std::to_string(n) + " does not fit");
        return false;
    }
    const uint8_t* b = r.b + n;
    r.T("auth", std::string(reinterpret_cast<const char*>(r.b + 8), n));
    r.T("password", GetText(b + 8, 12));
    r.PasswordField(n + 8);
    const uint64_t bropt = Get32(b + 20);
    r.F("bropt", int64_t(bropt));
    r.F("cat", Get16(b + 24));
    r.F("maxVw", Get16(b + 26));
    r.F("device", Get16(b + 28));
    r.F("profileID", b[30]);
    r.F("maxWarning", b[31]);
    r.T("title", GetText(b + 32, 192));
    r.T("desc", GetText(b + 224, 504));
    r.F("resH", Get16(b + 728));
    r.F("resV", Get16(b + 730));
    r.F("qV", Get16(b + 732));
    r.F("fps", Get16(b + 734));
    r.F("sound", b[736]);
    r.F("freq", b[737]);
    r.F("qA", Get16(b + 738));
    size_t off = r.MediaTypes(n + 740);
    if (!off) return false;
    return r.ExtDataAndEnd(off, bropt);
}

bool MediaData(Reading& r) {
    wire::Unit u;
    std::string why;
    // ParseRecord checks the layout and explains a refusal in why; what follows only judges the
    // values of a record that could be read.
    if (!wire::ParseRecord(r.g, r.b, r.len, &u, &why)) {
        r.Problem(why);
        return false;
    }
    r.F("seq", u.seq);
    r.F("typeSeq", u.typeSeq);
    r.F("attr", u.attr);
    r.F("ts", u.ts);
    r.F("ts2", u.ts2);
    r.F("payloadLen", int64_t(u.payload.size()));
    r.F("crc", u.crc);
    if (u.seq < 0 || u.typeSeq < 0) r.Problem("negative sequence number");
    if (u.ts < 0 || u.ts2 < 0) r.Problem("negative time value");
    // A CRC of 0 is taken as none carried and is not compared. A mismatch is reported, yet the
    // record still counts as read.
    if (u.crc != 0) {
        uint32_t carried = 0, computed = 0;
        if (!wire::RecordCrcMatches(r.b, r.len, &carried, &computed))
            r.Problem("CRC mismatch (carried " + wire::Hex(carried) + ", computed " + wire::Hex(computed) +
                      ") at seq " + std::to_string(u.seq));
    }
    return true;
}

}  // namespace

bool ParseRequest(Generation g, const wire::Header& h, const uint8_t* body, size_t len, RequestNote* note,
                  std::vector<std::string>* problems) {
    // Set before any parsing, because each problem text starts with the note's type.
    note->type = h.type;
    note->depth = h.depth;
    note->chid = h.chid;
    note->length = h.length;
    // A reused note must not keep values of an earlier message. The problem list is not cleared,
    // so problems of several calls add up in it.
    note->fields.clear();
    note->texts.clear();
    Reading r{g, body, len, note, problems};
    const uint8_t* b = body;
    const bool qrx = g == Generation::QRX;

    switch (h.type) {
    case msg::kViewerStartEx:
    case msg::kViewerStart: {
        const bool ex = h.type == msg::kViewerStartEx;
        // The fixed part holds the blob length, password, bandwidth and port, then either a 16-bit
        // attr (24 bytes) or a reserved u16 and a 64-bit attr (32 bytes).
        const size_t fixed = ex ? 32 : 24;
        if (!r.AtLeast(fixed)) return false;
        const uint32_t n = Get32(b);
        r.F("authLen", n);
        // Exact lets a longer body through with a problem; the second test rejects any blob length
        // that would carry the reads below past the end.
        if (!r.Exact(uint64_t(n) + fixed) || uint64_t(n) + fixed > len) return false;
        r.T("auth", std::string(reinterpret_cast<const char*>(b + 4), n));
        r.PasswordField(4 + n);
        // The length is capped at the field's 12 bytes, so a password without a terminator does
        // not run on into the bandwidth.
        r.T("password", std::string(reinterpret_cast<const char*>(b + 4 + n), ::strnlen(reinterpret_cast<const char*>(b + 4 + n), 12)));
        r.F("bw", Get32(b + 16 + n));
        r.F("port", Get16(b + 20 + n));
        if (ex) {
            r.F("reserved", Get16(b + 22 + n));
            if (Get16(b + 22 + n) != 0) r.Problem("reserved field not 0");
            r.F("attr", int64_t(Get64(b + 24 + n)));
        } else {
            r.F("attr", Get16(b + 22 + n));
        }
        return true;
    }
    case msg::kNegStartEx:
        if (!r.Exact(12)) return false;
        r.F("port", Get16(b));
        if (Get16(b + 2) != 0 || Get64(b + 4) != 0) r.Problem("reserved fields not 0");
        return true;
    case msg::kNegStart:
        if (!r.Exact(4)) return false;
        r.F("port", Get16(b));
        if (Get16(b + 2) != 0) r.Problem("reserved field not 0");
        return true;
    case msg::kIpInfoReq:
    case msg::kChannelIdReqEx:
    case msg::kChannelIdReq:
    case msg::kSvcAck:
    case msg::kBroadcastStopEx:
        if (!r.Exact(4)) return false;
        // These types share one u32 body; only the name it is noted under differs.
        r.F(h.type == msg::kSvcAck ? "ack" : h.type == msg::kBroadcastStopEx ? "code" : "options", Get32(b));
        return true;
    case msg::kListReqEx:
    case msg::kMemberListReqEx:
        if (!r.Exact(8)) return false;
        r.F("sid", int64_t(Get64(b)));
        return true;
    case msg::kListReq:
    case msg::kMemberListReq:
        if (!r.Exact(4)) return false;
        r.F("sid", Get32(b));
        return true;
    case msg::kConvReq:
        if (!r.Exact(12)) return false;
        r.F("kind", Get32(b));
        r.F("value", int64_t(Get64(b + 4)));
        return true;
    case msg::kSvcReqEx:
        // One message type has two layouts: start is 64 bits wide for QRX and 32 for ZVP, which
        // moves qtime from 20 to 16 and makes the body 24 or 20 bytes.
        if (qrx) {
            if (!r.Exact(24)) return false;
            r.F("sid", int64_t(Get64(b)));
            r.F("mask", Get32(b + 8));
            r.F("start", int64_t(Get64(b + 12)));
            r.F("qtime", Get32(b + 20));
        } else {
            if (!r.Exact(20)) return false;
            r.F("sid", int64_t(Get64(b)));
            r.F("mask", Get32(b + 8));
            r.F("start", Get32(b + 12));
            r.F("qtime", Get32(b + 16));
        }
        return true;
    case msg::kSvcReq:
        if (!r.Exact(16)) return false;
        r.F("sid", Get32(b));
        r.F("mask", Get32(b + 4));
        r.F("start", Get32(b + 8));
        r.F("qtime", Get32(b + 12));
        return true;
    case msg::kSvcAddEx:
        // Here too only the width of start differs between the generations, giving 20 or 16 bytes.
        if (!r.Exact(qrx ? 20 : 16)) return false;
        r.F("sid", int64_t(Get64(b)));
        r.F("mask", Get32(b + 8));
        r.F("start", qrx ? int64_t(Get64(b + 12)) : int64_t(Get32(b + 12)));
        return true;
    case msg::kSvcAdd:
        if (!r.Exact(12)) return false;
        r.F("sid", Get32(b));
        r.F("mask", Get32(b + 4));
        r.F("start", Get32(b + 8));
        return true;
    case msg::kSvcDelEx:
    case msg::kViewerStopEx:
        if (!r.Exact(12)) return false;
        r.F("sid", int64_t(Get64(b)));
        r.F(h.type == msg::kSvcDelEx ? "mask" : "reason", Get32(b + 8));
        return true;
    case msg::kSvcDel:
    case msg::kViewerStop:
        if (!r.Exact(8)) return false;
        r.F("sid", Get32(b));
        r.F(h.type == msg::kSvcDel ? "mask" : "reason", Get32(b + 4));
        return true;
    case msg::kPeerNotifyEx:
        // Covers the sid, the event and the text's length field; NoticeText checks the text
        // itself.
        if (!r.AtLeast(16)) return false;
        r.F("sid", int64_t(Get64(b)));
        r.F("event", Get32(b + 8));
        // An unexpected event is only reported, and the text behind it is read all the same.
        if (Get32(b + 8) != 0x80) r.Problem("event " + wire::Hex(Get32(b + 8)) + ", expected 0x80");
        return NoticeText(r, 12);
    case msg::kPeerNotify:
        if (!r.AtLeast(12)) return false;
        r.F("sid", Get32(b));
        r.F("event", Get32(b + 4));
        if (Get32(b + 4) != 0x80) r.Problem("event " + wire::Hex(Get32(b + 4)) + ", expected 0x80");
        return NoticeText(r, 8);
    case msg::kChannelListReqEx:
        if (!r.Exact(20)) return false;
        r.F("parent", int64_t(Get64(b)));
        r.F("root", int64_t(Get64(b + 8)));
        r.F("options", Get32(b + 16));
        return true;
    case msg::kChannelListReq:
        if (!r.Exact(12)) return false;
        r.F("parent", Get32(b));
        r.F("root", Get32(b + 4));
        r.F("options", Get32(b + 8));
        return true;
    case msg::kBroadcastStartEx:
        return BroadcastStartEx(r);
    case msg::kBroadcastStart:
        return BroadcastStartZvp(r);
    case msg::kBroadcastInfo:
        if (!r.AtLeast(8)) return false;
        r.F("seq", Get32(b));
        return r.TextToEnd(4, "text");
    case msg::kSysNotify:
        // The QRX time takes 8 bytes and the ZVP time 4, so code and text sit four bytes earlier
        // for ZVP.
        if (qrx) {
            if (!r.AtLeast(16)) return false;
            r.F("time", int64_t(Get64(b)));
            r.F("code", Get32(b + 8));
            return r.TextToEnd(12, "text");
        }
        if (!r.AtLeast(12)) return false;
        r.F("time", Get32(b));
        r.F("code", Get32(b + 4));
        return r.TextToEnd(8, "text");
    case msg::kInfoReq: {
        if (!r.AtLeast(4)) return false;
        const uint32_t flags = Get32(b);
        r.F("flags", flags);
        // Only a QRX request with this flag bit carries a payload length behind the flags; in all
        // other cases the body is the flags alone.
        if (qrx && (flags & 0x02)) {
            if (!r.Exact(8)) return false;
            r.F("payloadLen", Get32(b + 4));
        } else if (!r.Exact(4)) {
            return false;
        }
        return true;
    }
    case msg::kVideoData:
    case msg::kAudioData:
        return MediaData(r);
    case msg::kMemberInfo:
    case msg::kMemberInfoEx:
    case msg::kMonitorReq:
        // Accepted without looking at the body, so the note holds just the header values.
        return true;  // read by nobody here; the caller decides whether they may come
    default:
        r.Problem("no layout known for this type");
        return false;
    }
}

std::string TypeName(uint16_t type) {
    char buf[48];
    // Pads to at least two hex digits: 5 becomes "type 0x05", while 0x1234 is written in full.
    std::snprintf(buf, sizeof buf, "type 0x%02X", unsigned(type));
    return buf;
}

}  // namespace testsvc

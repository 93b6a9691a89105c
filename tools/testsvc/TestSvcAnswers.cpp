/*
 * Builds message bodies as byte buffers with fixed field offsets. A builder works out the full
 * size first, allocates it and then writes each field in place, so a size formula and the code
 * that writes must change together. Counts and lengths stand ahead of the data they describe. The
 * ex flag or the Ex variant selects the long form, with text addresses in place of a packed IPv4
 * address, and Generation decides between two layouts where they differ.
 */
#include "TestSvcAnswers.h"

#include <cstring>

#include "TestSvcWire.h"

namespace testsvc::answers {

using wire::Put16;
using wire::Put32;
using wire::Put64;
using wire::PutText;

namespace {

// Must match what PutMediaTypes writes: a 4-byte count, then 68 bytes plus the format per record.
// Formats of 18 and 0 bytes give 4 + 86 + 68 = 158.
size_t MediaTypesSize(const ChannelDesc& d) {
    size_t n = 4;
    for (const auto& m : d.mediaTypes) n += 68 + m.format.size();
    return n;
}

// Media-type list: count, then per record major@0 subtype@16 u32@32 u32@36
// sampleSize@40 formatType@44 stored@60 formatLength@64 format@68.
uint8_t* PutMediaTypes(uint8_t* p, const ChannelDesc& d) {
    Put32(p, uint32_t(d.mediaTypes.size()));
    p += 4;
    for (const auto& m : d.mediaTypes) {
        std::memcpy(p + 0, m.major.data(), 16);
        std::memcpy(p + 16, m.subtype.data(), 16);
        Put32(p + 32, m.fixedSize);
        Put32(p + 36, m.temporal);
        Put32(p + 40, m.sampleSize);
        std::memcpy(p + 44, m.formatType.data(), 16);
        std::memcpy(p + 60, m.stored.data(), 4);
        Put32(p + 64, uint32_t(m.format.size()));
        // An empty container may return a null data(), which memcpy must not be given even for 0
        // bytes.
        if (!m.format.empty()) std::memcpy(p + 68, m.format.data(), m.format.size());
        p += 68 + m.format.size();
    }
    return p;
}

// The option bit decides, not the data: without it extdata is ignored, and with it an empty
// extdata still takes the 4-byte length. PutExt tests the same bit, otherwise it would write past
// the space reserved here.
size_t ExtSize(const ChannelDesc& d) { return (d.bropt & wire::kBroptExtData) ? 4 + d.extdata.size() : 0; }

void PutExt(uint8_t* p, const ChannelDesc& d) {
    if (!(d.bropt & wire::kBroptExtData)) return;
    Put32(p, uint32_t(d.extdata.size()));
    if (!d.extdata.empty()) std::memcpy(p + 4, d.extdata.data(), d.extdata.size());
}

// One entry of a peer or member list. Short form: address@0 port@4
// attribute@6 id@8. Long form: ipv4 text@0 ipv6 text@16 port@80, then QRX
// flags@82 attribute@84 id@92, ZVP attribute@82 id@84. Returns the next entry.
size_t PeerEntrySize(Generation g, bool ex) { return !ex ? 12 : (g == Generation::QRX ? 100 : 92); }

// qrxFlags is written in the long QRX form alone, as the other forms have no field for it. They
// also keep just the low 16 bits of the attribute.
uint8_t* PutPeerEntry(uint8_t* e, Generation g, bool ex, const PeerTarget& t, uint16_t qrxFlags) {
    if (!ex) {
        wire::PutIPv4(e + 0, t.ipv4);
        Put16(e + 4, t.port);
        Put16(e + 6, uint16_t(t.attribute));
        // The short form holds the low 32 bits of the id.
        Put32(e + 8, uint32_t(t.id));
    } else {
        PutText(e + 0, 16, t.ipv4);
        PutText(e + 16, 64, t.ipv6);
        Put16(e + 80, t.port);
        if (g == Generation::QRX) {
            Put16(e + 82, qrxFlags);
            Put64(e + 84, uint64_t(t.attribute));
            Put64(e + 92, uint64_t(t.id));
        } else {
            Put16(e + 82, uint16_t(t.attribute));
            Put64(e + 84, uint64_t(t.id));
        }
    }
    return e + PeerEntrySize(g, ex);
}

}  // namespace

Body U32(uint32_t v) {
    Body b(4);
    Put32(b.data(), v);
    return b;
}

Body I64(int64_t v) {
    Body b(8);
    // The cast keeps the bit pattern, so -1 becomes eight bytes of 0xFF.
    Put64(b.data(), uint64_t(v));
    return b;
}

// Entry sizes equal those of PeerEntrySize, but flags follow the port in all forms, where
// PutPeerEntry puts the attribute in the short and the long ZVP form. Three short targets take 4 +
// 3 * 12 = 40 bytes.
Body Redirect(Generation g, bool ex, const std::vector<PeerTarget>& targets) {
    const size_t entry = !ex ? 12 : (g == Generation::QRX ? 100 : 92);
    Body b(4 + entry * targets.size(), 0);
    Put32(b.data(), uint32_t(targets.size()));
    uint8_t* e = b.data() + 4;
    for (const auto& t : targets) {
        if (!ex) {
            // address@0 port@4 flags@6 id@8
            wire::PutIPv4(e + 0, t.ipv4);
            Put16(e + 4, t.port);
            Put16(e + 6, t.flags);
            Put32(e + 8, uint32_t(t.id));
        } else {
            // ipv4@0 ipv6@16 port@80 flags@82, QRX: attribute@84 id@92; ZVP: id@84
            PutText(e + 0, 16, t.ipv4);
            PutText(e + 16, 64, t.ipv6);
            Put16(e + 80, t.port);
            Put16(e + 82, t.flags);
            if (g == Generation::QRX) {
                // A redirection does not pass on t.attribute; the field is there to keep the id at
                // 92.
                Put64(e + 84, 0);
                Put64(e + 92, uint64_t(t.id));
            } else {
                Put64(e + 84, uint64_t(t.id));
            }
        }
        e += entry;
    }
    return b;
}

// The fixed part ends with qA at 1018, hence 1020. The media types and the optional extension
// block follow, so the position of the latter depends on the format lengths.
Body ChannelInfoEx(const ChannelDesc& d, int64_t sid) {
    Body b(1020 + MediaTypesSize(d) + ExtSize(d), 0);
    uint8_t* p = b.data();
    Put64(p + 0, uint64_t(d.parentId));
    Put64(p + 8, uint64_t(d.rootId));
    Put64(p + 16, uint64_t(sid));
    PutText(p + 24, 16, d.viewerIpv4);
    PutText(p + 40, 64, d.viewerIpv6);
    PutText(p + 104, 128, d.uniqid);
    PutText(p + 232, 64, d.svctype);
    Put64(p + 296, d.bropt);
    Put16(p + 304, d.cat);
    Put16(p + 306, d.maxVw);
    PutText(p + 308, 192, d.title);
    PutText(p + 500, 504, d.desc);
    Put32(p + 1004, d.profileID);
    Put16(p + 1008, d.resH);
    Put16(p + 1010, d.resV);
    Put16(p + 1012, d.qV);
    Put16(p + 1014, d.fps);
    p[1016] = d.sound;
    p[1017] = d.freq;
    Put16(p + 1018, d.qA);
    // PutMediaTypes returns the first byte after its list, which is where the extension block
    // starts.
    PutExt(PutMediaTypes(p + 1020, d), d);
    return b;
}

// The short form has a fixed part of 736 bytes. Ids and bropt are cut to 32 bits, and uniqid,
// svctype and the IPv6 address have no field, while device and maxWarning are written here and not
// in ChannelInfoEx.
Body ChannelInfo(const ChannelDesc& d, int64_t sid) {
    Body b(736 + MediaTypesSize(d) + ExtSize(d), 0);
    uint8_t* p = b.data();
    Put32(p + 0, uint32_t(d.parentId));
    Put32(p + 4, uint32_t(d.rootId));
    Put32(p + 8, uint32_t(sid));
    wire::PutIPv4(p + 12, d.viewerIpv4);
    Put32(p + 16, uint32_t(d.bropt));
    Put16(p + 20, d.cat);
    Put16(p + 22, d.maxVw);
    Put16(p + 24, d.device);
    // One byte is all there is: a profileID of 300 is written as 44.
    p[26] = uint8_t(d.profileID);
    p[27] = d.maxWarning;
    PutText(p + 28, 192, d.title);
    PutText(p + 220, 504, d.desc);
    Put16(p + 724, d.resH);
    Put16(p + 726, d.resV);
    Put16(p + 728, d.qV);
    Put16(p + 730, d.fps);
    p[732] = d.sound;
    p[733] = d.freq;
    Put16(p + 734, d.qA);
    PutExt(PutMediaTypes(p + 736, d), d);
    return b;
}

// The long QRX form alone has 64-bit first and last, so its head is 8 + 8 + 4 = 20 bytes; the long
// ZVP form combines the 12-byte head with long entries. Two long QRX peers with a list attribute
// take 20 + 200 + 4 = 224 bytes.
Body ListRes(Generation g, bool ex, int64_t first, int64_t last, const std::vector<PeerTarget>& peers,
             bool withAttribute, uint32_t listAttribute) {
    const bool wide = ex && g == Generation::QRX;
    const size_t head = wide ? 20 : 12;
    Body b(head + PeerEntrySize(g, ex) * peers.size() + (withAttribute ? 4 : 0), 0);
    uint8_t* p = b.data();
    if (wide) {
        Put64(p + 0, uint64_t(first));
        Put64(p + 8, uint64_t(last));
        Put32(p + 16, uint32_t(peers.size()));
    } else {
        Put32(p + 0, uint32_t(first));
        Put32(p + 4, uint32_t(last));
        Put32(p + 8, uint32_t(peers.size()));
    }
    uint8_t* e = p + head;
    for (const auto& t : peers) e = PutPeerEntry(e, g, ex, t, t.flags);
    // After the loop e points past the last entry, or past the head when there are no peers.
    if (withAttribute) Put32(e, listAttribute);
    return b;
}

// count is written as given and may differ from the number of entries; the body size follows
// members.size().
Body MemberListRes(Generation g, bool ex, const std::vector<PeerTarget>& members, uint32_t count) {
    Body b(4 + PeerEntrySize(g, ex) * members.size(), 0);
    Put32(b.data(), count);
    uint8_t* e = b.data() + 4;
    // A member entry carries no flags: QRX writes 0 where the peer list has them.
    for (const auto& t : members) e = PutPeerEntry(e, g, ex, t, 0);
    return b;
}

// Entries are packed without padding: in the long form the 64-bit id sits at 82 and the last field
// ends at 116 + 2 = 118, in the short form at 28 + 2 = 30.
Body ChannelListRes(bool ex, const std::vector<ChannelListEntry>& entries) {
    const size_t entry = ex ? 118 : 30;
    Body b(4 + entry * entries.size(), 0);
    Put32(b.data(), uint32_t(entries.size()));
    uint8_t* e = b.data() + 4;
    for (const auto& c : entries) {
        if (ex) {
            // ipv4@0 ipv6@16 port@80 id@82 parent@90 root@98 resH@106 resV@108
            // qV@110 fps@112 sound@114 freq@115 qA@116
            PutText(e + 0, 16, c.ipv4);
            PutText(e + 16, 64, c.ipv6);
            Put16(e + 80, c.port);
            Put64(e + 82, uint64_t(c.channelId));
            Put64(e + 90, uint64_t(c.parentId));
            Put64(e + 98, uint64_t(c.rootId));
            Put16(e + 106, c.resH);
            Put16(e + 108, c.resV);
            Put16(e + 110, c.qV);
            Put16(e + 112, c.fps);
            e[114] = c.sound;
            e[115] = c.freq;
            Put16(e + 116, c.qA);
        } else {
            // address@0 port@4 id@6 parent@10 root@14 resH@18 resV@20 qV@22
            // fps@24 sound@26 freq@27 qA@28
            wire::PutIPv4(e + 0, c.ipv4);
            Put16(e + 4, c.port);
            Put32(e + 6, uint32_t(c.channelId));
            Put32(e + 10, uint32_t(c.parentId));
            Put32(e + 14, uint32_t(c.rootId));
            Put16(e + 18, c.resH);
            Put16(e + 20, c.resV);
            Put16(e + 22, c.qV);
            Put16(e + 24, c.fps);
            e[26] = c.sound;
            e[27] = c.freq;
            Put16(e + 28, c.qA);
        }
        e += entry;
    }
    return b;
}

// Both address fields are part of the body whatever they hold: 4 + 16 + 64 = 84 bytes.
Body PeerInfo(uint32_t option, const std::string& ipv4, const std::string& ipv6) {
    Body b(84, 0);
    Put32(b.data() + 0, option);
    PutText(b.data() + 4, 16, ipv4);
    PutText(b.data() + 20, 64, ipv6);
    return b;
}

// Bit 0x02 of flags decides whether the 80 bytes of addresses are present; without it ipv4 and
// ipv6 are ignored. They come after the name and shift with it: a 5-byte name puts ipv4 at 17 and
// ipv6 at 33, and the body has 97 bytes.
Body IpInfoRes(uint32_t flags, uint16_t ispCode, const std::string& ispName, const std::string& ipv4,
               const std::string& ipv6) {
    const size_t n = ispName.size();
    Body b(12 + n + ((flags & 0x02) ? 80 : 0), 0);
    uint8_t* p = b.data();
    Put32(p + 0, flags);
    Put16(p + 4, 0);
    Put16(p + 6, ispCode);
    Put32(p + 8, uint32_t(n));
    if (n) std::memcpy(p + 12, ispName.data(), n);
    if (flags & 0x02) {
        PutText(p + 12 + n, 16, ipv4);
        PutText(p + 28 + n, 64, ipv6);
    }
    return b;
}

// A payloadLen above 0 is written twice, the second time right before that many bytes of 0xFF. A
// 3-byte text with payloadLen 10 puts the two at 7 and 11 and the filler at 15, 25 bytes in all.
// With 0 the body ends after the first.
Body InfoRes(const std::string& text, uint32_t payloadLen) {
    const size_t t = text.size();
    Body b(8 + t + (payloadLen ? 4 + size_t(payloadLen) : 0), 0);
    uint8_t* p = b.data();
    Put32(p + 0, uint32_t(t));
    if (t) std::memcpy(p + 4, text.data(), t);
    Put32(p + 4 + t, payloadLen);
    if (payloadLen) {
        Put32(p + 8 + t, payloadLen);
        std::memset(p + 12 + t, 0xFF, payloadLen);
    }
    return b;
}

// QRX gives the time 64 bits, the other layout its low 32, so code, length and text all start 4
// bytes earlier there.
Body SysNotify(Generation g, int64_t time, uint32_t code, const std::string& text) {
    const size_t n = text.size();
    const size_t head = g == Generation::QRX ? 16 : 12;
    Body b(head + n, 0);
    uint8_t* p = b.data();
    if (g == Generation::QRX) {
        Put64(p + 0, uint64_t(time));
        Put32(p + 8, code);
        Put32(p + 12, uint32_t(n));
    } else {
        Put32(p + 0, uint32_t(time));
        Put32(p + 4, code);
        Put32(p + 8, uint32_t(n));
    }
    if (n) std::memcpy(p + head, text.data(), n);
    return b;
}

// The length at 4 counts the text bytes alone, as no terminating zero is written.
Body BroadcastInfo(uint32_t seq, const std::string& text) {
    Body b(8 + text.size(), 0);
    Put32(b.data() + 0, seq);
    Put32(b.data() + 4, uint32_t(text.size()));
    if (!text.empty()) std::memcpy(b.data() + 8, text.data(), text.size());
    return b;
}

}  // namespace testsvc::answers

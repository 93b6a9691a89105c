// The serialised media record: the fields of TMediaData big-endian, the
// payload, then a CRC-32 of everything before it (0: no CRC). QRX: 8-byte
// sequence numbers, 48-byte head; ZVP: 4-byte ones, 40-byte head. All reads
// and writes go through the bounded cursors; lengths are computed in 64 bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/wire/CMediaAttr.h"
#include "core/wire/CMediaCrc.h"
#include "core/services/CServiceValues.h"
#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "core/wire/MediaData.h"
#include "MoxResult.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"

// The fields of a record in host order, the payload pointing into the record.
template <class G>
struct TMediaRecordView {
    typename G::Seq seq = 0;
    typename G::Seq typeSeq = 0;
    uint32_t attr = 0;
    int64_t timestamp = 0;
    int64_t timestamp2 = 0;
    uint16_t aux[4] = {0, 0, 0, 0};
    uint32_t payloadLen = 0;
    const uint8_t* payload = nullptr;
    uint32_t crc = 0;
};

template <class G>
class TMediaRecord {
public:
    using Limits = TGenLimits<G>;
    using View = TMediaRecordView<G>;

    // Outcome of the receiver's checks.
    enum class Check {
        kValid,
        kBadLength,      // the body is not head + payload + CRC: discard, drop the link
        kInvalidValues,  // QRX: negative sequence number: discard, drop the link
        kBadCrc,         // CRC mismatch: refuse the unit
    };

    // Head plus payload plus CRC, in 64 bits; 0 for a null record.
    static uint64_t Length(const TMediaData<G>* rec)
    {
        if (rec == nullptr) return 0;
        return uint64_t(Limits::kRecordFixed) + rec->payload.size;
    }
    // The same, for a record whose payload-length field is big-endian.
    static uint64_t LengthSwapped(const TMediaData<G>* rec)
    {
        if (rec == nullptr) return 0;
        return uint64_t(Limits::kRecordFixed) + __builtin_bswap32(rec->payload.size);
    }

    // Writes the record of `rec` into dst (capacity cap). The CRC is computed
    // when p2pMode has bit 0x40, else 0; it is stored back into rec->crc.
    // 0xE0000001 for null arguments; 0xE0000007 when the unit does not fit a
    // media data message or the destination; nothing is written then.
    static MoxResult Serialize(unsigned char* dst, size_t cap, TMediaData<G>* rec, uint32_t p2pMode)
    {
        if (dst == nullptr || rec == nullptr) {
            MSG_LOGA(MOX_LOG_EOPR, G::kDataLogFile, "SerializeMediaData", "error:invalid argument(%s,%s)",
                     dst ? "OK" : "null", rec ? "OK" : "null");
            return mox::kErrInvalidArgument;
        }
        const _BIN payload = rec->payload;
        if (payload.size != 0 && payload.data == nullptr) {
            MSG_LOGA(MOX_LOG_EOPR, G::kDataLogFile, "SerializeMediaData", "error:invalid payload(len=%u)",
                     payload.size);
            return mox::kErrInvalidArgument;
        }
        const uint64_t total = Length(rec);
        if (total > Limits::kLargeBodyLimit || total > cap) {
            MSG_LOGA(MOX_LOG_EOPR, G::kDataLogFile, "SerializeMediaData",
                     "error:unit too large(len=%llu,limit=%u,room=%zu)", static_cast<unsigned long long>(total),
                     Limits::kLargeBodyLimit, cap);
            return mox::kErrBadLength;
        }
        CMoxByteWriter w(dst, cap);
        PutSeq(w, rec->seq);
        PutSeq(w, rec->typeSeq);
        w.PutU32(rec->attr);
        w.PutI64(rec->timestamp);
        w.PutI64(rec->timestamp2);
        for (int i = 0; i < 4; ++i) w.PutU16(rec->aux[i]);
        w.PutU32(payload.size);
        w.PutBytes(payload.data, payload.size);
        const uint32_t crc =
            (p2pMode & p2pmode::kCrc) ? CMediaCrc::Compute(dst, static_cast<long long>(w.size())) : 0;
        rec->crc = crc;
        w.PutU32(crc);
        return w.result();
    }

    // Reads a whole record. A body shorter than the fixed record is refused
    // before any field is read; the payload length must account for the body
    // exactly. 0, 0xE0000001 (null) or 0xE0000007.
    static MoxResult Parse(const uint8_t* body, uint64_t len, View* out)
    {
        if (body == nullptr || out == nullptr) return mox::kErrInvalidArgument;
        if (len < Limits::kRecordFixed) return mox::kErrBadLength;
        CMoxByteReader r(body, len);
        View v;
        v.seq = GetSeq(r);
        v.typeSeq = GetSeq(r);
        v.attr = r.GetU32();
        v.timestamp = r.GetI64();
        v.timestamp2 = r.GetI64();
        for (int i = 0; i < 4; ++i) v.aux[i] = r.GetU16();
        v.payloadLen = r.GetU32();
        if (uint64_t(G::kRecordHead) + v.payloadLen + 4 != len) return mox::kErrBadLength;
        v.payload = r.GetSpan(v.payloadLen);
        v.crc = r.GetU32();
        if (!r.ok()) return r.result();
        *out = v;
        return mox::kOk;
    }

    // The attribute flags of a record; false (and 0) when the record is too
    // short to hold them.
    static bool Attribute(const uint8_t* body, uint64_t len, CMediaAttr* out)
    {
        CMoxByteReader r(body, len);
        r.Skip(G::kAttrOffset);
        const uint32_t a = r.GetU32();
        if (out) *out = CMediaAttr(r.ok() ? a : 0);
        return r.ok();
    }

    // The checks of a receiver of a media data message, with their log lines.
    // p2pMode is the peer-to-peer-mode word (bit 0x40: check CRCs).
    static Check CheckReceived(const uint8_t* body, uint32_t len, uint32_t p2pMode)
    {
        View v;
        const MoxResult rc = Parse(body, len, &v);
        if (rc != mox::kOk) {
            LogCorrupted(body, len);
            return Check::kBadLength;
        }
        if constexpr (G::kCheckSignedValues) {
            if (v.seq < 0 || v.typeSeq < 0) {
                MSG_LOGA(MOX_LOG_EOPR, G::kDataLogFile, "CheckReceived", "error:invalid values[%lld,%lld]",
                         static_cast<long long>(v.seq), static_cast<long long>(v.typeSeq));
                return Check::kInvalidValues;
            }
            if (v.timestamp < 0 || v.timestamp2 < 0)
                MSG_LOGA(MOX_LOG_EOPR, G::kDataLogFile, "CheckReceived",
                         "error:weird values[%lld,%lld,%d,%d,%d,%d]", static_cast<long long>(v.timestamp),
                         static_cast<long long>(v.timestamp2), v.aux[0], v.aux[1], v.aux[2], v.aux[3]);
        }
        bool check = (p2pMode & p2pmode::kCrc) != 0 && v.crc != 0;
        if constexpr (G::kHonoursNoCrcAttribute) check = check && !CMediaAttr(v.attr).IsNoCrcCheck();
        if (check) {
            const uint32_t crc = CMediaCrc::Compute(body, static_cast<long long>(len) - 4);
            if (crc != v.crc) {
                MSG_LOGA(MOX_LOG_EOPR, G::kDataLogFile, "CheckReceived",
                         "error:corrupted data(attr=%x)(0x%08X,0x%08X)", v.attr, v.crc, crc);
                return Check::kBadCrc;
            }
        }
        return Check::kValid;
    }

    // Fills a caller's record from a serialised one: the fields, a payload
    // copy of its own (out->payload must be empty; the caller frees it) and
    // the data type; the CRC only where the generation hands it out.
    // 0, 0xE0000001, 0xE0000007, or the buffer function's code.
    static MoxResult ReadBack(const uint8_t* body, uint64_t len, uint32_t type, TMediaDataEx<G>* out)
    {
        if (out == nullptr) return mox::kErrInvalidArgument;
        View v;
        const MoxResult rc = Parse(body, len, &v);
        if (rc != mox::kOk) return rc;
        _BIN payload = {0, nullptr};
        const int b = BINSet(&payload, v.payload, v.payloadLen);
        if (b != 0) return static_cast<MoxResult>(b);
        out->seq = v.seq;
        out->typeSeq = v.typeSeq;
        out->attr = v.attr;
        out->timestamp = v.timestamp;
        out->timestamp2 = v.timestamp2;
        for (int i = 0; i < 4; ++i) out->aux[i] = v.aux[i];
        out->payload = payload;
        if constexpr (G::kReadBackTakesCrc) out->crc = v.crc;
        out->type = type;
        return mox::kOk;
    }

private:
    static void PutSeq(CMoxByteWriter& w, typename G::Seq s)
    {
        if constexpr (G::kSeqSize == 8)
            w.PutI64(static_cast<int64_t>(s));
        else
            w.PutU32(static_cast<uint32_t>(s));
    }
    static typename G::Seq GetSeq(CMoxByteReader& r)
    {
        if constexpr (G::kSeqSize == 8)
            return static_cast<typename G::Seq>(r.GetI64());
        else
            return static_cast<typename G::Seq>(r.GetU32());
    }
    static void LogCorrupted(const uint8_t* body, uint32_t len)
    {
        // The fields as far as the body holds them (0 where it does not).
        CMoxByteReader r(body, len);
        r.Skip(G::kAttrOffset);
        const uint32_t attr = r.GetU32();
        CMoxByteReader rl(body, len);
        rl.Skip(G::kRecordHead - 4);
        const uint32_t n = rl.GetU32();
        const unsigned long long expected = uint64_t(TGenLimits<G>::kRecordFixed) + n;
        if constexpr (G::kCorruptLogHasAttr)
            MSG_LOGA(MOX_LOG_EOPR, G::kDataLogFile, "CheckReceived", "error:maybe corrupted data(attr=%x)[%llu,%u(%u)]",
                     attr, expected, len, n);
        else
            MSG_LOGA(MOX_LOG_EOPR, G::kDataLogFile, "CheckReceived", "error:maybe corrupted data[%llu,%u(%u)]",
                     expected, len, n);
    }
};

// What the media queues read of a unit holder: its data type from the holder,
// everything else (sequence numbers, attribute, time stamp, payload length)
// from the stored record itself, through the bounded reader, so a holder whose
// host-order copies were never filled is still read right. Also the result
// codes of the queues and the kind tests that every walk uses.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/wire/CMediaAttr.h"
#include "CMoxByteReader.h"
#include "core/wire/MediaData.h"
#include "MoxResult.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/TMediaRecord.h"
#include "core/wire/TStreamData.h"

namespace mox {
// Nothing to hand out: empty queue, caught-up reader, no unit of the kind left.
constexpr MoxResult kErrQueueEmpty = 0xE0000304;
// An entry without a unit met inside the range being walked.
constexpr MoxResult kErrQueueNullEntry = 0xE0000306;
// No unit with a valid type, or none of the type without skip bits.
constexpr MoxResult kErrQueueNoTypedUnit = 0xE0000309;
// No video unit lies the required time after the oldest one.
constexpr MoxResult kErrQueueNoTimePosition = 0xE0000204;
// AddData refused the unit: its sequence number is not above the newest
// unit's (duplicate or older). The caller still owns the unit.
constexpr MoxResult kErrQueueOutOfOrder = 0xE0000307;
// AddData refused the unit: it alone exceeds the queue's byte limit. The
// caller still owns the unit.
constexpr MoxResult kErrQueueOverLimit = 0xE0000308;
}  // namespace mox

template <class G>
class TQueueUnit {
public:
    using Seq = typename G::Seq;
    using Holder = TStreamData<G>;

    // A unit the queues take: video or audio, holding one whole record.
    static bool IsWellFormed(const Holder* h)
    {
        if (h == nullptr || !IsReal(h)) return false;
        typename TMediaRecord<G>::View v;
        return TMediaRecord<G>::Parse(h->GetUnit()->data, h->GetUnit()->size, &v) == mox::kOk;
    }

    static bool IsReal(const Holder* h)
    {
        return h != nullptr && (h->GetDataType() == MOX_MEDIA_VIDEO || h->GetDataType() == MOX_MEDIA_AUDIO);
    }
    // Kind 1 video, 2 audio, 3 any real unit; placeholders and empty slots never match.
    static bool OfKind(const Holder* h, uint32_t kind)
    {
        if (kind == MOX_MEDIA_ANY) return IsReal(h);
        return h != nullptr && h->GetDataType() == kind && kind != MOX_MEDIA_PLACEHOLDER;
    }
    static bool IsSkipped(const Holder* h) { return CMediaAttr(Attr(h)).IsSkipped(); }
    // A unit of the kind that the time, span and rate queries count.
    static bool IsTimed(const Holder* h, uint32_t kind) { return OfKind(h, kind) && !IsSkipped(h); }
    static bool IsKeyFrame(const Holder* h) { return CMediaAttr(Attr(h)).IsKeyFrame(); }

    static Seq GetSeq(const Holder* h) { return ReadSeq(h, 0); }
    static Seq GetTypeSeq(const Holder* h) { return ReadSeq(h, G::kSeqSize); }
    static uint32_t Attr(const Holder* h) { return static_cast<uint32_t>(Read(h, G::kAttrOffset, 4)); }
    static int64_t Time(const Holder* h) { return static_cast<int64_t>(Read(h, G::kTimeOffset, 8)); }
    static uint32_t PayloadLen(const Holder* h) { return static_cast<uint32_t>(Read(h, G::kRecordHead - 4, 4)); }

    // b - a as a signed count: 32-bit unsigned difference for ZVP, 64-bit for QRX.
    static int64_t SeqDiff(Seq b, Seq a)
    {
        if constexpr (std::is_unsigned_v<Seq>)
            return static_cast<int64_t>(static_cast<uint32_t>(b - a));
        else
            return static_cast<int64_t>(static_cast<uint64_t>(b) - static_cast<uint64_t>(a));
    }

    // Fills a caller's record from the unit (payload copied, caller frees it).
    static MoxResult ReadBack(const Holder* h, TMediaDataEx<G>* out)
    {
        return TMediaRecord<G>::ReadBack(h->GetUnit()->data, h->GetUnit()->size, h->GetDataType(), out);
    }

private:
    // A field of 4 or 8 bytes of the record; 0 where the record is too short or absent
    // (placeholders have no record).
    static uint64_t Read(const Holder* h, size_t offset, size_t width)
    {
        if (h == nullptr) return 0;
        CMoxByteReader r(h->GetUnit()->data, h->GetUnit()->size);
        r.Skip(offset);
        const uint64_t v = width == 8 ? r.GetU64() : r.GetU32();
        return r.ok() ? v : 0;
    }
    static Seq ReadSeq(const Holder* h, size_t offset) { return static_cast<Seq>(Read(h, offset, G::kSeqSize)); }
};

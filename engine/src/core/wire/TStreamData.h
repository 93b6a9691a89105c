// A unit holder: one serialised media record with a few of its fields kept in
// host order beside it. Passed on by pointer; copied deeply (its own buffer)
// whenever a unit must sit in two places. No lock: the queue holding it
// serialises access. CQRXStreamData and CZVPStreamData are this template; the
// ZVP holder keeps no attribute copy and cannot blank its unit.
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/wire/CMediaAttr.h"
#include "CMoxByteWriter.h"
#include "core/wire/MediaData.h"
#include "MoxBin.h"
#include "MoxResult.h"
#include "core/wire/MsgGeneration.h"
#include "core/wire/MsgLog.h"
#include "core/services/TEngineConfig.h"
#include "core/wire/TMediaFrame.h"
#include "core/wire/TMediaRecord.h"

template <class G>
class TStreamData {
public:
    using Seq = typename G::Seq;
    using Record = TMediaRecord<G>;

    // A holder of data type `type` with a zero-filled buffer of `size` bytes
    // (none for 0; type 0 with size 0 is the placeholder).
    TStreamData(unsigned int type, unsigned int size) : type_(type)
    {
        if (size != 0) {
            const int rc = BINAlloc(&unit_, size, 0);
            if (rc != 0) Failed(static_cast<MoxResult>(rc));
        }
    }
    TStreamData(const TStreamData& other) { CopyFrom(other); }
    TStreamData& operator=(const TStreamData& other)
    {
        if (this != &other) {
            BINReset(&unit_);
            CopyFrom(other);
        }
        return *this;
    }
    ~TStreamData() { BINReset(&unit_); }

    // False when the buffer could not be allocated; discard such a holder.
    bool IsNormal() const { return normal_; }
    MoxResult GetAllocResult() const { return allocResult_; }
    uint32_t GetDataType() const { return type_; }
    uint32_t GetCRC() const { return crc_; }
    Seq GetSeqNum() const { return seq_; }
    Seq GetTypeSeqNum() const { return typeSeq_; }
    uint8_t GetRelayDepth() const { return depth_; }
    // (Member templates, so that an explicit instantiation of the ZVP holder
    // leaves out what the ZVP holder does not have.)
    template <class Gen = G>
        requires Gen::kHolderKeepsAttribute
    CMediaAttr GetAttribute() const
    {
        return CMediaAttr(attr_);
    }
    _BIN* GetUnit() { return &unit_; }
    const _BIN* GetUnit() const { return &unit_; }

    // After a received body has been read into the unit: fills the host-order
    // copies from the record and keeps the relay depth of the arriving header
    // (+1, at most 0x80). 0, or 0xE0000007 for a unit that is not a record.
    MoxResult FillFromUnit(uint8_t arrivingDepth)
    {
        typename Record::View v;
        const MoxResult rc = Record::Parse(unit_.data, unit_.size, &v);
        if (rc != mox::kOk) return rc;
        seq_ = v.seq;
        typeSeq_ = v.typeSeq;
        if constexpr (G::kHolderKeepsAttribute) attr_ = v.attr;
        crc_ = v.crc;
        depth_ = KeepRelayDepth(arrivingDepth);
        return mox::kOk;
    }

    // The relay depth that a receiver keeps for a unit that arrived with `received`.
    static uint8_t KeepRelayDepth(uint8_t received) { return TMediaFrame<G>::KeepRelayDepth(received); }

    // Blanks an audio or video unit for a child that does not want its type:
    // payload zeroed, length and CRC 0, size cut to the fixed record. The unit
    // keeps its sequence numbers, attribute and time stamps.
    template <class Gen = G>
        requires Gen::kHasEmptyData
    void EmptyData(unsigned int type)
    {
        if (type != type_ || unit_.data == nullptr) return;
        typename Record::View v;
        if (Record::Parse(unit_.data, unit_.size, &v) != mox::kOk || v.payloadLen == 0) return;
        CMoxByteWriter w(unit_.data + G::kRecordHead - 4, unit_.size - (G::kRecordHead - 4));
        w.PutU32(0);
        w.PutZeros(v.payloadLen);
        CMoxByteWriter c(unit_.data + G::kRecordHead, 4);
        c.PutU32(0);
        unit_.size = TGenLimits<G>::kRecordFixed;
    }

    // Serialised length of a record: fixed record plus payload, in 64 bits;
    // 0 for a null record.
    static uint64_t GetMediaDataLen(const TMediaData<G>* rec) { return Record::Length(rec); }
    // The same, reading the payload length byte-swapped when bigEndian is true.
    template <class Gen = G>
        requires Gen::kMediaLenOrderFlag
    static uint64_t GetMediaDataLen(const TMediaData<G>* rec, bool bigEndian)
    {
        return bigEndian ? Record::LengthSwapped(rec) : Record::Length(rec);
    }
    // Serialises `rec` into dst (dstSize bytes), with a CRC when the
    // generation's peer-to-peer-mode word has bit 0x40 at this moment.
    static MoxResult SerializeMediaData(unsigned char* dst, size_t dstSize, TMediaData<G>* rec)
    {
        return Record::Serialize(dst, dstSize, rec, TEngineConfig<G>::P2PMode());
    }
    static uint32_t MakeCRC(const unsigned char* data, int len) { return CMediaCrc::Compute(data, len); }

private:
    struct NoAttribute {};

    void CopyFrom(const TStreamData& other)
    {
        allocResult_ = other.allocResult_;
        normal_ = other.normal_;
        crc_ = other.crc_;
        seq_ = other.seq_;
        type_ = other.type_;
        typeSeq_ = other.typeSeq_;
        attr_ = other.attr_;
        depth_ = other.depth_;
        unit_ = {0, nullptr};
        const int rc = BINSet(&unit_, other.unit_.data, other.unit_.size);
        if (rc != 0) Failed(static_cast<MoxResult>(rc));
    }
    void Failed(MoxResult rc)
    {
        MSG_LOGA(MOX_LOG_EOPR, G::kDataLogFile, G::kDataLogFile, "error[0x%08X]:buffer allocation for qData", rc);
        allocResult_ = rc;
        normal_ = false;
    }

    MoxResult allocResult_ = 0;
    bool normal_ = true;
    uint32_t crc_ = 0;
    Seq seq_ = 0;
    uint32_t type_ = 0;
    Seq typeSeq_ = 0;
    [[no_unique_address]] std::conditional_t<G::kHolderKeepsAttribute, uint32_t, NoAttribute> attr_{};
    _BIN unit_ = {0, nullptr};
    uint8_t depth_ = 0;
};

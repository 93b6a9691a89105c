/*
 * Moves groups of message fields between a bounded cursor and the records, one field after another
 * in wire order. The cursor carries the error state: most steps ignore their own result and the
 * function answers with ok() at the end, so a record that was read is valid only when the call
 * returned true. Lists of media types are measured on a copy of the reader before anything is
 * stored. Each reader must keep the same field order and widths as its writer.
 */
#include "core/wire/CMsgChannelFields.h"

#include <cstring>
#include <utility>

#include "core/wire/TMsgTraits.h"

using S = MsgFieldSizes;

bool CMsgChannelFields::PutFieldText(CMoxByteWriter& w, const char* text, size_t width)
{
    uint8_t* dst = w.reserve(width);
    if (dst == nullptr) return false;
    std::memset(dst, 0, width);
    // strnlen stops at the width, so a longer text is cut and a source without a terminator is not
    // read past the field. A null text leaves the field all zeros.
    if (text != nullptr) std::memcpy(dst, text, strnlen(text, width));
    return true;
}

bool CMsgChannelFields::GetFieldText(CMoxByteReader& r, char* out, size_t outSize, size_t width)
{
    return r.GetFixedText(out, outSize, width);
}

std::string CMsgChannelFields::GetFieldString(CMoxByteReader& r, size_t width)
{
    const uint8_t* p = r.GetSpan(width);
    if (p == nullptr) return std::string();
    // The scan is limited by the width because a text that fills the field has no zero byte.
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// The reader is taken by value, so the walk leaves the caller's position and error state alone and
// the real read can start again at the count.
bool CMsgChannelFields::MediaTypesFit(CMoxByteReader r)
{
    // count <= bytes left / 68, so the walk is bounded by the body.
    const uint32_t count = r.GetLength(S::kMediaTypeFixed);
    for (uint32_t i = 0; i < count && r.ok(); ++i) {
        // Skips the 64 bytes before the format length; the next line reads that length and skips
        // the block. A record with a 10-byte block thus takes 64 + 4 + 10 = 78 bytes.
        r.Skip(S::kMediaTypeFixed - 4);
        r.Skip(r.GetLength(1));
    }
    return r.ok();
}

void CMsgChannelFields::ReadMediaTypeHead(CMoxByteReader& r, MsgMediaTypeHead* h, uint32_t* length)
{
    r.GetBytes(h->majortype, sizeof(h->majortype));
    r.GetBytes(h->subtype, sizeof(h->subtype));
    h->bFixedSizeSamples = r.GetU32();
    h->bTemporalCompression = r.GetU32();
    h->lSampleSize = r.GetU32();
    r.GetBytes(h->formattype, sizeof(h->formattype));
    r.GetBytes(h->pUnk, sizeof(h->pUnk));
    *length = r.GetU32();
}

bool CMsgChannelFields::WriteMediaType(CMoxByteWriter& w, const MsgMediaTypeHead& h, const void* block,
                                       uint32_t length)
{
    // The room is checked for the whole record first, so no half record is left in the body. The
    // cast does the sum in size_t; in 32 bits a length near the maximum would wrap to a small
    // number and pass.
    if (!w.ok() || w.room() < S::kMediaTypeFixed + size_t(length)) {
        w.reserve(w.room() + 1);  // fails the writer
        return false;
    }
    w.PutBytes(h.majortype, sizeof(h.majortype));
    w.PutBytes(h.subtype, sizeof(h.subtype));
    w.PutU32(h.bFixedSizeSamples);
    w.PutU32(h.bTemporalCompression);
    w.PutU32(h.lSampleSize);
    w.PutBytes(h.formattype, sizeof(h.formattype));
    w.PutBytes(h.pUnk, sizeof(h.pUnk));
    // PutBlob writes the length and then the block, which completes the 68 fixed bytes.
    return w.PutBlob(block, length);
}

namespace {

// The codec's list: records with their format blocks in vectors.
struct VectorSink {
    std::vector<MsgMediaType>* out;
    bool Begin(uint32_t count)
    {
        // The count has been checked against the body by MediaTypesFit, so a forged count cannot
        // cause a huge reservation.
        out->reserve(count);
        return true;
    }
    bool Add(const MsgMediaTypeHead& head, const uint8_t* block, uint32_t length)
    {
        MsgMediaType m;
        // Assigns only the head part of the record; the format block is copied separately because
        // it points into the message body.
        static_cast<MsgMediaTypeHead&>(m) = head;
        m.format.assign(block, block + length);
        out->push_back(std::move(m));
        return true;
    }
};

}  // namespace

bool CMsgChannelFields::ReadMediaTypes(CMoxByteReader& r, std::vector<MsgMediaType>* out)
{
    out->clear();
    VectorSink sink{out};
    if (ReadMediaTypeList(r, sink) == mox::kOk) return true;
    out->clear();
    return false;
}

bool CMsgChannelFields::WriteMediaTypes(CMoxByteWriter& w, const std::vector<MsgMediaType>& list)
{
    // The count goes out before the records. If one of them does not fit, the writer stays failed,
    // the later ones write nothing and the result is false.
    w.PutU32(static_cast<uint32_t>(list.size()));
    for (const MsgMediaType& m : list)
        WriteMediaType(w, m, m.format.data(), static_cast<uint32_t>(m.format.size()));
    return w.ok();
}

void CMsgChannelFields::ReadAvFields(CMoxByteReader& r, MsgChannelRecord* rec)
{
    rec->resH = r.GetU16();
    rec->resV = r.GetU16();
    rec->qV = r.GetU16();
    rec->fps = r.GetU16();
    rec->sound = r.GetU8();
    rec->freq = r.GetU8();
    rec->qA = r.GetU16();
}

void CMsgChannelFields::WriteAvFields(CMoxByteWriter& w, const MsgChannelRecord& rec)
{
    w.PutU16(rec.resH);
    w.PutU16(rec.resV);
    w.PutU16(rec.qV);
    w.PutU16(rec.fps);
    w.PutU8(rec.sound);
    w.PutU8(rec.freq);
    w.PutU16(rec.qA);
}

// The plain layout has no uniqid or svctype, so these keep whatever the record held before.
bool CMsgChannelFields::ReadPlainRecord(CMoxByteReader& r, MsgChannelRecord* rec)
{
    rec->bropt = r.GetU32();
    rec->cat = r.GetU16();
    rec->maxVw = r.GetU16();
    rec->device = r.GetU16();
    rec->profileID = r.GetU8();
    rec->maxWarning = r.GetU8();
    GetFieldText(r, rec->title, sizeof(rec->title), S::kTitle);
    GetFieldText(r, rec->desc, sizeof(rec->desc), S::kDesc);
    ReadAvFields(r, rec);
    return r.ok();
}

bool CMsgChannelFields::WritePlainRecord(CMoxByteWriter& w, const MsgChannelRecord& rec)
{
    // The plain layout has room for the low 32 bits of bropt and the low 8 bits of profileID; the
    // extended one carries 64 and 32 bits.
    w.PutU32(static_cast<uint32_t>(rec.bropt));
    w.PutU16(rec.cat);
    w.PutU16(rec.maxVw);
    w.PutU16(rec.device);
    w.PutU8(static_cast<uint8_t>(rec.profileID));
    w.PutU8(rec.maxWarning);
    PutFieldText(w, rec.title, S::kTitle);
    PutFieldText(w, rec.desc, S::kDesc);
    WriteAvFields(w, rec);
    return w.ok();
}

// This layout has no device or maxWarning, so a reused record keeps its old values there.
bool CMsgChannelFields::ReadExRecord(CMoxByteReader& r, MsgChannelRecord* rec)
{
    GetFieldText(r, rec->uniqid, sizeof(rec->uniqid), S::kUniqid);
    GetFieldText(r, rec->svctype, sizeof(rec->svctype), S::kSvctype);
    rec->bropt = r.GetU64();
    rec->cat = r.GetU16();
    rec->maxVw = r.GetU16();
    GetFieldText(r, rec->title, sizeof(rec->title), S::kTitle);
    GetFieldText(r, rec->desc, sizeof(rec->desc), S::kDesc);
    rec->profileID = r.GetU32();
    ReadAvFields(r, rec);
    return r.ok();
}

bool CMsgChannelFields::WriteExRecord(CMoxByteWriter& w, const MsgChannelRecord& rec)
{
    PutFieldText(w, rec.uniqid, S::kUniqid);
    PutFieldText(w, rec.svctype, S::kSvctype);
    w.PutU64(rec.bropt);
    w.PutU16(rec.cat);
    w.PutU16(rec.maxVw);
    PutFieldText(w, rec.title, S::kTitle);
    PutFieldText(w, rec.desc, S::kDesc);
    w.PutU32(rec.profileID);
    WriteAvFields(w, rec);
    return w.ok();
}

bool CMsgChannelFields::ReadExtdata(CMoxByteReader& r, bool* present, std::string* text)
{
    *present = false;
    const uint32_t n = r.GetLength(1);
    const uint8_t* p = r.GetSpan(n);
    if (!r.ok()) return false;
    // A zero length is valid but counts as absent: the call returns true, *present stays false and
    // the text is left as it was.
    if (n != 0) {
        text->assign(reinterpret_cast<const char*>(p), n);
        *present = true;
    }
    return true;
}

bool CMsgChannelFields::WriteExtdata(CMoxByteWriter& w, const std::string& text)
{
    return w.PutBlob(text.data(), static_cast<uint32_t>(text.size()));
}

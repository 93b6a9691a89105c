// Field groups that several messages share, read and written through the
// bounded cursors: fixed-width texts (addresses, names), the media-type
// records, the two layouts of the channel description (the plain one of
// CHANNEL_INFO and BROADCAST_START, the extended one of CHANNEL_INFO_EX and
// BROADCAST_START_EX) and the extended-data text. The layouts are the same in
// both generations; which message uses which is up to the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CMoxByteReader.h"
#include "CMoxByteWriter.h"
#include "MoxResult.h"
#include "core/wire/MsgChannelRecord.h"
#include "core/wire/MsgMediaType.h"

class CMsgChannelFields {
public:
    // A fixed text field of `width` bytes: the text, cut to the width, then
    // zero-filled (a text as long as the field has no terminator).
    static bool PutFieldText(CMoxByteWriter& w, const char* text, size_t width);
    // Reads a fixed text field within its width into out (outSize > width),
    // up to the first zero byte, and terminates it.
    static bool GetFieldText(CMoxByteReader& r, char* out, size_t outSize, size_t width);
    // The same field as a string (empty when the field does not fit).
    static std::string GetFieldString(CMoxByteReader& r, size_t width);

    // u32 count, then the records. The whole list is walked first (the
    // count, every record and its format block against the bytes left), so
    // a list that does not fit allocates nothing; false (reader failed) then.
    static bool ReadMediaTypes(CMoxByteReader& r, std::vector<MsgMediaType>* out);
    static bool WriteMediaTypes(CMoxByteWriter& w, const std::vector<MsgMediaType>& list);

    // The one media-type list reader, for every holder of records: checks
    // that the list fits (MediaTypesFit) before the sink sees anything, then
    // calls sink.Begin(count) once and sink.Add(head, block, length) per
    // record (the block points into the body). 0; 0xE0000007 when the list
    // does not fit (reader failed, sink untouched); 0xE0000002 when Begin or
    // Add answers false (the sink frees what it holds).
    template <class Sink>
    static MoxResult ReadMediaTypeList(CMoxByteReader& r, Sink& sink);
    // True when a u32 count and that many records with their format blocks
    // fit in what r has left. Walks a copy; allocates nothing.
    static bool MediaTypesFit(CMoxByteReader r);
    // One record: the head, the format length and the block (68 + length
    // bytes); false, with nothing written, when they do not fit.
    static bool WriteMediaType(CMoxByteWriter& w, const MsgMediaTypeHead& head, const void* block,
                               uint32_t length);

    // Plain layout: u32 bropt, cat, maxVw, device, u8 profileID, u8
    // maxWarning, title[192], desc[504], resH, resV, qV, fps, u8 sound, u8
    // freq, qA (716 bytes).
    static bool ReadPlainRecord(CMoxByteReader& r, MsgChannelRecord* rec);
    static bool WritePlainRecord(CMoxByteWriter& w, const MsgChannelRecord& rec);
    // Extended layout: uniqid[128], svctype[64], u64 bropt, cat, maxVw,
    // title[192], desc[504], u32 profileID, resH, resV, qV, fps, u8 sound, u8
    // freq, qA (916 bytes).
    static bool ReadExRecord(CMoxByteReader& r, MsgChannelRecord* rec);
    static bool WriteExRecord(CMoxByteWriter& w, const MsgChannelRecord& rec);

    // The extended-data text (u32 length and bytes), present when the option
    // word has the extended-data bit. Reading: *present is true for a non-empty text.
    static bool ReadExtdata(CMoxByteReader& r, bool* present, std::string* text);
    static bool WriteExtdata(CMoxByteWriter& w, const std::string& text);

    CMsgChannelFields() = delete;

private:
    // The 68 fixed bytes of a record (the format length last).
    static void ReadMediaTypeHead(CMoxByteReader& r, MsgMediaTypeHead* head, uint32_t* length);
    static void ReadAvFields(CMoxByteReader& r, MsgChannelRecord* rec);
    static void WriteAvFields(CMoxByteWriter& w, const MsgChannelRecord& rec);
};

template <class Sink>
MoxResult CMsgChannelFields::ReadMediaTypeList(CMoxByteReader& r, Sink& sink)
{
    if (!MediaTypesFit(r)) {
        r.fail();
        return mox::kErrBadLength;
    }
    const uint32_t count = r.GetU32();
    if (!sink.Begin(count)) return mox::kErrMemory;
    for (uint32_t i = 0; i < count; ++i) {
        MsgMediaTypeHead head;
        uint32_t length = 0;
        ReadMediaTypeHead(r, &head, &length);
        const uint8_t* block = r.GetSpan(length);
        if (!r.ok()) return mox::kErrBadLength;  // not after MediaTypesFit
        if (!sink.Add(head, block, length)) return mox::kErrMemory;
    }
    return mox::kOk;
}

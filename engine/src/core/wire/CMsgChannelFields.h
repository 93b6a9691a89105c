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

    // u32 count, then the records. The count is checked against the bytes
    // left before anything is allocated, each format block against the bytes
    // left before it is copied; false (reader failed) when they do not fit.
    static bool ReadMediaTypes(CMoxByteReader& r, std::vector<MsgMediaType>* out);
    static bool WriteMediaTypes(CMoxByteWriter& w, const std::vector<MsgMediaType>& list);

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
    static void ReadAvFields(CMoxByteReader& r, MsgChannelRecord* rec);
    static void WriteAvFields(CMoxByteWriter& w, const MsgChannelRecord& rec);
};

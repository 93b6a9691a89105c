// The channel-parameter text ("prgmid=12&title=A%20b&...") read into its
// record, written once for both generations: the QRX and ZVP generations read
// the same keys, in the same order, into the same record with the same limits
// and log lines. CQRXCmd and CZVPCmd are this class under their own names.
//
// Callers: the ParseChannelParam exports of the C interface, which build one
// object per call. No state is shared between objects; parses on different
// objects may run on any threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "MoxResult.h"
#include "zorvqrx/zorvqrx_command.h"

class CChannelParamCmd {
public:
    using Record = _QRX_CHANNEL_PARAM;

    // Longest text DecodeParam leaves.
    static constexpr size_t kDecodeKeep = 4094;
    // Characters of a number's value that are read.
    static constexpr size_t kNumberChars = 23;
    static constexpr uint16_t kDefaultPort = 3300;

    CChannelParamCmd() { (void)Init(&m_param); }
    virtual ~CChannelParamCmd() = default;

    // Every field to its default. 0 (0xE0000001 for a null record).
    static MoxResult Init(Record* record);

    // Resets record and fills it from text. 0; 0xE0000001 when text or
    // record is null, or 0xFFFFFFFF when a value could not be decoded for
    // want of memory, both with record untouched.
    [[nodiscard]] MoxResult ParseParam(const char* text, Record* record) const;
    // The same into the held record.
    [[nodiscard]] MoxResult ParseParam(const char* text) { return ParseParam(text, &m_param); }
    const Record& Param() const { return m_param; }

    // Percent-decodes text in place, keeping at most kDecodeKeep bytes; null
    // is ignored.
    static void DecodeParam(char* text);

    // A value as the number fields read it: at most kNumberChars characters,
    // leading white space, one sign, then digits up to the first other
    // character; no digits give 0 and a number beyond 64 bits the nearest
    // limit.
    static int64_t ReadNumber(std::string_view value);

private:
    Record m_param;
};

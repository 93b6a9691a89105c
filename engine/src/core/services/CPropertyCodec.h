// The property-string codec, written once for both generations: small sets
// of named values that peers, servers and casters exchange inside message
// bodies, as one narrow text "key1=value1;key2=value2". Each setter appends
// one pair (';' before every pair but the first; nothing at the end); each
// getter reads one value. The codec keeps no state: the string belongs to
// the caller, and one string is used by one thread at a time.
//
// The generations' classes (CQRXString, CZVPString) are TPropertyString<G>
// (TPropertyString.h), which adds the 64-bit forms where the generation has
// them. Keys are ASCII; the wide keys are narrowed one character to one byte.
//
// Values:
//   int %d, uint32 %u, uint16 %u; int64 %lld (QRX only);
//   wide text: UTF-8 of the peers' form, then percent-encoded (EncodeString);
//   UTF-8 text (SetStringUTF8): percent-encoded as it stands;
//   A text (SetStringA): as it stands, so it must hold no ';'.
// An encoded value never holds ';', '=', '&', '|', '+' or a blank.
//
// Lookup: the string is cut into pieces at ';' from the front and the scan
// stops at the first empty piece; the first piece that starts with key and
// '=' (exactly, case counting) holds the value (the rest of the piece, '='
// allowed). Later pieces of the same key are never looked at. A missing key
// is no failure: the getter returns 0 and leaves the output as it was, so a
// caller sets its default first.
//
// Numbers from the other side are read as atoi/atoll read them (leading
// blanks, a sign, the digits up to the first other character; no digits give
// 0), without undefined behaviour: a value beyond the range saturates. The
// int getter saturates to the int range, the int64 getter to the int64 range;
// the uint16 getter keeps the low 16 bits of the int-saturated value (70000
// gives 4464); the uint32 getter saturates to -2^31..2^32-1 and keeps the low
// 32 bits, so every value written with %u or %d reads back as written.
//
// Failures (logged at level 1 as "error:invalid argument", after the
// argument checker's own line): a null string or output, an empty key, an
// empty value where one is required. Setters then append nothing; getters
// return 0xE0000001. Text values never reach the log (they may be secrets):
// an encoding failure names the key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "MoxResult.h"

class CPropertyCodec {
public:
    // key=value, value unchanged; refused (nothing appended) when value
    // holds a ';', which would cut the string.
    static void SetStringA(std::string* str, const char* key, const char* value);
    // key=value percent-encoded. An encoding failure appends the key with an
    // empty value.
    static void SetStringUTF8(std::string* str, const char* key, const char* value);
    // Wide text (required).
    static void SetValue(std::string* str, const wchar_t* key, const wchar_t* value);
    // Wide text; when not required a null or empty value writes "key=".
    static void SetValue(std::string* str, const wchar_t* key, const wchar_t* value, bool required);
    static void SetValue(std::string* str, const wchar_t* key, int value);
    static void SetValue(std::string* str, const wchar_t* key, uint32_t value);
    static void SetValue(std::string* str, const wchar_t* key, uint16_t value);

    // The value unchanged.
    [[nodiscard]] static MoxResult GetStringA(const std::string* str, const char* key, std::string* out);
    // The value percent-decoded, left in UTF-8.
    [[nodiscard]] static MoxResult GetStringUTF8(const std::string* str, const wchar_t* key, std::string* out);
    // The value percent-decoded and decoded from the peers' UTF-8 form.
    [[nodiscard]] static MoxResult GetValue(const std::string* str, const wchar_t* key, std::wstring* out);
    [[nodiscard]] static MoxResult GetValue(const std::string* str, const wchar_t* key, int* out);
    [[nodiscard]] static MoxResult GetValue(const std::string* str, const wchar_t* key, uint32_t* out);
    [[nodiscard]] static MoxResult GetValue(const std::string* str, const wchar_t* key, uint16_t* out);

    // The parts, for the forms above and for the tables of TPropertyTable.h.
    // Raw value of key (narrow, not empty) in text; false when missing.
    static bool Find(std::string_view text, std::string_view key, std::string_view* value);
    // atoll without undefined behaviour: saturated to the int64 range.
    static int64_t ParseNumber(std::string_view value);

protected:
    static void SetInt64(std::string* str, const wchar_t* key, int64_t value);
    [[nodiscard]] static MoxResult GetInt64(const std::string* str, const wchar_t* key, int64_t* out);

    CPropertyCodec() = default;
    ~CPropertyCodec() = default;
};

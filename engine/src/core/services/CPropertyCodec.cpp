/*
 * Builds and reads "key=value" text held in the caller's string. The setters check their
 * arguments, turn the value into text and end in Append, which does the writing of separators. The
 * getters check theirs, let Find cut out a view of the raw value, then copy, decode or parse it
 * into the output. Numbers read back pass through ParseNumber, which clamps to 64 bits before a
 * getter narrows further. A view from Find points into the searched text, so it must be used
 * before that text changes or goes away.
 */
#include "core/services/CPropertyCodec.h"

#include <charconv>
#include <climits>

#include "CMoxLog.h"
#include "CMoxValueChecker.h"
#include "CStdStr.h"
#include "core/services/CTextCodec.h"

namespace {

// The cast serves the argument checks alone: it lets pointers to const go through
// CMoxValueChecker::Pointer, and nothing is written through the result.
void* Ptr(const void* p)
{
    return const_cast<void*>(p);
}

// Returning false lets a check end in "|| Refuse()", so that logging and refusing happen in one
// expression.
bool Refuse()
{
    MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument");
    return false;
}

bool SetArgsOk(std::string* str, const wchar_t* key)
{
    return (CMoxValueChecker::Pointer(str) && CMoxValueChecker::String(key)) || Refuse();
}

bool SetArgsOk(std::string* str, const char* key)
{
    return (CMoxValueChecker::Pointer(str) && CMoxValueChecker::StringA(key)) || Refuse();
}

// The size of Key picks the checker at compile time: one byte means a narrow key, anything wider a
// wchar_t key. The output comes in as a plain pointer, so one template serves getters of different
// output types.
template <class Key>
bool GetArgsOk(const std::string* str, const Key* key, const void* out)
{
    bool ok = CMoxValueChecker::Pointer(Ptr(str)) && CMoxValueChecker::Pointer(Ptr(out));
    if constexpr (sizeof(Key) == 1)
        ok = ok && CMoxValueChecker::StringA(key);
    else
        ok = ok && CMoxValueChecker::String(key);
    return ok || Refuse();
}

// Keys are ASCII: one character, one byte.
std::string Narrow(const wchar_t* key)
{
    std::string out;
    for (; *key != L'\0'; ++key) out += static_cast<char>(*key);
    return out;
}

// Appending "b" and "2" to "a=1" gives "a=1;b=2"; on an empty string the same call gives "b=2".
// The 2 in the reserve is room for ';' and '='.
void Append(std::string* str, std::string_view key, std::string_view value)
{
    str->reserve(str->size() + key.size() + value.size() + 2);
    if (!str->empty()) *str += ';';
    str->append(key);
    *str += '=';
    str->append(value);
}

template <class T>
void AppendNumber(std::string* str, const wchar_t* key, T value)
{
    if (!SetArgsOk(str, key)) return;
    // The longest 64-bit number, "-9223372036854775808", takes 20 characters, so to_chars cannot
    // run out of room and its error code needs no check. It writes no terminator, which is why the
    // length comes from the end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Append(str, Narrow(key), std::string_view(digits, static_cast<size_t>(end - digits)));
}

// The raw value of a checked lookup; false when missing.
template <class Key>
bool Lookup(const std::string* str, const Key* key, std::string_view* value)
{
    if constexpr (sizeof(Key) == 1)
        return CPropertyCodec::Find(*str, key, value);
    else
        return CPropertyCodec::Find(*str, Narrow(key), value);
}

bool IsBlank(char c)
{
    // The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
    // return, the same set as isspace in the C locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// atoi without undefined behaviour.
int SaturatedInt(int64_t n)
{
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

}  // namespace

bool CPropertyCodec::Find(std::string_view text, std::string_view key, std::string_view* value)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string_view::npos) end = text.size();
        // In "a=1;;b=2" the key "b" is therefore not found. A single ';' at the very end does no
        // harm, as pos then equals the size and the loop stops by itself.
        if (end == pos) return false;  // an empty piece ends the scan
        const std::string_view piece = text.substr(pos, end - pos);
        // The size test comes first because it keeps piece[key.size()] in range. Testing for '='
        // at that place rules out longer names: looking for "a" in "ab=1;a=2" skips "ab=1", whose
        // second character is 'b', and yields "2".
        if (piece.size() > key.size() && piece[key.size()] == '=' && piece.compare(0, key.size(), key) == 0) {
            *value = piece.substr(key.size() + 1);
            return true;
        }
        pos = end + 1;
    }
    return false;
}

// Reads blanks, one optional sign, then digits up to the first other character: " -12x" gives -12,
// while "+-5" gives 0 because a second sign is not a digit.
int64_t CPropertyCodec::ParseNumber(std::string_view value)
{
    size_t i = 0;
    while (i < value.size() && IsBlank(value[i])) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    // The magnitude is kept at most one past INT64_MAX, so it never wraps.
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
    uint64_t magnitude = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(value[i] - '0');
        // The test is done before multiplying, so the product cannot overflow. For a positive
        // number at 922337203685477580, a next digit 7 still fits and gives INT64_MAX, but 8
        // exceeds the bound and sets the limit. Once there, further digits leave it at the limit.
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    if (!negative) return static_cast<int64_t>(magnitude);
    // For a negative number the limit is 2^63, which int64_t cannot hold as a positive value, so
    // INT64_MIN is returned directly instead of being negated.
    return magnitude == limit ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

void CPropertyCodec::SetStringA(std::string* str, const char* key, const char* value)
{
    if (!SetArgsOk(str, key)) return;
    // The checker has to run first, since building a string_view from a null pointer is undefined.
    if (!CMoxValueChecker::StringA(value) || std::string_view(value).find(';') != std::string_view::npos) {
        Refuse();
        return;
    }
    Append(str, key, value);
}

void CPropertyCodec::SetStringUTF8(std::string* str, const char* key, const char* value)
{
    if (!SetArgsOk(str, key)) return;
    if (!CMoxValueChecker::StringA(value)) {
        Refuse();
        return;
    }
    const CStdStrA in(value);
    CStdStrA encoded;
    if (const MoxResult rc = CTextCodec::URLEncodeA(&in, &encoded)) {
        MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:URL encoding(%s)", rc, key);
        // Clearing drops anything the encoder may have left behind, so the pair written below is
        // exactly "key=".
        encoded.clear();
    }
    Append(str, key, encoded);
}

void CPropertyCodec::SetValue(std::string* str, const wchar_t* key, const wchar_t* value)
{
    SetValue(str, key, value, true);
}

// Unlike SetStringUTF8, an encoding failure here appends nothing at all, not even the key.
void CPropertyCodec::SetValue(std::string* str, const wchar_t* key, const wchar_t* value, bool required)
{
    if (!SetArgsOk(str, key)) return;
    if (required && !CMoxValueChecker::String(value)) {
        Refuse();
        return;
    }
    CStdStrA encoded;
    // An optional null or empty value skips the encoder and leaves encoded empty. The null test
    // must stay ahead of the dereference, because with required false nothing above has checked
    // value.
    if (value != nullptr && *value != L'\0') {
        const CStdStrW in(value);
        if (const MoxResult rc = CTextCodec::EncodeString(&in, &encoded)) {
            MOX_LOG(MOX_LOG_EOPR, L"error[0x%08X]:encoding string(%s)", rc, key);
            return;
        }
    }
    Append(str, Narrow(key), encoded);
}

void CPropertyCodec::SetValue(std::string* str, const wchar_t* key, int value)
{
    AppendNumber(str, key, value);
}

void CPropertyCodec::SetValue(std::string* str, const wchar_t* key, uint32_t value)
{
    AppendNumber(str, key, value);
}

void CPropertyCodec::SetValue(std::string* str, const wchar_t* key, uint16_t value)
{
    // Widening keeps the digits the same and shares the AppendNumber instance of the uint32_t
    // setter.
    AppendNumber(str, key, static_cast<uint32_t>(value));
}

void CPropertyCodec::SetInt64(std::string* str, const wchar_t* key, int64_t value)
{
    AppendNumber(str, key, static_cast<long long>(value));
}

MoxResult CPropertyCodec::GetStringA(const std::string* str, const char* key, std::string* out)
{
    if (!GetArgsOk(str, key, out)) return mox::kErrInvalidArgument;
    std::string_view v;
    if (Lookup(str, key, &v)) out->assign(v);
    return mox::kOk;
}

// Decoding goes into a local string that is swapped in on success, so after a failed decode the
// caller still has the default it set.
MoxResult CPropertyCodec::GetStringUTF8(const std::string* str, const wchar_t* key, std::string* out)
{
    if (!GetArgsOk(str, key, out)) return mox::kErrInvalidArgument;
    std::string_view v;
    if (!Lookup(str, key, &v)) return mox::kOk;
    const CStdStrA in{std::string(v)};
    CStdStrA decoded;
    // Only the allocation can fail; the answer is 0 whatever it reports.
    if (CTextCodec::URLDecodeA(&in, &decoded) == mox::kOk) out->swap(decoded);
    return mox::kOk;
}

MoxResult CPropertyCodec::GetValue(const std::string* str, const wchar_t* key, std::wstring* out)
{
    if (!GetArgsOk(str, key, out)) return mox::kErrInvalidArgument;
    std::string_view v;
    if (!Lookup(str, key, &v)) return mox::kOk;
    const CStdStrA in{std::string(v)};
    CStdStrW decoded;
    if (CTextCodec::DecodeString(&in, &decoded) == mox::kOk) out->swap(decoded);
    return mox::kOk;
}

MoxResult CPropertyCodec::GetValue(const std::string* str, const wchar_t* key, int* out)
{
    if (!GetArgsOk(str, key, out)) return mox::kErrInvalidArgument;
    std::string_view v;
    if (!Lookup(str, key, &v)) return mox::kOk;
    *out = SaturatedInt(ParseNumber(v));
    return mox::kOk;
}

MoxResult CPropertyCodec::GetValue(const std::string* str, const wchar_t* key, uint32_t* out)
{
    if (!GetArgsOk(str, key, out)) return mox::kErrInvalidArgument;
    std::string_view v;
    if (!Lookup(str, key, &v)) return mox::kOk;
    // Both the %u and the %d forms of a 32-bit value read back as written.
    const int64_t n = ParseNumber(v);
    // "4294967295" and "-1" both end as 4294967295, the second by conversion modulo 2^32. Past the
    // ends, "5000000000" is cut to 4294967295 and "-3000000000" to -2^31, which reads as
    // 2147483648.
    const int64_t kept = n > int64_t{UINT32_MAX} ? int64_t{UINT32_MAX} : n < int64_t{INT32_MIN} ? int64_t{INT32_MIN} : n;
    *out = static_cast<uint32_t>(kept);
    return mox::kOk;
}

// The int saturation comes before the mask and shows in large values: "3000000000" first becomes
// 2147483647, whose low 16 bits are 65535.
MoxResult CPropertyCodec::GetValue(const std::string* str, const wchar_t* key, uint16_t* out)
{
    if (!GetArgsOk(str, key, out)) return mox::kErrInvalidArgument;
    std::string_view v;
    if (!Lookup(str, key, &v)) return mox::kOk;
    // The low 16 bits of what atoi reads.
    *out = static_cast<uint16_t>(static_cast<uint32_t>(SaturatedInt(ParseNumber(v))) & 0xFFFFu);
    return mox::kOk;
}

MoxResult CPropertyCodec::GetInt64(const std::string* str, const wchar_t* key, int64_t* out)
{
    if (!GetArgsOk(str, key, out)) return mox::kErrInvalidArgument;
    std::string_view v;
    if (Lookup(str, key, &v)) *out = ParseNumber(v);
    return mox::kOk;
}

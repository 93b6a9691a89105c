/*
 * Converts command values to and from percent-encoding and reads their numbers. The string_view
 * forms fill a string the caller owns, while the char** forms hand out a calloc buffer, which the
 * caller must release with free. The coding itself is left to CTextCodec and the number scan to
 * CChannelParamCmd; what is added here is buffers, limits and failure results.
 */
#include "core/services/CCommandText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/services/CChannelParamCmd.h"
#include "core/services/CTextCodec.h"

namespace {

char* NewZeroed(size_t size)
{
    return static_cast<char*>(std::calloc(size, 1));
}

}  // namespace

bool CCommandText::Encode(std::string_view value, CStdStrA* out)
{
    CStdStrA in(value.data(), value.size());
    return CTextCodec::URLEncodeA(&in, out) == mox::kOk;
}

bool CCommandText::Decode(std::string_view value, CStdStrA* out)
{
    CStdStrA in(value.data(), value.size());
    if (CTextCodec::URLDecodeA(&in, out) != mox::kOk) return false;
    // A text such as "a%00b" decodes to three bytes and is cut here to "a".
    const size_t end = out->find('\0');
    if (end != CStdStrA::npos) out->resize(end);
    return true;
}

uint32_t CCommandText::EncodeParam(const char* s, char** out)
{
    if (!s || !out) return 0;
    const size_t length = std::strlen(s);
    CStdStrA encoded;
    // The bound keeps 3 * length + 1 from wrapping around to a buffer smaller than the encoded
    // text.
    if (length > (std::numeric_limits<size_t>::max() - 1) / 3 || !Encode(std::string_view(s, length), &encoded))
        return 0;
    char* buffer = NewZeroed(3 * length + 1);
    if (!buffer) return 0;
    std::memcpy(buffer, encoded.data(), encoded.size());
    *out = buffer;
    return static_cast<uint32_t>(encoded.size());
}

uint32_t CCommandText::DecodeParam(const char* s, char** out)
{
    if (!s || !out) return 0;
    const size_t length = std::strlen(s);
    CStdStrA in(s, length);
    CStdStrA decoded;
    if (CTextCodec::URLDecodeA(&in, &decoded) != mox::kOk) return 0;
    char* buffer = NewZeroed(length + 1);
    if (!buffer) return 0;
    // The decoded size is at most length, so the zeroed last byte still ends the text.
    std::memcpy(buffer, decoded.data(), decoded.size());
    *out = buffer;
    return static_cast<uint32_t>(decoded.size());
}

void CCommandText::DecodeParam(char* s)
{
    if (!s) return;
    CStdStrA in(s);
    CStdStrA decoded;
    if (CTextCodec::URLDecodeA(&in, &decoded) != mox::kOk) return;
    std::memcpy(s, decoded.data(), decoded.size());
    s[decoded.size()] = '\0';
}

int64_t CCommandText::ReadInt64(std::string_view value)
{
    return CChannelParamCmd::ReadNumber(value);
}

int32_t CCommandText::ReadInt32(std::string_view value)
{
    const int64_t n = ReadInt64(value);
    // Clamped before the cast, which would otherwise wrap: "3000000000" gives 2147483647, not a
    // negative number.
    return static_cast<int32_t>(std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

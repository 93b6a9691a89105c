#include "core/services/CTextCodec.h"

#include <climits>
#include <string>

#include "CMoxLog.h"
#include "MoxBin.h"
#include "MoxDigest.h"
#include "MoxURLCodec.h"

namespace {

const char* Given(const void* p)
{
    return p != nullptr ? "OK" : "null";
}

bool CheckPair(const void* in, const void* out)
{
    if (in != nullptr && out != nullptr) return true;
    MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s,%s)", Given(in), Given(out));
    return false;
}

// A working buffer released on every path.
class CScratch {
public:
    CScratch() = default;
    ~CScratch() { BINReset(&m_bin); }
    CScratch(const CScratch&) = delete;
    CScratch& operator=(const CScratch&) = delete;

    // false when size is 0x40000000 or more, or the memory is not there.
    bool Alloc(uint64_t size)
    {
        if (size >= MOX_BIN_SIZE_LIMIT) return false;
        return BINAlloc(&m_bin, static_cast<uint32_t>(size), 0) == 0 && m_bin.data != nullptr;
    }
    uint8_t* data() const { return m_bin.data; }
    int size() const { return static_cast<int>(m_bin.size); }

private:
    _BIN m_bin{0, nullptr};
};

// Percent-encodes (or decodes) the bytes of in up to its first NUL into out.
MoxResult Transcode(const CStdStrA& in, CStdStrA& out, bool encode)
{
    CScratch buf;
    const uint64_t need = encode ? 3 * static_cast<uint64_t>(in.size()) + 1 : static_cast<uint64_t>(in.size()) + 1;
    if (!buf.Alloc(need)) {
        MOX_LOGA(MOX_LOG_EOPR, encode ? "error[0x%08X]:buffer allocation for URL encoding"
                                      : "error[0x%08X]:buffer allocation for URL decoding",
                 CTextCodec::kErrAlloc);
        return CTextCodec::kErrAlloc;
    }
    const uint8_t* src = reinterpret_cast<const uint8_t*>(in.c_str());
    const int n = encode ? ZVBS_URLEncode(src, buf.data(), buf.size()) : ZVBS_URLDecode(src, buf.data(), buf.size());
    // A decoded %00 stays: the length, not the terminator, ends the result.
    out.assign(reinterpret_cast<const char*>(buf.data()), n > 0 ? static_cast<size_t>(n) : 0);
    return mox::kOk;
}

// The wide forms code one byte a character. A character above U+00FF has no
// byte: the text is refused rather than cut there (the string class's
// narrowing stops at it).
MoxResult TranscodeWide(CStdStrW* text, CStdStrW* out, bool encode)
{
    if (text == nullptr) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(%s)", "null");
        return mox::kErrInvalidArgument;
    }
    CStdStrA narrow;
    narrow.reserve(text->size());
    for (size_t i = 0; i < text->size(); ++i) {
        const auto c = static_cast<uint32_t>((*text)[i]);
        if (c > 0xFF) {
            MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument(character U+%04X at %zu)", c, i);
            return mox::kErrInvalidArgument;
        }
        narrow += static_cast<char>(c);
    }
    CStdStrA result;
    if (const MoxResult rc = Transcode(narrow, result, encode)) return rc;
    // Byte by byte, so that a decoded %00 stays as it does in the narrow form.
    CStdStrW wide;
    wide.reserve(result.size());
    for (const char b : result) wide += static_cast<wchar_t>(static_cast<unsigned char>(b));
    (out != nullptr ? out : text)->swap(wide);
    return mox::kOk;
}

// What a failure line says of a text: its size, never its content.
std::string SizeLabel(size_t n)
{
    return std::to_string(n) + " bytes";
}

}  // namespace

MoxResult CTextCodec::ConvertToUTF8(const CStdStrW* in, CStdStrA* out)
{
    if (!CheckPair(in, out)) return mox::kErrInvalidArgument;
    CStdStrA utf8;
    utf8.reserve(in->size());
    for (const wchar_t ch : *in) {
        // wchar_t is signed: a negative character is far above U+FFFE.
        const uint32_t c = static_cast<uint32_t>(ch);
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0xFFFF) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += '?';
        }
    }
    out->swap(utf8);
    return mox::kOk;
}

MoxResult CTextCodec::ConvertFromUTF8(const CStdStrA* in, CStdStrW* out)
{
    if (!CheckPair(in, out)) return mox::kErrInvalidArgument;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(in->data());
    const size_t n = in->size();
    CStdStrW wide;
    wide.reserve(n);
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        size_t more;
        uint32_t c;
        if (b < 0x80) {
            more = 0;
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            more = 1;
            c = b & 0x1Fu;
        } else if ((b & 0xF0) == 0xE0) {
            more = 2;
            c = b & 0x0Fu;
        } else {
            wide += L'?';
            ++i;
            continue;
        }
        if (more > n - i - 1) {
            // Cut off by the end of the text: nothing is read past it.
            wide += L'?';
            break;
        }
        for (size_t k = 1; k <= more; ++k) c = (c << 6) | (s[i + k] & 0x3Fu);
        wide += static_cast<wchar_t>(c);
        i += 1 + more;
    }
    out->swap(wide);
    return mox::kOk;
}

MoxResult CTextCodec::URLEncode(CStdStrW* text, CStdStrW* out)
{
    return TranscodeWide(text, out, true);
}

MoxResult CTextCodec::URLDecode(CStdStrW* text, CStdStrW* out)
{
    return TranscodeWide(text, out, false);
}

MoxResult CTextCodec::URLEncodeA(const CStdStrA* in, CStdStrA* out)
{
    if (!CheckPair(in, out)) return mox::kErrInvalidArgument;
    return Transcode(*in, *out, true);
}

MoxResult CTextCodec::URLDecodeA(const CStdStrA* in, CStdStrA* out)
{
    if (!CheckPair(in, out)) return mox::kErrInvalidArgument;
    return Transcode(*in, *out, false);
}

MoxResult CTextCodec::EncodeString(const CStdStrW* in, CStdStrA* out)
{
    if (!CheckPair(in, out)) return mox::kErrInvalidArgument;
    CStdStrA utf8;
    MoxResult rc = ConvertToUTF8(in, &utf8);
    if (rc == mox::kOk) rc = URLEncodeA(&utf8, out);
    if (rc != mox::kOk) MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:URL encoding(%s)", rc, SizeLabel(utf8.size()).c_str());
    return rc;
}

MoxResult CTextCodec::DecodeString(const CStdStrA* in, CStdStrW* out)
{
    if (!CheckPair(in, out)) return mox::kErrInvalidArgument;
    CStdStrA utf8;
    MoxResult rc = URLDecodeA(in, &utf8);
    if (rc != mox::kOk) {
        MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:URL decoding", rc);
        return rc;
    }
    return ConvertFromUTF8(&utf8, out);
}

MoxResult CTextCodec::MakeMD5(const unsigned char* data, uint32_t length, char* out, uint32_t outSize)
{
    const int size = outSize > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(outSize);
    return MOX_MakeMD5(data, length, out, size) == 0 ? mox::kOk : kErrAlloc;
}

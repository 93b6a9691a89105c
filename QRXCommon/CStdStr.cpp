/*
 * Converts text between byte and wide strings, formats printf arguments into strings of whatever
 * length they need, and cuts strings into tokens. Each conversion fills the caller's string and
 * treats a null source as empty text. Formatting tries a stack buffer first and makes a second,
 * exactly sized pass for longer results. Nothing is kept between calls: a caller that splits text
 * carries the position itself and passes it back for the next token.
 */
#include "CStdStr.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

void StdCodeCvt(std::string& dst, const wchar_t* src, size_t n) {
    dst.clear();
    if (src == nullptr) return;
    // Counting first lets dst be sized once. The unsigned cast turns a negative wchar_t into a
    // large value, so it stops the count like any other character above 255: 'a', U+00E9, U+20AC,
    // 'b' gives the two bytes 61 E9.
    size_t k = 0;
    while (k < n && static_cast<uint32_t>(src[k]) <= 0xFF) ++k;
    dst.resize(k);
    for (size_t i = 0; i < k; ++i) dst[i] = static_cast<char>(static_cast<unsigned char>(src[i]));
}

void StdCodeCvt(std::wstring& dst, const char* src, size_t n) {
    dst.clear();
    if (src == nullptr) return;
    // n is an upper bound, so a std::string source with an embedded NUL is cut there: the four
    // characters 'a', 'b', NUL, 'c' give "ab".
    size_t k = 0;
    while (k < n && src[k] != '\0') ++k;
    dst.resize(k);
    // Without the step through unsigned char, a byte such as E9 would be sign-extended where char
    // is signed and would not become code point E9.
    for (size_t i = 0; i < k; ++i) dst[i] = static_cast<wchar_t>(static_cast<unsigned char>(src[i]));
}

void MoxRewriteWideFormat(const wchar_t* fmt, std::wstring& out) {
    out.clear();
    if (fmt == nullptr) return;
    out.assign(fmt);
    // Written as i + 1 < size() because size() - 1 would wrap round for an empty format.
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == L'%' && out[i + 1] == L's') {
            out[i + 1] = L'S';
            ++i;
        }
    }
}

bool MoxVFormat(std::string& out, const char* fmt, va_list ap) {
    if (fmt == nullptr) fmt = "";
    char stackBuf[1024];
    va_list ap2;
    // Formatting uses up a va_list, so each pass gets its own copy and ap stays valid for the
    // second one.
    va_copy(ap2, ap);
    int n = vsnprintf(stackBuf, sizeof stackBuf, fmt, ap2);
    va_end(ap2);
    if (n < 0) return false;
    // n leaves out the terminator: 1023 characters still fit the buffer, 1024 need the second
    // pass.
    if (static_cast<size_t>(n) < sizeof stackBuf) {
        out.assign(stackBuf, static_cast<size_t>(n));
        return true;
    }
    // The string holds n characters and its own terminator slot takes the NUL that vsnprintf
    // writes, hence size() + 1 below.
    std::string big(static_cast<size_t>(n), '\0');
    va_copy(ap2, ap);
    int m = vsnprintf(big.data(), big.size() + 1, fmt, ap2);
    va_end(ap2);
    if (m != n) return false;
    // out changes only after formatting has finished, so an argument may point into out's old
    // text.
    out.swap(big);
    return true;
}

bool MoxVFormat(std::wstring& out, const wchar_t* fmt, va_list ap) {
    if (fmt == nullptr) fmt = L"";
    // Most results fit here. vswprintf reports both "too long" and real
    // errors as -1, so on -1 the exact pass below decides which it was.
    wchar_t stackBuf[1024];
    va_list ap2;
    va_copy(ap2, ap);
    int n = vswprintf(stackBuf, sizeof stackBuf / sizeof stackBuf[0], fmt, ap2);
    va_end(ap2);
    if (n >= 0) {
        out.assign(stackBuf, static_cast<size_t>(n));
        return true;
    }
    // The stream enlarges its buffer as text arrives, which avoids guessing a size that vswprintf
    // does not report.
    wchar_t* mem = nullptr;
    size_t memLen = 0;
    FILE* f = open_wmemstream(&mem, &memLen);
    if (f == nullptr) return false;
    va_copy(ap2, ap);
    int m = vfwprintf(f, fmt, ap2);
    va_end(ap2);
    // fclose comes first in the condition because it flushes the text and makes mem and memLen
    // final; it runs even when the formatting failed.
    bool ok = fclose(f) == 0 && m >= 0 && mem != nullptr;
    if (ok) out.assign(mem, memLen);
    free(mem);
    return ok;
}

// ---------------------------------------------------------------------------
// UTF-8

namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// Appends one code point as one to four bytes. U+20AC takes the three-byte branch: E0 | 2, 80 | 02
// and 80 | 2C give E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

int FromUTF8W(CStdStr<char>* utf8, CStdStr<wchar_t>* wide) {
    if (wide == nullptr) return 0;
    wide->clear();
    if (utf8 == nullptr) return 0;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8->data());
    const size_t n = utf8->size();
    // Each byte yields at most one wide character, so n is enough room.
    wide->reserve(n);
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            wide->push_back(static_cast<wchar_t>(b));
            ++i;
            continue;
        }
        // Continuation count and the allowed range of the first continuation
        // byte; the narrowed ranges exclude overlong forms (E0, F0),
        // surrogates (ED) and values above U+10FFFF (F4).
        int need;
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t cp;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // 80..BF out of place, C0/C1 (always overlong), F5..FF.
            wide->push_back(kReplacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n || s[j] < lo || s[j] > hi) {
                complete = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 82 and ends as
            // 20AC. The narrowed range applies to the first continuation byte alone, so it is
            // widened again here.
            cp = (cp << 6) | (s[j] & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        // Either way the lead byte and the valid continuation bytes seen are
        // consumed: an invalid sequence gives one U+FFFD for that subpart.
        wide->push_back(complete ? static_cast<wchar_t>(cp) : kReplacement);
        // After a break, j stands on the offending byte, which is then read afresh as a possible
        // lead: E2 82 41 gives U+FFFD and 'A'.
        i = j;
    }
    return 0;
}

int ToUTF8(const wchar_t* text, size_t n, CStdStr<char>* utf8) {
    if (utf8 == nullptr) return 0;
    utf8->clear();
    if (text == nullptr) return 0;
    utf8->reserve(n);
    for (size_t i = 0; i < n; ++i) AppendUtf8(*utf8, static_cast<uint32_t>(text[i]));
    return 0;
}

int ToUTF8(const wchar_t* text, CStdStr<char>* utf8) {
    return ToUTF8(text, text != nullptr ? std::wcslen(text) : 0, utf8);
}

// ---------------------------------------------------------------------------
// Split by a whole separator. An empty text or separator, or a negative pos,
// gives an empty result and leaves pos alone; the end gives an empty result
// and pos -1. Callers loop while the token is not empty.

namespace {

// With "a::b" and "::", pos 0 gives "a" and moves to 3, then "b" moves it to 4, and the next call
// sets -1. Adjacent separators give an empty token while pos still advances.
template <typename T>
CStdStr<T> TokenizeBySeparator(const CStdStr<T>& text, const CStdStr<T>& separator, int& pos) {
    if (text.IsEmpty() || separator.IsEmpty() || pos < 0) return CStdStr<T>();
    CStdStr<T> rest = text.Mid(pos);
    if (rest.IsEmpty()) {
        pos = -1;
        return CStdStr<T>();
    }
    // CStdStr also converts to a character pointer; the cast selects the string form of find,
    // which uses the stored length.
    const size_t found = rest.find(static_cast<const std::basic_string<T>&>(separator));
    if (found == std::basic_string<T>::npos) {
        // Stopping at the length instead of -1 hands out the last token first and leaves the end
        // for the next call to report.
        pos = text.GetLength();
        return rest;
    }
    const int i = static_cast<int>(found);
    pos += i + separator.GetLength();
    return rest.Left(i);
}

}  // namespace

CStdStr<char> Tokenize(CStdStr<char> text, CStdStr<char> separator, int& pos) {
    return TokenizeBySeparator(text, separator, pos);
}

CStdStr<wchar_t> Tokenize(CStdStr<wchar_t> text, CStdStr<wchar_t> separator, int& pos) {
    return TokenizeBySeparator(text, separator, pos);
}

CStdStr<wchar_t> ZVP_Tokenize(CStdStr<wchar_t> text, CStdStr<wchar_t> separator, int& pos) {
    return TokenizeBySeparator(text, separator, pos);
}

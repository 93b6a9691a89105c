// The string class of the whole system: a std::basic_string with the familiar
// CString-style helpers, plus the narrow/wide and UTF-8 conversions.
//
// CStdStr<char> holds bytes (ASCII or UTF-8); CStdStr<wchar_t> holds one
// Unicode code point per character. Positions and lengths are int; -1 means
// "not found" or "the end", as each operation says. CStdStr adds no data
// members, so it can be passed wherever the standard string is taken.
// A string is used by one thread at a time.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <functional>
#include <locale>
#include <string>
#include <type_traits>
#include <utility>

#include "MoxExport.h"

template <typename T>
class CStdStr;

using CStdStrA = CStdStr<char>;
using CStdStrW = CStdStr<wchar_t>;

// ---------------------------------------------------------------------------
// Non-template helpers (CStdStr.cpp)

// Width conversion, one character to one character, independent of the
// process locale: a code point 0..255 becomes the byte of the same value and
// each byte becomes the code point of the same value.
// Narrow from wide stops at the first character above 255.
MOX_API void StdCodeCvt(std::string& dst, const wchar_t* src, size_t n);
// Wide from narrow stops at the first NUL byte.
MOX_API void StdCodeCvt(std::wstring& dst, const char* src, size_t n);

// Copies a wide printf format, turning each two-character sequence "%s" into
// "%S" so that a plain %s takes a wide string. "%ls", "%S" and "%10s" stay as
// they are; "%%s" becomes "%%S". A null format gives an empty result.
MOX_API void MoxRewriteWideFormat(const wchar_t* fmt, std::wstring& out);

// printf into out, sized exactly (never cut). The wide form uses the format as
// it stands (no %s rewrite). false on a formatting error; out is then
// untouched. A null format formats as an empty one.
MOX_API bool MoxVFormat(std::string& out, const char* fmt, va_list ap);
MOX_API bool MoxVFormat(std::wstring& out, const wchar_t* fmt, va_list ap);

// Decodes UTF-8 into wide text, replacing the contents of *wide; returns 0.
// Every maximal invalid subpart (a byte that cannot start a sequence, or a
// lead byte with the continuation bytes that were still valid for it before
// the sequence broke or the text ended) becomes one U+FFFD. Overlong forms,
// surrogates and values above U+10FFFF are invalid. Never reads past the end.
MOX_API int FromUTF8W(CStdStr<char>* utf8, CStdStr<wchar_t>* wide);

// Encodes wide text as UTF-8, replacing the contents of *utf8; returns 0.
// Surrogate code points and values above U+10FFFF (or negative) become U+FFFD.
MOX_API int ToUTF8(const wchar_t* text, CStdStr<char>* utf8);
// Same, for n characters (embedded NULs included).
MOX_API int ToUTF8(const wchar_t* text, size_t n, CStdStr<char>* utf8);

// Split by a whole separator string, one token per call (see CStdStr.cpp).
MOX_API CStdStr<char> Tokenize(CStdStr<char> text, CStdStr<char> separator, int& pos);
MOX_API CStdStr<wchar_t> Tokenize(CStdStr<wchar_t> text, CStdStr<wchar_t> separator, int& pos);
// The wide Tokenize under the name the ZVP engine calls.
MOX_API CStdStr<wchar_t> ZVP_Tokenize(CStdStr<wchar_t> text, CStdStr<wchar_t> separator, int& pos);

// ---------------------------------------------------------------------------
// Assignment and append helpers. A null source assigns an empty string or
// appends nothing; a source that lies inside the target is copied first.

namespace mox_detail {
template <typename T>
inline bool PointsInto(const std::basic_string<T>& s, const T* p) {
    std::less<const T*> lt;
    const T* b = s.data();
    return !lt(p, b) && !lt(b + s.capacity(), p);
}
}  // namespace mox_detail

template <typename T>
inline void ssasn(std::basic_string<T>& dst, const T* src) {
    if (src == nullptr) {
        dst.clear();
    } else if (mox_detail::PointsInto(dst, src)) {
        std::basic_string<T> copy(src);
        dst.swap(copy);
    } else {
        dst.assign(src);
    }
}

template <typename T>
inline void ssasn(std::basic_string<T>& dst, const std::basic_string<T>& src) {
    if (&dst != &src) dst.assign(src);
}

inline void ssasn(std::string& dst, const wchar_t* src) {
    if (src == nullptr)
        dst.clear();
    else
        StdCodeCvt(dst, src, std::wcslen(src));
}

inline void ssasn(std::string& dst, const std::wstring& src) { StdCodeCvt(dst, src.data(), src.size()); }

inline void ssasn(std::wstring& dst, const char* src) {
    if (src == nullptr)
        dst.clear();
    else
        StdCodeCvt(dst, src, std::strlen(src));
}

inline void ssasn(std::wstring& dst, const std::string& src) { StdCodeCvt(dst, src.data(), src.size()); }

template <typename T>
inline void ssadd(std::basic_string<T>& dst, const T* src) {
    if (src == nullptr) return;
    if (mox_detail::PointsInto(dst, src)) {
        std::basic_string<T> copy(src);
        dst.append(copy);
    } else {
        dst.append(src);
    }
}

inline void ssadd(std::string& dst, const wchar_t* src) {
    if (src == nullptr) return;
    std::string conv;
    StdCodeCvt(conv, src, std::wcslen(src));
    dst.append(conv);
}

inline void ssadd(std::wstring& dst, const char* src) {
    if (src == nullptr) return;
    std::wstring conv;
    StdCodeCvt(conv, src, std::strlen(src));
    dst.append(conv);
}

// Case-insensitive compare with the ASCII rule, character by character up to
// a's terminator; the difference of the first lowered pair that differs.
template <typename T>
inline int ssicmp(const T* a, const T* b) {
    static const T empty[1] = {T(0)};
    if (a == nullptr) a = empty;
    if (b == nullptr) b = empty;
    using U = std::conditional_t<std::is_same_v<T, char>, unsigned char, wchar_t>;
    for (size_t i = 0;; ++i) {
        U ca = static_cast<U>(a[i]);
        U cb = static_cast<U>(b[i]);
        if (ca >= U('A') && ca <= U('Z')) ca = static_cast<U>(ca - U('A') + U('a'));
        if (cb >= U('A') && cb <= U('Z')) cb = static_cast<U>(cb - U('A') + U('a'));
        if (ca != cb) return static_cast<int>(ca) - static_cast<int>(cb);
        if (ca == 0) return 0;
    }
}

// Format arguments: a CStdStr goes to printf as the pointer to its characters,
// every other argument unchanged.
template <typename A>
inline const A& FmtArg(const A& a) {
    return a;
}
template <typename U>
inline const U* FmtArg(const CStdStr<U>& s) {
    return s.c_str();
}

// ---------------------------------------------------------------------------

template <typename T>
class CStdStr : public std::basic_string<T> {
    static_assert(std::is_same_v<T, char> || std::is_same_v<T, wchar_t>, "CStdStr<char> or CStdStr<wchar_t>");

public:
    using Base = std::basic_string<T>;
    using OtherT = std::conditional_t<std::is_same_v<T, char>, wchar_t, char>;

    CStdStr() = default;
    CStdStr(const CStdStr&) = default;
    CStdStr(CStdStr&&) noexcept = default;
    CStdStr(const Base& s) : Base(s) {}
    CStdStr(Base&& s) noexcept : Base(std::move(s)) {}
    CStdStr(const T* p) { ssasn(base(), p); }
    // The first n characters, embedded NULs included.
    CStdStr(const T* p, size_t n) {
        if (p != nullptr) Base::assign(p, n);
    }
    // From the other width (see StdCodeCvt). Explicit: the conversion can lose
    // characters, and free functions overloaded on both widths stay unambiguous.
    explicit CStdStr(const OtherT* p) { ssasn(base(), p); }
    explicit CStdStr(const std::basic_string<OtherT>& s) { ssasn(base(), s); }

    CStdStr& operator=(const CStdStr& s) {
        ssasn(base(), static_cast<const Base&>(s));
        return *this;
    }
    CStdStr& operator=(CStdStr&& s) noexcept {
        Base::operator=(std::move(s));
        return *this;
    }
    CStdStr& operator=(const Base& s) {
        ssasn(base(), s);
        return *this;
    }
    CStdStr& operator=(Base&& s) noexcept {
        Base::operator=(std::move(s));
        return *this;
    }
    CStdStr& operator=(const T* p) {
        ssasn(base(), p);
        return *this;
    }
    CStdStr& operator=(const OtherT* p) {
        ssasn(base(), p);
        return *this;
    }
    CStdStr& operator=(const std::basic_string<OtherT>& s) {
        ssasn(base(), s);
        return *this;
    }

    CStdStr& operator+=(const Base& s) {
        Base::append(s);
        return *this;
    }
    CStdStr& operator+=(const T* p) {
        ssadd(base(), p);
        return *this;
    }
    CStdStr& operator+=(const OtherT* p) {
        ssadd(base(), p);
        return *this;
    }
    CStdStr& operator+=(T ch) {
        Base::push_back(ch);
        return *this;
    }

    // ---- formatting. Results are sized exactly; in wide formats each "%s"
    // takes a wide string (see MoxRewriteWideFormat).

    // Replaces the contents; empty after a formatting error.
    void Fmt(const T* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        FormatV(fmt, ap);
        va_end(ap);
    }

    template <typename... A>
    void Format(const T* fmt, const A&... args) {
        Fmt(fmt, FmtArg(args)...);
    }

    void FormatV(const T* fmt, va_list ap) {
        Base out;
        if (!vformat(out, fmt, ap)) out.clear();
        Base::swap(out);
    }

    // Appends the formatted text; appends nothing after a formatting error.
    void AppendFormat(const T* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        AppendFormatV(fmt, ap);
        va_end(ap);
    }

    void AppendFormatV(const T* fmt, va_list ap) {
        Base out;
        if (vformat(out, fmt, ap)) Base::append(out);
    }

    // ---- substrings and search

    CStdStr Left(int n) const { return CStdStr(Base::substr(0, clampLen(n))); }

    CStdStr Right(int n) const {
        size_t k = clampLen(n);
        return CStdStr(Base::substr(Base::size() - k, k));
    }

    CStdStr Mid(int first, int count) const {
        if (first < 0) first = 0;
        if (static_cast<size_t>(first) >= Base::size()) return CStdStr();
        if (count < 0) count = 0;
        return CStdStr(Base::substr(static_cast<size_t>(first), static_cast<size_t>(count)));
    }

    CStdStr Mid(int first) const { return Mid(first, GetLength() - first); }

    // 0 for an empty needle, -1 when absent.
    int Find(const T* s) const {
        if (s == nullptr || s[0] == T(0)) return 0;
        return toIndex(Base::find(s));
    }

    int ReverseFind(T ch) const { return toIndex(Base::rfind(ch)); }

    int FindOneOf(const T* set, int start = 0) const {
        if (set == nullptr || set[0] == T(0)) return -1;
        if (start < 0 || static_cast<size_t>(start) >= Base::size()) return -1;
        return toIndex(Base::find_first_of(set, static_cast<size_t>(start)));
    }

    // Replaces every occurrence of oldText, left to right, without overlap;
    // returns the number of replacements. A null newText deletes.
    int Replace(const T* oldText, const T* newText) {
        if (oldText == nullptr || oldText[0] == T(0)) return 0;
        // Own copies: either text may lie inside this string.
        const Base oldS(oldText);
        const Base newS(newText != nullptr ? Base(newText) : Base());
        size_t p = Base::find(oldS);
        if (p == Base::npos) return 0;
        // Built in one pass into a new string: replacing in place would move
        // the whole tail once per occurrence. Searching the unchanged text
        // after each occurrence is the same as resuming after the inserted text.
        size_t finalSize = Base::size();
        if (newS.size() > oldS.size()) {
            size_t count = 0;
            for (size_t q = p; q != Base::npos; q = Base::find(oldS, q + oldS.size())) ++count;
            finalSize += count * (newS.size() - oldS.size());
        }
        Base out;
        out.reserve(finalSize);
        size_t from = 0;
        int replaced = 0;
        for (; p != Base::npos; p = Base::find(oldS, from)) {
            out.append(*this, from, p - from);
            out.append(newS);
            from = p + oldS.size();
            ++replaced;
        }
        out.append(*this, from, Base::npos);
        Base::swap(out);
        return replaced;
    }

    // ---- change

    CStdStr& TrimLeft() {
        size_t p = Base::find_first_not_of(whiteSpace());
        Base::erase(0, p == Base::npos ? Base::size() : p);
        return *this;
    }

    CStdStr& TrimRight() {
        size_t p = Base::find_last_not_of(whiteSpace());
        Base::erase(p == Base::npos ? 0 : p + 1);
        return *this;
    }

    // Only the ASCII letters A-Z change.
    CStdStr& MakeLower() {
        for (T& c : base())
            if (c >= T('A') && c <= T('Z')) c = static_cast<T>(c - T('A') + T('a'));
        return *this;
    }

    // Lower-cases by the character classes of loc.
    CStdStr& ToLower(const std::locale& loc = std::locale::classic()) {
        if (!Base::empty()) std::use_facet<std::ctype<T>>(loc).tolower(Base::data(), Base::data() + Base::size());
        return *this;
    }

    int CompareNoCase(const T* s) const { return ssicmp(Base::c_str(), s); }

    bool Equals(const T* s, bool caseSensitive = false) const {
        if (caseSensitive) return Base::compare(s != nullptr ? s : emptyText()) == 0;
        return ssicmp(Base::c_str(), s) == 0;
    }

    int GetLength() const { return static_cast<int>(Base::size()); }
    bool IsEmpty() const { return Base::empty(); }
    operator const T*() const { return Base::c_str(); }

    // ---- buffer access

    // Grows the string with NULs to at least n characters (never shrinks).
    T* GetBuf(int n) {
        if (n > 0 && static_cast<size_t>(n) > Base::size()) Base::resize(static_cast<size_t>(n), T(0));
        return Base::data();
    }
    T* GetBuffer(int n) { return GetBuf(n); }

    // Sets the length to n; a negative n takes the length of the C string
    // now in the buffer.
    void RelBuf(int n = -1) {
        if (n < 0)
            Base::resize(std::char_traits<T>::length(Base::c_str()));
        else
            Base::resize(static_cast<size_t>(n), T(0));
    }
    void ReleaseBuffer(int n = -1) { RelBuf(n); }

    // One token per call, split at any character of delimiters. pos == length
    // ends (pos becomes -1, empty result); a negative pos is treated as the
    // end already reported (empty result, pos -1).
    CStdStr Tokenize(const T* delimiters, int& pos) const {
        if (pos < 0 || pos == GetLength()) {
            pos = -1;
            return CStdStr();
        }
        int i = FindOneOf(delimiters, pos);
        if (i < 0) {
            CStdStr rest = Mid(pos);
            pos = GetLength();
            return rest;
        }
        CStdStr tok = Mid(pos, i - pos);
        pos = i + 1;
        return tok;
    }

private:
    Base& base() { return *this; }

    size_t clampLen(int n) const {
        if (n <= 0) return 0;
        return static_cast<size_t>(n) < Base::size() ? static_cast<size_t>(n) : Base::size();
    }

    static int toIndex(size_t p) { return p == Base::npos ? -1 : static_cast<int>(p); }

    static const T* whiteSpace() {
        static const T ws[] = {T(' '), T('\t'), T('\n'), T('\v'), T('\f'), T('\r'), T(0)};
        return ws;
    }

    static const T* emptyText() {
        static const T e[1] = {T(0)};
        return e;
    }

    static bool vformat(Base& out, const T* fmt, va_list ap) {
        if constexpr (std::is_same_v<T, wchar_t>) {
            std::wstring wideFmt;
            MoxRewriteWideFormat(fmt, wideFmt);
            return MoxVFormat(out, wideFmt.c_str(), ap);
        } else {
            return MoxVFormat(out, fmt, ap);
        }
    }
};

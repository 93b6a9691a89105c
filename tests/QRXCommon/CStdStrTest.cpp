/*
 * Pins down the narrow and wide string classes and the free functions for formatting, splitting
 * and UTF-8 conversion. Many tests keep inputs and expected results in a table and loop over it,
 * usually naming the case in the failure text. Conversions run through UnderEachLocale, which
 * repeats the checks under a second locale and then restores the saved one, while tests of
 * formatting errors select the C locale themselves. Null pointers, embedded zeros, positions out
 * of range and arguments that point into the string being changed recur across the groups.
 */
#include "CStdStr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes ints so that zero bytes and bytes above 0x7F can be listed without narrowing errors, and
// without hex escapes that swallow the letter after them.
CStdStrA Bytes(std::initializer_list<int> b) {
    CStdStrA s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

// Stores one wchar_t per code point, so values above 0xFFFF need a 32-bit wchar_t. It can also
// build values that no literal can hold, such as lone surrogates or 0xFFFFFFFF.
std::wstring Wide(std::initializer_list<uint32_t> cps) {
    std::wstring w;
    for (uint32_t c : cps) w.push_back(static_cast<wchar_t>(c));
    return w;
}

// Runs body under the C locale and, when the machine has it, under C.UTF-8:
// the conversions must not depend on the process locale.
template <typename F>
void UnderEachLocale(F body) {
    // The name is copied because later setlocale calls may overwrite the buffer that the returned
    // pointer refers to.
    std::string saved = setlocale(LC_ALL, nullptr);
    setlocale(LC_ALL, "C");
    body();
    if (setlocale(LC_ALL, "C.UTF-8") != nullptr) {
        // A failure without this trace therefore comes from the first run, under the C locale.
        SCOPED_TRACE("C.UTF-8");
        body();
    }
    setlocale(LC_ALL, saved.c_str());
}

// ---------------------------------------------------------------- construction

TEST(CStdStrTest, NullSourcesGiveEmptyOrAppendNothing) {
    // The typed variables select the narrow or the wide overload, which a bare nullptr would not
    // do.
    const char* nA = nullptr;
    const wchar_t* nW = nullptr;
    EXPECT_TRUE(CStdStrA(nA).IsEmpty());
    EXPECT_TRUE(CStdStrA(nW).IsEmpty());
    EXPECT_TRUE(CStdStrW(nW).IsEmpty());
    EXPECT_TRUE(CStdStrW(nA).IsEmpty());
    EXPECT_TRUE(CStdStrA(nA, 5).IsEmpty());

    CStdStrA a("x");
    a = nA;
    EXPECT_TRUE(a.IsEmpty());
    a = "y";
    a = nW;
    EXPECT_TRUE(a.IsEmpty());
    // Refilled so that the two appends below have text they could damage.
    a = "y";
    a += nA;
    a += nW;
    EXPECT_EQ(a, "y");
}

TEST(CStdStrTest, PointerAndLengthKeepsEmbeddedNul) {
    // The length of 4 covers both written zeros; measuring up to the first zero would give 1.
    CStdStrA s("a\0b\0", 4);
    EXPECT_EQ(s.GetLength(), 4);
    EXPECT_EQ(s[1], '\0');
    EXPECT_EQ(s[2], 'b');
}

TEST(CStdStrTest, SelfAndInteriorSourcesAreCopiedFirst) {
    CStdStrA s("hello world");
    const CStdStrA& alias = s;
    s = alias;
    EXPECT_EQ(s, "hello world");
    // The source lies in the buffer being overwritten: offset 6 skips "hello " and leaves "world".
    s = s.c_str() + 6;
    EXPECT_EQ(s, "world");

    CStdStrW w(L"abc");
    w += w.c_str();
    EXPECT_EQ(w, L"abcabc");
    // At this point w is "abcabc", so offset 4 points at "bc".
    w += w.c_str() + 4;
    EXPECT_EQ(w, L"abcabcbc");

    // Appending from inside while the string must reallocate.
    CStdStrA big(std::string(100, 'x'));
    // Asks for the spare capacity to be dropped, so that adding 50 characters needs a new buffer.
    // The source sits in the old one and must still be readable when it is copied.
    big.shrink_to_fit();
    big += big.c_str() + 50;
    EXPECT_EQ(big, std::string(150, 'x'));
}

TEST(CStdStrTest, IsAStandardString) {
    CStdStrW w(L"abc");
    std::wstring& base = w;
    base += L"d";
    EXPECT_EQ(w.GetLength(), 4);
    // Equal sizes mean the derived class adds no data of its own, so a change made through the
    // base reference can't leave a stored length out of date.
    static_assert(sizeof(CStdStrW) == sizeof(std::wstring));
    CStdStrW fromStd = std::wstring(L"xyz") + L"!";
    EXPECT_EQ(fromStd, L"xyz!");
    EXPECT_STREQ(static_cast<const wchar_t*>(fromStd), L"xyz!");
}

// Wide characters from 0 to 0xFF become the byte of the same value, and the result ends before the
// first one outside that range. So "ab", U+0100, "cd" gives "ab", with no substitute character and
// nothing taken from the rest.
struct NarrowFromWideCase {
    std::wstring src;
    std::string expected;
};

TEST(CStdStrTest, NarrowFromWide) {
    const std::vector<NarrowFromWideCase> cases = {
        {L"", ""},
        {L"abc", "abc"},
        {L"\u00e9", "\xE9"},
        {Wide({0xFF, 'a'}), "\xFF" "a"},
        {L"\uAC00x", ""},
        {L"ab\u0100cd", "ab"},
        {Wide({'a', 0x1F600, 'b'}), "a"},
        {Wide({'a', 0xFFFFFFFFu, 'b'}), "a"},  // negative wchar_t is not a byte
        {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
    };
    UnderEachLocale([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.expected));
            EXPECT_EQ(CStdStrA(c.src), c.expected);
            CStdStrA assigned("old");
            assigned = c.src;
            EXPECT_EQ(assigned, c.expected);
            // A plain pointer ends at the first zero, so the case with an embedded zero holds just
            // for the std::wstring overloads.
            if (c.src.find(L'\0') == std::wstring::npos) {
                EXPECT_EQ(CStdStrA(c.src.c_str()), c.expected);
                CStdStrA appended("x");
                appended += c.src.c_str();
                EXPECT_EQ(appended, "x" + c.expected);
            }
        }
    });
}

// Each byte becomes the code point of the same value, so the UTF-8 pair C3 A9 gives two
// characters. In contrast to the narrowing direction, a zero ends the text even when the source is
// a std::string: the five bytes of "ab\0cd" give "ab".
struct WideFromNarrowCase {
    std::string src;
    std::wstring expected;
};

TEST(CStdStrTest, WideFromNarrow) {
    const std::vector<WideFromNarrowCase> cases = {
        {"", L""},
        {"abc", L"abc"},
        {"\xE9\xFF", Wide({0xE9, 0xFF})},
        {"\xC3\xA9", Wide({0xC3, 0xA9})},  // bytes, not UTF-8
        {std::string("ab\0cd", 5), L"ab"},
    };
    UnderEachLocale([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.src));
            EXPECT_EQ(CStdStrW(c.src), c.expected);
            CStdStrW assigned(L"old");
            assigned = c.src.c_str();
            EXPECT_EQ(assigned, CStdStrW(c.src.c_str()));
            CStdStrW appended(L"x");
            appended += c.src.c_str();
            EXPECT_EQ(appended, L"x" + CStdStrW(c.src.c_str()));
        }
    });
}

// ---------------------------------------------------------------- formatting

struct RewriteCase {
    // An s directly after a percent sign becomes S, with no regard to what stands before that
    // sign. That is why "%%s" turns into "%%S" although it is an escaped percent, while "%10s" and
    // "%ls" stay as they are.
    const wchar_t* fmt;
    const wchar_t* expected;
};

TEST(CStdStrTest, WideFormatRewrite) {
    const std::vector<RewriteCase> cases = {
        {L"%s", L"%S"},
        {L"a%sb%sc", L"a%Sb%Sc"},
        {L"%ls", L"%ls"},
        {L"%S", L"%S"},
        {L"%10s", L"%10s"},
        {L"%-s", L"%-s"},
        {L"%%s", L"%%S"},
        {L"%%%s", L"%%%S"},
        {L"%ss", L"%Ss"},
        {L"%", L"%"},
        {L"s%", L"s%"},
        {L"", L""},
        {nullptr, L""},
    };
    for (const auto& c : cases) {
        // The old content shows that the output is replaced, not appended to, and that a null
        // format clears it.
        std::wstring out = L"junk";
        MoxRewriteWideFormat(c.fmt, out);
        EXPECT_EQ(out, c.expected) << (c.fmt ? c.fmt : L"(null)");
    }
}

TEST(CStdStrTest, WideFmtPlainSTakesWideString) {
    CStdStrW w;
    // In standard wide formatting %s expects a narrow string; the rewrite to %S is what lets a
    // wide argument match it.
    w.Fmt(L"host=%s port=%d", L"peer", 80);
    EXPECT_EQ(w, L"host=peer port=80");

    w.Fmt(L"%%s");  // rewritten to %%S: prints "%S"
    EXPECT_EQ(w, L"%S");
    w.Fmt(L"[%10s]", "ab");  // width before s: still a narrow string
    EXPECT_EQ(w, L"[        ab]");
    w.Fmt(L"%ls|%S", L"x", L"y");
    EXPECT_EQ(w, L"x|y");

    // Code points pass through whatever the locale.
    const std::wstring text = Wide({0xE9, 0xAC00, 0x1F600});
    UnderEachLocale([&] {
        CStdStrW v;
        v.Fmt(L"<%s>", text.c_str());
        EXPECT_EQ(v, L"<" + text + L">");
    });
}

TEST(CStdStrTest, FormatPassesCStdStrAsPointer) {
    CStdStrW name(L"peer");
    CStdStrW w;
    // The string objects themselves are passed to Format here, whereas the Fmt calls in these
    // tests pass raw pointers.
    w.Format(L"%s:%d/%s", name, 8080, L"x");
    EXPECT_EQ(w, L"peer:8080/x");

    CStdStrA a;
    CStdStrA key("k");
    a.Format("%s=%s&n=%d", key, CStdStrA("v"), 3);
    EXPECT_EQ(a, "k=v&n=3");
}

TEST(CStdStrTest, NullFormatGivesEmpty) {
    CStdStrW w(L"old");
    w.Fmt(nullptr);
    EXPECT_TRUE(w.IsEmpty());
    CStdStrA a("old");
    a.Fmt(nullptr);
    EXPECT_TRUE(a.IsEmpty());
}

// Results around and far beyond the old 1024-character buffers are kept whole.
TEST(CStdStrTest, LongResultsAreNeverCut) {
    // The lengths sit just below, at and just above 1024, then near twice that and far beyond it,
    // so a fixed buffer or a single doubling would show up as a cut result.
    for (size_t len : {size_t(1022), size_t(1023), size_t(1024), size_t(1025), size_t(2047), size_t(100000)}) {
        SCOPED_TRACE(len);
        const std::string partA(len, 'a');
        const std::wstring partW(len, L'\u00e9');

        CStdStrA a("<");
        a.AppendFormat("%s", partA.c_str());
        EXPECT_EQ(a, "<" + partA);
        // Fmt drops the old text, while AppendFormat above kept the leading "<".
        a.Fmt("%s>", partA.c_str());
        EXPECT_EQ(a, partA + ">");

        CStdStrW w(L"<");
        w.AppendFormat(L"%s", partW.c_str());
        EXPECT_EQ(w, L"<" + partW);
        w.Fmt(L"%d%s", 7, partW.c_str());
        EXPECT_EQ(w, L"7" + partW);
        w.Format(L"%s", CStdStrW(partW));
        EXPECT_EQ(w, partW);
    }
}

TEST(CStdStrTest, FormattingErrorsAppendNothingAndFmtGivesEmpty) {
    // In the C locale a narrow argument with a non-ASCII byte cannot be
    // widened: the wide formatting fails (the long variant takes the slow path).
    setlocale(LC_ALL, "C");
    const std::wstring longText(3000, L'x');
    for (const std::wstring& prefix : {std::wstring(L"p"), longText}) {
        CStdStrW w(L"keep");
        // The width in %10s keeps it from being rewritten, so its argument is read as narrow bytes
        // and has to be widened. The prefix comes first in the format, so output already produced
        // before the failure must be discarded too.
        w.AppendFormat(L"%ls%10s", prefix.c_str(), "\xFF\xFE");
        EXPECT_EQ(w, L"keep");
        w.Fmt(L"%ls%10s", prefix.c_str(), "\xFF\xFE");
        // The two calls differ on failure: AppendFormat leaves the old text alone, Fmt ends up
        // empty.
        EXPECT_TRUE(w.IsEmpty());
    }

    CStdStrA a("keep");
    // The opposite direction: %ls in a narrow format has to narrow U+00E9, which is expected to
    // fail in the C locale.
    a.AppendFormat("%ls", L"\u00e9");
    EXPECT_EQ(a, "keep");
    a.Fmt("%ls", L"\u00e9");
    EXPECT_TRUE(a.IsEmpty());
}

TEST(CStdStrTest, AppendFormatMayUseItsOwnCharacters) {
    CStdStrW w(L"ab");
    // The argument points into the target, so the result must be complete before the target is
    // touched. With "ab" the new part is "[ab]", giving "ab[ab]".
    w.AppendFormat(L"[%s]", w.c_str());
    EXPECT_EQ(w, L"ab[ab]");
    CStdStrA a("ab");
    a.Fmt("%s%s", a.c_str(), a.c_str());
    EXPECT_EQ(a, "abab");
}

TEST(CStdStrTest, VFormatHelperExactAndUnchangedOnError) {
    // MoxVFormat takes a va_list, so this variadic lambda builds one and closes it with va_end
    // before returning.
    auto fmtW = [](std::wstring& out, const wchar_t* f, ...) {
        va_list ap;
        va_start(ap, f);
        bool ok = MoxVFormat(out, f, ap);
        va_end(ap);
        return ok;
    };
    std::wstring out = L"old";
    EXPECT_TRUE(fmtW(out, L"%ls=%d", L"k", 5));  // no %s rewrite here
    EXPECT_EQ(out, L"k=5");
    setlocale(LC_ALL, "C");
    // Without the rewrite %s reads a narrow string, and the byte FF can't be widened in the C
    // locale. The output must keep the text of the earlier call.
    EXPECT_FALSE(fmtW(out, L"%s", "\xFF"));
    EXPECT_EQ(out, L"k=5");
}

// ---------------------------------------------------------------- substrings

struct SubCase {
    // The result is computed while the table is built; op is just the label shown on failure.
    const char* op;
    CStdStrA result;
    const char* expected;
};

// Out-of-range arguments are clamped instead of throwing as std::string::substr can. A negative
// start counts as 0 without shortening the count, so Mid(-3,2) of "abcde" is "ab". A negative
// count, or a start at or past the end, gives an empty string.
TEST(CStdStrTest, LeftRightMid) {
    const CStdStrA abc("abc");
    const CStdStrA five("abcde");
    const std::vector<SubCase> cases = {
        {"Left(-1)", abc.Left(-1), ""},
        {"Left(0)", abc.Left(0), ""},
        {"Left(2)", abc.Left(2), "ab"},
        {"Left(100)", abc.Left(100), "abc"},
        {"Right(-5)", abc.Right(-5), ""},
        {"Right(2)", abc.Right(2), "bc"},
        {"Right(100)", abc.Right(100), "abc"},
        {"Mid(10,5)", five.Mid(10, 5), ""},
        {"Mid(5,1)", five.Mid(5, 1), ""},
        {"Mid(2,100)", five.Mid(2, 100), "cde"},
        {"Mid(-3,2)", five.Mid(-3, 2), "ab"},
        {"Mid(1,-1)", five.Mid(1, -1), ""},
        {"Mid(1,2)", five.Mid(1, 2), "bc"},
        {"Mid(3)", five.Mid(3), "de"},
        {"Mid(-1)", five.Mid(-1), "abcde"},
        {"Mid(9)", five.Mid(9), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.op;
}

struct IntCase {
    const char* op;
    int result;
    int expected;
};

// Indexes count from the start of the string even when the search begins later: in "abcabc",
// FindOneOf("a",1) gives 3. An empty or null text is found at 0 by Find, but gives -1 from
// FindOneOf, because there is no character to match. A start of -1 or of 6, the length, also gives
// -1.
TEST(CStdStrTest, FindReverseFindFindOneOf) {
    const CStdStrA s("abcabc");
    const char* nul = nullptr;
    const std::vector<IntCase> cases = {
        {"Find(\"\")", s.Find(""), 0},
        {"Find(null)", s.Find(nul), 0},
        {"Find(\"ca\")", s.Find("ca"), 2},
        {"Find(\"x\")", s.Find("x"), -1},
        {"Find(\"abcabcd\")", s.Find("abcabcd"), -1},
        {"ReverseFind('b')", s.ReverseFind('b'), 4},
        {"ReverseFind('z')", s.ReverseFind('z'), -1},
        {"FindOneOf(\"cb\",0)", s.FindOneOf("cb", 0), 1},
        {"FindOneOf(\"a\",1)", s.FindOneOf("a", 1), 3},
        {"FindOneOf(\"\",0)", s.FindOneOf("", 0), -1},
        {"FindOneOf(null,0)", s.FindOneOf(nul, 0), -1},
        {"FindOneOf(\"c\",6)", s.FindOneOf("c", 6), -1},
        {"FindOneOf(\"c\",-1)", s.FindOneOf("c", -1), -1},
        {"FindOneOf(\"xyz\",0)", s.FindOneOf("xyz", 0), -1},
        {"CStdStrA().Find(\"\")", CStdStrA().Find(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.op;
    EXPECT_EQ(CStdStrW(L"x\u00e9y").Find(L"\u00e9y"), 1);
}

// Matches are taken from left to right without overlap, and inserted text is not searched again.
// So replacing "ab" by "b" in "aab" gives "ab" with a count of 1, and "aa" by "a" in "aaaa" gives
// "aa" with a count of 2. A null or empty old text changes nothing; a null new text deletes the
// matches.
struct ReplaceCase {
    const char* text;
    const char* oldText;
    const char* newText;
    const char* expected;
    int count;
};

TEST(CStdStrTest, Replace) {
    const std::vector<ReplaceCase> cases = {
        {"aab", "ab", "b", "ab", 1},
        {"aaa", "a", "aa", "aaaaaa", 3},
        {"aaaa", "aa", "a", "aa", 2},
        {"abcabc", "b", nullptr, "acac", 2},
        {"abcabc", "b", "", "acac", 2},
        {"abc", "", "x", "abc", 0},
        {"abc", nullptr, "x", "abc", 0},
        {"abc", "q", "rrrr", "abc", 0},
        {"a.b.c", ".", "::", "a::b::c", 2},
        {"", "a", "b", "", 0},
    };
    for (const auto& c : cases) {
        CStdStrA s(c.text);
        EXPECT_EQ(s.Replace(c.oldText, c.newText), c.count) << c.text;
        EXPECT_EQ(s, c.expected) << c.text;
    }
    // Texts that lie inside the string itself.
    CStdStrA s("abab");
    // The search text is the second "ab" of the string itself, so it must stay intact while both
    // occurrences are being replaced.
    EXPECT_EQ(s.Replace(s.c_str() + 2, "xyz"), 2);
    EXPECT_EQ(s, "xyzxyz");
    CStdStrW w(L"ab-");
    // The new text is the whole of "ab-", put in place of the final "-": "ab" plus "ab-" gives
    // "abab-".
    EXPECT_EQ(w.Replace(L"-", w.c_str()), 1);
    EXPECT_EQ(w, L"abab-");
}

// Strings of many occurrences (query texts, pages) are replaced in one pass:
// moving the tail once per occurrence makes the work grow with the square of
// the length.
TEST(CStdStrTest, ReplaceOfManyOccurrencesTakesLinearTime) {
    // Two strings cover both directions: one replacement shortens the text and the other lengthens
    // it, with a million matches apiece.
    const int pairs = 1000000;
    CStdStrA shrink;
    // Room for the whole text is reserved up front, so the build loop need not reallocate.
    shrink.reserve(2 * pairs);
    for (int i = 0; i < pairs; ++i) shrink += "ab";
    CStdStrA grow(std::string(pairs, 'a'));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(shrink.Replace("ab", "b"), pairs);
    EXPECT_EQ(grow.Replace("a", "aa"), pairs);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(shrink, std::string(pairs, 'b'));
    EXPECT_EQ(grow, std::string(2 * pairs, 'a'));
    // A single pass takes milliseconds; one tail move per occurrence takes
    // minutes.
    EXPECT_LT(took, std::chrono::seconds(10));
}

// ---------------------------------------------------------------- change

TEST(CStdStrTest, Trim) {
    // The six ASCII white space characters are removed from the named end; blanks inside the text
    // and at the other end stay. Text made up of white space alone becomes empty.
    const std::vector<std::pair<const char*, const char*>> right = {
        {" \t\n\v\f\r", ""},
        {"", ""},
        {"  a b \r\n", "  a b"},
        {"ab", "ab"},
    };
    for (const auto& [in, out] : right) EXPECT_EQ(CStdStrA(in).TrimRight(), out) << in;
    const std::vector<std::pair<const wchar_t*, const wchar_t*>> left = {
        {L" \t\n\v\f\r", L""},
        {L"\r\n a b ", L"a b "},
        {L"\u00a0a", L"\u00a0a"},  // only ASCII white space
    };
    for (const auto& [in, out] : left) EXPECT_EQ(CStdStrW(in).TrimLeft(), out);
}

TEST(CStdStrTest, LowerCase) {
    // Just A to Z change. '@' and '[' are the direct neighbours of that range and would expose a
    // bound that is off by one, and byte C4 must not be treated as a letter.
    EXPECT_EQ(CStdStrA("AbZ-\xC4@[").MakeLower(), "abz-\xC4@[");
    EXPECT_EQ(CStdStrW(L"\u00c0BC").MakeLower(), L"\u00c0bc");
    EXPECT_EQ(CStdStrA("HeLLo").ToLower(), "hello");
    EXPECT_EQ(CStdStrW(L"HeLLo").ToLower(std::locale::classic()), L"hello");
}

TEST(CStdStrTest, CompareNoCaseAndEquals) {
    EXPECT_EQ(CStdStrA("ABC").CompareNoCase("abc"), 0);
    // When one text is a prefix of the other, the shorter one sorts first.
    EXPECT_LT(CStdStrA("ab").CompareNoCase("abc"), 0);
    EXPECT_GT(CStdStrA("abc").CompareNoCase("AB"), 0);
    EXPECT_LT(CStdStrA("a").CompareNoCase("B"), 0);
    EXPECT_LT(CStdStrA("[").CompareNoCase("A"), 0);  // 0x5B vs lowered 0x61, though 0x5B > 0x41
    EXPECT_GT(CStdStrA("\xE9").CompareNoCase("a"), 0);  // bytes compare unsigned
    EXPECT_EQ(CStdStrW(L"Host").CompareNoCase(L"hOST"), 0);
    // A null argument compares like an empty text; Equals below treats it the same way.
    EXPECT_GT(CStdStrW(L"x").CompareNoCase(nullptr), 0);

    // Case is ignored unless the second argument is true, so the short form behaves like passing
    // false.
    EXPECT_TRUE(CStdStrA("Keep-Alive").Equals("keep-alive"));
    EXPECT_TRUE(CStdStrA("Keep-Alive").Equals("keep-alive", false));
    EXPECT_FALSE(CStdStrA("Keep-Alive").Equals("keep-alive", true));
    EXPECT_TRUE(CStdStrW(L"ab").Equals(L"ab", true));
    EXPECT_FALSE(CStdStrW(L"ab").Equals(L"abc"));
    EXPECT_TRUE(CStdStrW().Equals(nullptr, true));
}

TEST(CStdStrTest, BufferAccess) {
    CStdStrA s("abc");
    // GetBuf raises the length to 10 at once, so the caller may write directly into the buffer.
    // RelBuf(-1) then cuts the string at the first zero, which strcpy placed after "hi".
    char* p = s.GetBuf(10);
    EXPECT_EQ(s.GetLength(), 10);
    std::strcpy(p, "hi");
    s.RelBuf(-1);
    EXPECT_EQ(s, "hi");

    s = "abcdef";
    s.GetBuffer(2);  // never shrinks
    EXPECT_EQ(s, "abcdef");
    // An explicit length is used as given, with no search for a zero.
    s.ReleaseBuffer(3);
    EXPECT_EQ(s, "abc");

    CStdStrW w;
    wchar_t* q = w.GetBuf(4);
    // One character is written and no terminator, so ReleaseBuffer relies on the added characters
    // being zero to end the text after "z".
    q[0] = L'z';
    w.ReleaseBuffer();
    EXPECT_EQ(w, L"z");
}

// ---------------------------------------------------------------- split

struct Step {
    // One call: the token it returns and the value it leaves in pos.
    const char* token;
    int pos;
};

// The same pos variable goes through the whole sequence, so a wrong position also shows in the
// later steps.
void ExpectMemberSteps(const char* text, const char* delims, int start, const std::vector<Step>& steps) {
    const CStdStrA s(text);
    int pos = start;
    for (const Step& st : steps) {
        EXPECT_EQ(s.Tokenize(delims, pos), st.token) << text;
        EXPECT_EQ(pos, st.pos) << text;
    }
}

// Every character of the delimiter text separates on its own. After a token pos stands just past
// its delimiter, or at the length if the text ran out, and the next call then sets -1. For "a,b"
// that gives 2, 3, -1. An empty token alone is no sign of the end, since "a,,b" yields one in the
// middle: loops must test pos. A trailing delimiter adds no empty token.
TEST(CStdStrTest, MemberTokenize) {
    ExpectMemberSteps("a,b", ",", 0, {{"a", 2}, {"b", 3}, {"", -1}});
    ExpectMemberSteps("a,,b", ",", 0, {{"a", 2}, {"", 3}, {"b", 4}, {"", -1}});
    ExpectMemberSteps("a,", ",", 0, {{"a", 2}, {"", -1}});
    ExpectMemberSteps("a b;c", " ;", 0, {{"a", 2}, {"b", 4}, {"c", 5}, {"", -1}});
    ExpectMemberSteps("abc", "", 0, {{"abc", 3}, {"", -1}});
    ExpectMemberSteps("", ",", 0, {{"", -1}});
    ExpectMemberSteps("abc", ",", 7, {{"", 3}, {"", -1}});
    ExpectMemberSteps("abc", ",", -1, {{"", -1}});

    CStdStrW w(L"x|y");
    int pos = 0;
    EXPECT_EQ(w.Tokenize(L"|", pos), L"x");
    EXPECT_EQ(w.Tokenize(L"|", pos), L"y");
    EXPECT_EQ(w.Tokenize(L"|", pos), L"");
    EXPECT_EQ(pos, -1);
}

// Here the separator is matched as a whole, so "::" in "a::b::" moves pos to 3 and then 6. An
// empty text or separator returns an empty token and leaves pos at 0, so a loop waiting for -1
// would not end. The member form differs: it sets -1 for an empty text and returns the whole text
// when there are no delimiters.
struct FreeCase {
    const char* text;
    const char* sep;
    int start;
    std::vector<Step> steps;
};

TEST(CStdStrTest, FreeTokenizeBothWidths) {
    const std::vector<FreeCase> cases = {
        {"a", "&", 0, {{"a", 1}, {"", -1}}},
        {"a", "&", -1, {{"", -1}, {"", -1}}},
        {"a=1&b=", "&", 0, {{"a=1", 4}, {"b=", 6}, {"", -1}}},
        {"a&&b", "&", 0, {{"a", 2}, {"", 3}, {"b", 4}, {"", -1}}},
        {"a::b::", "::", 0, {{"a", 3}, {"b", 6}, {"", -1}}},
        {"", "&", 0, {{"", 0}}},
        {"abc", "", 0, {{"", 0}}},
        {"abc", "&", 9, {{"", -1}}},
        {"a&b", "&", 2, {{"b", 3}, {"", -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each function variant advances its own position, so all three run the same sequence
        // independently.
        int posA = c.start, posW = c.start, posZ = c.start;
        const CStdStrW textW(c.text), sepW(c.sep);
        for (const Step& st : c.steps) {
            EXPECT_EQ(Tokenize(CStdStrA(c.text), CStdStrA(c.sep), posA), st.token);
            EXPECT_EQ(posA, st.pos);
            EXPECT_EQ(Tokenize(textW, sepW, posW), CStdStrW(st.token));
            EXPECT_EQ(posW, st.pos);
            EXPECT_EQ(ZVP_Tokenize(textW, sepW, posZ), CStdStrW(st.token));
            EXPECT_EQ(posZ, st.pos);
        }
    }
    int pos = 0;
    EXPECT_EQ(Tokenize(L"k=v&x", L"&", pos), L"k=v");  // literals pick the wide form
    // The wide call left pos at 4, just past "k=v&", so the narrow call continues with "x".
    EXPECT_EQ(Tokenize("k=v&x", "&", pos), "x");
}

// ---------------------------------------------------------------- UTF-8

struct Utf8Case {
    const char* name;
    CStdStrA bytes;
    std::wstring expected;
};

TEST(CStdStrTest, FromUTF8W) {
    const wchar_t R = 0xFFFD;
    // How many U+FFFD appear depends on how far the bytes still form a possible start. E2 82 is a
    // proper beginning of a three-byte sequence, so when cut short it gives one. 80 can't follow
    // E0, so E0 80 80 fails at its first byte and the two leftover continuation bytes fail
    // separately, giving three.
    const std::vector<Utf8Case> cases = {
        {"empty", Bytes({}), L""},
        {"ascii", Bytes({'a', 0x7F}), Wide({'a', 0x7F})},
        {"nul", Bytes({'a', 0, 'b'}), Wide({'a', 0, 'b'})},
        {"2-byte", Bytes({0xC3, 0xA9}), Wide({0xE9})},
        {"2-byte max", Bytes({0xDF, 0xBF}), Wide({0x7FF})},
        {"3-byte", Bytes({0xEA, 0xB0, 0x80}), Wide({0xAC00})},
        {"3-byte min", Bytes({0xE0, 0xA0, 0x80}), Wide({0x800})},
        {"U+FFFD itself", Bytes({0xEF, 0xBF, 0xBD}), Wide({0xFFFD})},
        {"4-byte", Bytes({0xF0, 0x9F, 0x98, 0x80}), Wide({0x1F600})},
        {"4-byte min", Bytes({0xF0, 0x90, 0x80, 0x80}), Wide({0x10000})},
        {"4-byte max", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), Wide({0x10FFFF})},
        // Invalid forms: one U+FFFD per maximal invalid subpart.
        {"overlong C0 80", Bytes({0xC0, 0x80}), Wide({R, R})},
        {"overlong C1 BF", Bytes({0xC1, 0xBF}), Wide({R, R})},
        {"overlong E0 80 80", Bytes({0xE0, 0x80, 0x80}), Wide({R, R, R})},
        {"overlong F0 80 80 80", Bytes({0xF0, 0x80, 0x80, 0x80}), Wide({R, R, R, R})},
        {"surrogate ED A0 80", Bytes({0xED, 0xA0, 0x80}), Wide({R, R, R})},
        {"surrogate ED BF BF", Bytes({0xED, 0xBF, 0xBF}), Wide({R, R, R})},
        {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), Wide({R, R, R, R})},
        {"F5 lead", Bytes({0xF5, 0x80, 0x80, 0x80}), Wide({R, R, R, R})},
        {"lone continuation", Bytes({0x80}), Wide({R})},
        {"continuations", Bytes({'a', 0x80, 0xBF, 'b'}), Wide({'a', R, R, 'b'})},
        {"cut 2 of 3 at end", Bytes({0xE2, 0x82}), Wide({R})},
        {"cut 1 of 2 at end", Bytes({0xC3}), Wide({R})},
        {"cut 3 of 4 at end", Bytes({'x', 0xF0, 0x9F, 0x98}), Wide({'x', R})},
        {"cut inside", Bytes({'a', 0xE2, 0x82, 'b'}), Wide({'a', R, 'b'})},
        {"bad second byte", Bytes({0xE2, 0x28, 0xA1}), Wide({R, '(', R})},
        {"bad third byte", Bytes({0xE2, 0x82, 0x28}), Wide({R, '('})},
        {"F8 five-byte", Bytes({0xF8, 0x88, 0x80, 0x80, 0x80}), Wide({R, R, R, R, R})},
        {"FC six-byte", Bytes({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), Wide({R, R, R, R, R, R})},
        {"FE FF", Bytes({0xFE, 0xFF}), Wide({R, R})},
    };
    UnderEachLocale([&] {
        for (const auto& c : cases) {
            CStdStrA in = c.bytes;
            CStdStrW out(L"old");
            // The call returns 0 even for malformed bytes, so the return value doesn't tell
            // whether anything was replaced.
            EXPECT_EQ(FromUTF8W(&in, &out), 0);
            EXPECT_EQ(out, c.expected) << c.name;
        }
    });
    CStdStrW out(L"old");
    EXPECT_EQ(FromUTF8W(nullptr, &out), 0);
    EXPECT_TRUE(out.IsEmpty());
}

TEST(CStdStrTest, ToUTF8) {
    // Surrogates and values outside Unicode are written as U+FFFD, which is EF BF BD. For a normal
    // case, E9 splits into its upper bits, 3, and its low six bits, 0x29; added to C0 and 80 they
    // give C3 A9.
    const std::vector<std::pair<std::wstring, CStdStrA>> cases = {
        {L"", Bytes({})},
        {L"a", Bytes({'a'})},
        {Wide({0xE9}), Bytes({0xC3, 0xA9})},
        {Wide({0x7FF, 0x800}), Bytes({0xDF, 0xBF, 0xE0, 0xA0, 0x80})},
        {Wide({0xAC00}), Bytes({0xEA, 0xB0, 0x80})},
        {Wide({0x1F600}), Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {Wide({0x10FFFF}), Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {Wide({0xD800}), Bytes({0xEF, 0xBF, 0xBD})},
        {Wide({0xDFFF}), Bytes({0xEF, 0xBF, 0xBD})},
        {Wide({0x110000}), Bytes({0xEF, 0xBF, 0xBD})},
        {Wide({0xFFFFFFFFu}), Bytes({0xEF, 0xBF, 0xBD})},
    };
    UnderEachLocale([&] {
        for (const auto& [in, expected] : cases) {
            CStdStrA out("old");
            EXPECT_EQ(ToUTF8(in.c_str(), &out), 0);
            EXPECT_EQ(out, expected);
        }
    });
    CStdStrA out("old");
    ToUTF8(nullptr, &out);
    EXPECT_TRUE(out.IsEmpty());
    const std::wstring withNul(L"a\0b", 3);
    // The form with a length keeps the embedded zero, which the pointer form would take as the
    // end.
    ToUTF8(withNul.data(), withNul.size(), &out);
    EXPECT_EQ(out, std::string("a\0b", 3));
}

TEST(CStdStrTest, UTF8RoundTripRandomCodePoints) {
    // The fixed seed makes a failing run repeatable with the same standard library.
    std::mt19937 rng(20240611);
    // One range per encoded length; surrogates are skipped.
    const std::pair<uint32_t, uint32_t> ranges[] = {{0x1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
    for (int round = 0; round < 200; ++round) {
        std::wstring text;
        size_t expectedBytes = 0;
        for (int k = 0; k < 50; ++k) {
            // r picks the range and also the encoded size: range 2 starts at 0x800 and takes 3
            // bytes, hence r + 1 below. The ranges begin at 1, not 0, because the text is passed
            // as a zero-terminated pointer.
            size_t r = rng() % 4;
            uint32_t cp = std::uniform_int_distribution<uint32_t>(ranges[r].first, ranges[r].second)(rng);
            // 0xE000 is also a three-byte code point, so the expected byte count stays right after
            // the swap. A surrogate would come back as U+FFFD and break the round trip.
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
            text.push_back(static_cast<wchar_t>(cp));
            expectedBytes += r + 1;
        }
        CStdStrA utf8;
        ToUTF8(text.c_str(), &utf8);
        // The size is checked before decoding, so an encoding of the wrong length is reported as
        // such and not as a mismatch in the decoded text.
        ASSERT_EQ(utf8.size(), expectedBytes);
        CStdStrW back;
        FromUTF8W(&utf8, &back);
        ASSERT_EQ(back, text);
    }
}

}  // namespace

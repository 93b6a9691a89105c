// The property-string codec of both generations (CQRXString, CZVPString):
// the writing and lookup rules as one table, numbers from peers read without
// undefined behaviour, the 64-bit forms that only QRX has, and the
// BROADCAST_INFO set going out and coming back with every value kind.
// (INFO_RES and PEER_NOTIFY go round in their messages' tests.)
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "CQRXString.h"
#include "CZVPString.h"
#include "core/services/TBroadcastInfoProps.h"

namespace {

// The requires-expression needs both calls to compile, and an unsupported one only makes the
// concept false instead of stopping the build. That is what lets the missing ZVP forms be
// asserted. Since both are tested together, it turns true only when the setter and the getter both
// accept 64-bit values.
template <class S>
concept HasInt64Forms = requires(std::string* s, const std::string* cs, int64_t v, int64_t* out) {
    S::SetValue(s, L"K", v);
    S::GetValue(cs, L"K", out);
};
static_assert(HasInt64Forms<CQRXString>);
static_assert(!HasInt64Forms<CZVPString>, "ZVP has no 64-bit forms");

// The fixture holds no state; it exists so that gtest can run each TYPED_TEST once per codec, with
// the class under test as TypeParam.
template <class S>
class PropertyStringTest : public ::testing::Test {};
using Codecs = ::testing::Types<CQRXString, CZVPString>;
TYPED_TEST_SUITE(PropertyStringTest, Codecs);

// Turns a lookup into text so that rows of different value types share one expected column. A
// refused call becomes "rc " and the decimal code. A lookup that succeeds without finding the key
// returns the start value, so callers pick a start that the text could not yield, such as -1 or
// "old".
template <class S, class T>
std::string Read(const std::string& text, const wchar_t* key, T start)
{
    T v = start;
    const MoxResult rc = S::GetValue(&text, key, &v);
    if (rc != 0) return "rc " + std::to_string(rc);
    // The branch must be decided at compile time: to_string has no form for a wide string, and the
    // iterator copy does not compile for a number.
    if constexpr (std::is_same_v<T, std::wstring>)
        return std::string(v.begin(), v.end());  // the tests' values are narrow
    else
        return std::to_string(v);
}

TYPED_TEST(PropertyStringTest, WritingAndLookupRules)
{
    using S = TypeParam;
    // The function yields the final string for writers and the value read for getters, which lets
    // both kinds of rule sit in the same table.
    struct Case {
        const char* what;
        std::function<std::string()> run;
        std::string want;
    };
    // Builds a row's function from one or more write steps. The steps are captured by copy, so the
    // returned closure stays valid after this call ends.
    auto built = [](auto... steps) {
        return [=] {
            // The comma fold runs the steps from left to right on one string. That order is what
            // the separator rows check: DEPTH, then PORT, gives "DEPTH=3;PORT=7000".
            std::string s;
            (steps(s), ...);
            return s;
        };
    };
    // Some expected numbers need working out. 70000 is 65536 + 4464, so its low 16 bits are 4464.
    // A saturated int, 0x7FFFFFFF, has low bits 0xFFFF, or 65535. For uint32, "-2147483649" first
    // saturates to -2147483648, whose bits read as 2147483648. The refusal code 3758096385 is
    // 0xE0000001. In the rows for skipped text, -1 means that the getter returned success and left
    // the output alone.
    const Case cases[] = {
        // Writing.
        {"int to an empty string", built([](std::string& s) { S::SetValue(&s, L"DEPTH", 3); }), "DEPTH=3"},
        {"uint16 behind it",
         built([](std::string& s) { S::SetValue(&s, L"DEPTH", 3); },
               [](std::string& s) { S::SetValue(&s, L"PORT", uint16_t{7000}); }),
         "DEPTH=3;PORT=7000"},
        {"uint32 maximum", built([](std::string& s) { S::SetValue(&s, L"U", 4294967295u); }), "U=4294967295"},
        {"negative int", built([](std::string& s) { S::SetValue(&s, L"I", -5); }), "I=-5"},
        {"int minimum", built([](std::string& s) { S::SetValue(&s, L"I", INT_MIN); }), "I=-2147483648"},
        {"wide text encoded", built([](std::string& s) { S::SetValue(&s, L"T", L"a;b=c"); }), "T=a%3bb%3dc"},
        {"wide non-ASCII as UTF-8 escapes", built([](std::string& s) { S::SetValue(&s, L"T", L"\u00e9&"); }),
         "T=%c3%a9%26"},
        {"required empty text: nothing", built([](std::string& s) { S::SetValue(&s, L"T", L""); }), ""},
        {"not required empty text: key=",
         built([](std::string& s) { S::SetValue(&s, L"A", 1); },
               [](std::string& s) { S::SetValue(&s, L"IPV4", L"", false); }),
         "A=1;IPV4="},
        {"not required null text: key=", built([](std::string& s) { S::SetValue(&s, L"IPV6", nullptr, false); }),
         "IPV6="},
        {"UTF-8 text encoded, bytes kept",
         built([](std::string& s) { S::SetStringUTF8(&s, "T", "x y;\xF0\x9F\x98\x80"); }),
         "T=x%20y%3b%f0%9f%98%80"},
        {"UTF-8 empty text: nothing", built([](std::string& s) { S::SetStringUTF8(&s, "T", ""); }), ""},
        {"A text unchanged", built([](std::string& s) { S::SetStringA(&s, "T", "a=b c"); }), "T=a=b c"},
        {"A text with ';' refused", built([](std::string& s) { S::SetStringA(&s, "T", "a;b"); }), ""},
        {"empty key refused", built([](std::string& s) { S::SetValue(&s, L"", 1); }), ""},
        {"null string refused", [] { S::SetValue(static_cast<std::string*>(nullptr), L"K", 1); return std::string("ok"); },
         "ok"},

        // Lookup.
        {"the prefix holds '='", [] { return Read<S, int>("IDX=5;ID=7", L"ID", -1); }, "7"},
        {"case counts", [] { return Read<S, int>("IDX=5;ID=7", L"id", -1); }, "-1"},
        {"stops at an empty piece", [] { return Read<S, int>("A=1;;B=2", L"B", -1); }, "-1"},
        {"leading ';' finds nothing", [] { return Read<S, int>(";A=1", L"A", -1); }, "-1"},
        {"trailing ';' is fine", [] { return Read<S, int>("A=1;", L"A", -1); }, "1"},
        {"first pair of a key counts", [] { return Read<S, int>("A=1;A=2", L"A", -1); }, "1"},
        {"value may hold '='", [] { return Read<S, std::wstring>("N=x=y", L"N", L""); }, "x=y"},
        {"empty value of the text form", [] { return Read<S, std::wstring>("IPV4=;B=1", L"IPV4", L"old"); }, ""},
        {"wide text decoded", [] { return Read<S, std::wstring>("T=a%3bb%3dc+d", L"T", L""); }, "a;b=c d"},
        {"missing key leaves the output", [] { return Read<S, std::wstring>("A=1", L"B", L"old"); }, "old"},
        {"empty string", [] { return Read<S, int>("", L"A", -1); }, "-1"},

        // Numbers as atoi reads them, without undefined behaviour.
        {"no digits: 0", [] { return Read<S, int>("N=abc", L"N", -1); }, "0"},
        {"digits then text", [] { return Read<S, int>("N=12abc", L"N", -1); }, "12"},
        {"blanks and sign", [] { return Read<S, int>("N= \t+7", L"N", -1); }, "7"},
        {"empty value: 0", [] { return Read<S, int>("N=", L"N", -1); }, "0"},
        {"int saturates up", [] { return Read<S, int>("N=99999999999", L"N", 0); }, "2147483647"},
        {"int saturates down", [] { return Read<S, int>("N=-99999999999", L"N", 0); }, "-2147483648"},
        {"uint32 reads %u", [] { return Read<S, uint32_t>("N=4294967295", L"N", 0u); }, "4294967295"},
        {"uint32 reads the bits of %d", [] { return Read<S, uint32_t>("N=-1", L"N", 0u); }, "4294967295"},
        {"uint32 saturates up", [] { return Read<S, uint32_t>("N=4294967296", L"N", 0u); }, "4294967295"},
        {"uint32 saturates down", [] { return Read<S, uint32_t>("N=-2147483649", L"N", 0u); }, "2147483648"},
        {"uint16 keeps the low bits", [] { return Read<S, uint16_t>("N=70000", L"N", uint16_t{0}); }, "4464"},
        {"uint16 of a saturated int", [] { return Read<S, uint16_t>("N=99999999999", L"N", uint16_t{0}); }, "65535"},
        {"uint16 of -1", [] { return Read<S, uint16_t>("N=-1", L"N", uint16_t{0}); }, "65535"},
        {"a 40-digit number", [] { return Read<S, int>("N=1234567890123456789012345678901234567890", L"N", 0); },
         "2147483647"},

        // Refused lookups.
        {"null string", [] { int v = 0; return std::to_string(S::GetValue(nullptr, L"A", &v)); }, "3758096385"},
        {"null output",
         [] { const std::string s = "A=1"; return std::to_string(S::GetValue(&s, L"A", static_cast<int*>(nullptr))); },
         "3758096385"},
        {"empty key", [] { return Read<S, int>("=1", L"", -1); }, "rc 3758096385"},
        {"A getter, narrow key",
         [] { const std::string s = "K=a%20b"; std::string v; (void)S::GetStringA(&s, "K", &v); return v; }, "a%20b"},
        {"UTF-8 getter decodes, bytes kept",
         [] { const std::string s = "K=%f0%9f%98%80+x"; std::string v; (void)S::GetStringUTF8(&s, L"K", &v); return v; },
         "\xF0\x9F\x98\x80 x"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's text says which rule
    // failed.
    for (const Case& c : cases) EXPECT_EQ(c.want, c.run()) << c.what;
}

// The table's uint16 rows compare only the value, so they could not notice a getter that stores a
// whole int through the narrow pointer.
TYPED_TEST(PropertyStringTest, Uint16GetterWritesTwoBytesOnly)
{
    // Three uint16_t members lie side by side without padding. A four-byte store at value would
    // therefore reach into after: 70000 is 0x00011170, and on a little-endian machine the upper
    // half, 0x0001, would replace 0xBBBB.
    struct {
        uint16_t before = 0xAAAA;
        uint16_t value = 0;
        uint16_t after = 0xBBBB;
    } guard;
    const std::string s = "P=70000";
    ASSERT_EQ(0u, TypeParam::GetValue(&s, L"P", &guard.value));
    EXPECT_EQ(4464, guard.value);
    EXPECT_EQ(0xAAAA, guard.before);
    EXPECT_EQ(0xBBBB, guard.after);
}

TEST(PropertyStringQrx, Int64Forms)
{
    std::string s;
    CQRXString::SetValue(&s, L"MAX", INT64_MAX);
    CQRXString::SetValue(&s, L"MIN", INT64_MIN);
    // 5000000000 does not fit in 32 bits, so a setter that narrowed its argument would write
    // another number. The explicit int64_t selects the 64-bit overload whatever type the platform
    // gives the literal.
    CQRXString::SetValue(&s, L"BIG", int64_t{5000000000});
    EXPECT_EQ("MAX=9223372036854775807;MIN=-9223372036854775808;BIG=5000000000", s);
    int64_t v = 0;
    ASSERT_EQ(0u, CQRXString::GetValue(&s, L"MIN", &v));
    EXPECT_EQ(INT64_MIN, v);
    ASSERT_EQ(0u, CQRXString::GetValue(&s, L"MAX", &v));
    EXPECT_EQ(INT64_MAX, v);
    // Twenty nines exceed the 19-digit INT64_MAX, so A and B must saturate in their own direction.
    // C has no digits and must store 0 over the limit left by the lookup before it.
    const std::string over = "A=99999999999999999999;B=-99999999999999999999;C=x";
    ASSERT_EQ(0u, CQRXString::GetValue(&over, L"A", &v));
    EXPECT_EQ(INT64_MAX, v);
    ASSERT_EQ(0u, CQRXString::GetValue(&over, L"B", &v));
    EXPECT_EQ(INT64_MIN, v);
    ASSERT_EQ(0u, CQRXString::GetValue(&over, L"C", &v));
    EXPECT_EQ(0, v);
    // C has just left 0 in v. A fresh 42 separates an untouched output from a stored 0 when the
    // missing key D is looked up.
    v = 42;
    ASSERT_EQ(0u, CQRXString::GetValue(&over, L"D", &v));
    EXPECT_EQ(42, v);
}

// An empty fixture again, this time typed by generation, because TBroadcastInfoProps takes the
// generation as its parameter.
template <class G>
class BroadcastInfoTest : public ::testing::Test {};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(BroadcastInfoTest, Generations);

TYPED_TEST(BroadcastInfoTest, RoundTripWithEveryValueKind)
{
    using P = TBroadcastInfoProps<TypeParam>;
    P out;
    // The two int extremes go through the text form, where a minus sign lost or a limit clipped on
    // either side would change the value.
    out.category = INT_MIN;
    out.mv = INT_MAX;
    out.maxWarning = -1;
    // The limits come from P::Option itself, so the test covers the full range of whatever type
    // the generation declares.
    out.option = std::numeric_limits<typename P::Option>::min();
    out.resHor = 1920;
    out.resVer = 1080;
    out.qualityV = 4000;
    out.fps = 30;
    out.playlist = 0;
    // The title mixes the separators with '+', a space and multi-byte UTF-8. The '+' matters
    // because the decoder reads a bare one as a space; left unescaped, "d + e" would come back
    // altered.
    out.title = "caf\xC3\xA9 ; a=b & c|d + e \xF0\x9F\x98\x80";
    out.desc = "100% live";
    out.password = "p;w=d&";
    const std::string text = out.Build();
    // Texts never carry the separators in clear.
    EXPECT_EQ(std::string::npos, text.find("a=b"));
    // Twelve members were set, giving twelve pairs and eleven separators. A ';' from the title or
    // the password written in clear would raise the count.
    EXPECT_EQ(11, std::count(text.begin(), text.end(), ';')) << text;
    // Finding the text at position 0 fixes the order of the first four keys. The expected text
    // stops after "BOPT=" because that number depends on the option type.
    EXPECT_EQ(0u, text.find("CAT=-2147483648;MV=2147483647;MAXWARNING=-1;BOPT=")) << text;

    // A fresh object takes the values, so each field that matches must have come through the text.
    P back;
    back.Parse(text);
    EXPECT_EQ(out.category, back.category);
    EXPECT_EQ(out.mv, back.mv);
    EXPECT_EQ(out.maxWarning, back.maxWarning);
    EXPECT_EQ(out.option, back.option);
    EXPECT_EQ(out.resHor, back.resHor);
    EXPECT_EQ(out.resVer, back.resVer);
    EXPECT_EQ(out.qualityV, back.qualityV);
    EXPECT_EQ(out.fps, back.fps);
    EXPECT_EQ(out.playlist, back.playlist);
    EXPECT_EQ(out.title, back.title);
    EXPECT_EQ(out.desc, back.desc);
    EXPECT_EQ(out.password, back.password);

    // The other extreme of the option word; empty texts are left out and
    // leave the reader's values alone.
    out.option = std::numeric_limits<typename P::Option>::max();
    out.title.clear();
    out.desc.clear();
    out.password.clear();
    const std::string bare = out.Build();
    EXPECT_EQ(std::string::npos, bare.find("TITLE")) << bare;
    EXPECT_EQ(std::string::npos, bare.find("PWD")) << bare;
    // The same reader is used again on purpose: its description still holds the first round's
    // text, and a parse that cleared absent keys would lose it. The changed option shows that the
    // second parse did take effect.
    back.Parse(bare);
    EXPECT_EQ(out.option, back.option);
    EXPECT_EQ("100% live", back.desc);
}

}  // namespace

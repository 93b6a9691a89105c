/*
 * Table tests for the parsing of status text: cutting it into pieces, reading numbers from the
 * start of a value, and splitting a posted body into two texts. The parsers report no errors;
 * unusable input gives an empty text or zero, and the tables pin down where reading stops. The
 * last test covers the growth and wrapping sum of MonitorRow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "CStatusPost.h"
#include "CStatusTextReader.h"
#include "MonitorRow.h"

namespace {

using R = CStatusTextReader;

// Collects pieces until Next returns false. Next moves text past each piece it takes; text is a
// view held by value, so the caller's string stays as it was.
std::vector<std::wstring> Pieces(std::wstring_view text, std::wstring_view sep)
{
    std::vector<std::wstring> out;
    std::wstring_view piece;
    while (R::Next(text, sep, piece)) out.emplace_back(piece);
    return out;
}

TEST(CStatusTextReaderTest, PiecesStopAtTheFirstEmptyOne)
{
    using V = std::vector<std::wstring>;
    EXPECT_EQ(Pieces(L"a;b;c", L";"), (V{L"a", L"b", L"c"}));
    EXPECT_EQ(Pieces(L"a;b;", L";"), (V{L"a", L"b"}));
    EXPECT_EQ(Pieces(L"a;;b", L";"), (V{L"a"}));
    EXPECT_EQ(Pieces(L";a", L";"), V{});
    EXPECT_EQ(Pieces(L"", L";"), V{});
    // The separator counts only as a whole: the lone \r inside "b\rc" does not split it.
    EXPECT_EQ(Pieces(L"a\r\nb\rc\r\n", L"\r\n"), (V{L"a", L"b\rc"}));
    EXPECT_EQ(Pieces(L"a\r\n\r\nb", L"\r\n"), (V{L"a"}));
}

TEST(CStatusTextReaderTest, NumbersAtTheStartOfValues)
{
    // Reading skips leading blanks, takes a sign only if a digit follows directly, and ends at the
    // first other character. Values too large for 64 bits stop at the nearest limit instead of
    // wrapping.
    const struct {
        const wchar_t* text;
        int64_t value;
    } cases[] = {
        {L"", 0},
        {L"abc", 0},
        {L"12x", 12},
        {L"-5", -5},
        {L"+3", 3},
        {L" \t7", 7},
        {L"- 7", 0},
        {L"99999999999999999999", std::numeric_limits<int64_t>::max()},
        {L"-99999999999999999999", std::numeric_limits<int64_t>::min()},
        {L"-9223372036854775808", std::numeric_limits<int64_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(R::Integer(std::wstring_view(c.text)), c.value);
    }
    // Int32 keeps the low 32 bits rather than clamping: 4294967297 is 2^32 + 1 and gives 1, and
    // 2147483648 is 2^31 and turns negative.
    EXPECT_EQ(R::Int32(std::wstring_view(L"4294967297")), 1);
    EXPECT_EQ(R::Int32(std::wstring_view(L"2147483648")), std::numeric_limits<int32_t>::min());
}

TEST(CStatusTextReaderTest, FractionsAtTheStartOfValues)
{
    // Exponents are not read, so "1e3" is 1. The expected values are exact in binary, so comparing
    // with equality is sound.
    const struct {
        const wchar_t* text;
        float value;
    } cases[] = {
        {L"1.5", 1.5f}, {L"-0.25s", -0.25f}, {L"3.", 3.0f}, {L".5", 0.5f}, {L"2.5.1", 2.5f},
        {L"abc", 0.0f}, {L"", 0.0f},         {L"1e3", 1.0f}, {L"  4", 4.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        EXPECT_EQ(R::Fraction(c.text), c.value);
    }
}

TEST(CStatusTextReaderTest, StatusPostSplitsIntoTwoTexts)
{
    // The first blank line divides the body and a second one ends it, so "c" is lost from the
    // fourth row. A body that begins with a blank line yields nothing at all.
    const struct {
        const char* body;
        const char* text1;
        const char* text2;
    } cases[] = {
        {"a\r\nb\r\n\r\nc\r\nd", "a\r\nb", "c\r\nd"},
        {"only", "only", ""},
        {"\r\n\r\nlost", "", ""},
        {"a\r\n\r\nb\r\n\r\nc", "a", "b"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Old contents show that Split overwrites both outputs, also when a part is empty.
        std::string t1 = "old", t2 = "old";
        CStatusPost::Split(c.body, t1, t2);
        EXPECT_EQ(t1, c.text1);
        EXPECT_EQ(t2, c.text2);
    }
}

TEST(MonitorRowTest, InitAppendsZerosAndSumWraps)
{
    StreamMonitor::MonitorRow row;
    // Zero and negative counts add nothing, and later calls append: 2 and then 1 give three
    // entries.
    row.Init(0);
    row.Init(-3);
    EXPECT_TRUE(row.received.empty());
    row.Init(2);
    row.Init(1);
    EXPECT_EQ(row.received, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(row.requested.size(), 3u);
    EXPECT_EQ(StreamMonitor::MonitorRow::Sum({std::numeric_limits<int32_t>::max(), 1}),
              std::numeric_limits<int32_t>::min());
    EXPECT_EQ(StreamMonitor::MonitorRow::Sum({-5, 3}), -2);
}

}  // namespace

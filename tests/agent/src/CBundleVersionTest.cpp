/*
 * Checks that a version and a build number are joined as version (build), cut to a fixed number of
 * characters and terminated, and that the program's own text starts with the project version.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "CBundleVersion.h"

namespace {

struct VersionCase {
    const char* version;
    const char* build;
    const wchar_t* text;
};

class CBundleVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CBundleVersionTest, JoinsCutsAndTerminates)
{
    const VersionCase& c = GetParam();
    wchar_t out[kBundleVersionChars + 1];
    // The filler shows whether the last slot is really written: even an 11-character text such as
    // 1.0.0 (123) must leave a null in slot 15.
    wmemset(out, L'#', kBundleVersionChars + 1);
    FormatBundleVersion(c.version, c.build, out);
    EXPECT_EQ(out[kBundleVersionChars], L'\0') << "always terminated";
    EXPECT_EQ(std::wstring(out), std::wstring(c.text));
}

// The cut may take the closing bracket or part of the build, and a null version reads as empty. In
// the last row 11 characters plus the two of the separator leave room for two of the three
// accented letters, though each takes two bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Texts, CBundleVersionTest,
    ::testing::Values(VersionCase{"2.1.0", "210", L"2.1.0 (210)"},
                      VersionCase{"1.0.0", "123", L"1.0.0 (123)"},
                      VersionCase{"10.20.30", "4", L"10.20.30 (4)"},   // 12 characters
                      VersionCase{"10.20.30", "4567", L"10.20.30 (4567)"},  // exactly 15
                      VersionCase{"10.20.30", "45678", L"10.20.30 (45678"},  // 16 cut to 15
                      VersionCase{"123.456.789", "1011121314", L"123.456.789 (10"},
                      VersionCase{"", "", L" ()"},
                      VersionCase{nullptr, "7", L" (7)"},
                      VersionCase{"1.0", "\xC3\xA9\xC3\xA9", L"1.0 (\u00E9\u00E9)"},  // UTF-8 counted in characters
                      VersionCase{"1.0.0.0.0.0", "\xC3\xA9\xC3\xA9\xC3\xA9", L"1.0.0.0.0.0 (\u00E9\u00E9"}));

TEST(CBundleVersionTest, BuildTextIsTheProjectVersionWithItsBuildNumber)
{
    const std::wstring text = getBundleVersion();
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), kBundleVersionChars);
    const std::string version = ProjectVersion();
    // The two extra characters are the blank and the opening bracket.
    EXPECT_EQ(text.substr(0, version.size() + 2), std::wstring(version.begin(), version.end()) + L" (");
    EXPECT_EQ(getBundleVersion(), getBundleVersion()) << "one process-wide buffer";
}

}  // namespace

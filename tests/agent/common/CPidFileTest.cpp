/*
 * Writes small files and checks which number CPidFile::Read takes from them. The result says
 * whether there was a line at all, while a line without a usable number still succeeds and gives
 * 0.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "AgentTempDir.h"
#include "CPidFile.h"

namespace {

// The pid is compared only when hasLine is true; otherwise the caller's variable must stay as it
// was.
struct PidCase {
    const char* name;
    std::string content;
    bool hasLine;
    int pid;
};

class CPidFileTest : public ::testing::TestWithParam<PidCase> {};

TEST_P(CPidFileTest, ReadsTheLeadingDigitsOfTheFirstLine)
{
    agenttest::TempDir dir;
    const std::string path = dir / "x.pid";
    agenttest::WriteFile(path, GetParam().content);
    // No case expects -7, so finding it afterwards shows that Read did not write to the variable.
    int pid = -7;
    EXPECT_EQ(CPidFile::Read(path, &pid), GetParam().hasLine);
    EXPECT_EQ(pid, GetParam().hasLine ? GetParam().pid : -7);
}

// 2147483647 is the largest int and is kept; one more gives 0 instead of wrapping. Gtest builds
// the test names from the case names, so these must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Lines, CPidFileTest,
    ::testing::Values(PidCase{"Plain", "4242\n", true, 4242}, PidCase{"NoLineFeed", "17", true, 17},
                      PidCase{"TrailingText", "123abc\n", true, 123}, PidCase{"SecondLineIgnored", "12\n34\n", true, 12},
                      PidCase{"NotANumber", "abc\n", true, 0}, PidCase{"EmptyLine", "\n", true, 0},
                      PidCase{"LeadingSpace", " 12\n", true, 0}, PidCase{"Negative", "-5\n", true, 0},
                      PidCase{"IntMax", "2147483647\n", true, INT_MAX},
                      PidCase{"JustAboveIntMax", "2147483648\n", true, 0},
                      PidCase{"Huge", "99999999999999999999999\n", true, 0},
                      // The line is read to 127 characters: the digit after them is not seen.
                      PidCase{"DigitsAtTheBound", std::string(126, '0') + "7", true, 7},
                      PidCase{"DigitBeyondTheBound", std::string(127, '0') + "5\n", true, 0},
                      PidCase{"EmptyFile", "", false, 0}),
    [](const ::testing::TestParamInfo<PidCase>& info) { return std::string(info.param.name); });

// A missing file gives the same answer as an empty one: false, with the variable untouched.
TEST(CPidFileMissing, AMissingFileIsNoLine)
{
    agenttest::TempDir dir;
    int pid = -7;
    EXPECT_FALSE(CPidFile::Read(dir / "absent.pid", &pid));
    EXPECT_EQ(pid, -7);
}

}  // namespace

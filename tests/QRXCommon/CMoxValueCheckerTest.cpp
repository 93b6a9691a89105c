/*
 * Runs the string, port and pointer checks first for their return values and then for the log
 * lines that failures leave. The second test logs to a file in a temporary directory, flushes it,
 * and compares the lines read back with the expected ones in call order.
 */
#include "CMoxValueChecker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CMoxLog.h"
#include "QRXCommon/LogTestSupport.h"

TEST(CMoxValueCheckerTest, Results)
{
    int value = 0;
    EXPECT_TRUE(CMoxValueChecker::StringA("a"));
    EXPECT_FALSE(CMoxValueChecker::StringA(""));
    EXPECT_FALSE(CMoxValueChecker::StringA(nullptr));
    EXPECT_TRUE(CMoxValueChecker::String(L"a"));
    EXPECT_FALSE(CMoxValueChecker::String(L""));
    EXPECT_FALSE(CMoxValueChecker::String(nullptr));
    // Zero counts as a valid port here, so this check can't be used to detect an unset one.
    EXPECT_TRUE(CMoxValueChecker::Port(0));
    EXPECT_TRUE(CMoxValueChecker::Port(80));
    EXPECT_TRUE(CMoxValueChecker::Port(65535));
    EXPECT_TRUE(CMoxValueChecker::Pointer(&value));
    EXPECT_FALSE(CMoxValueChecker::Pointer(nullptr));
}

TEST(CMoxValueCheckerTest, FailuresAreLoggedAsErrors)
{
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        std::string path = dir.file("log.txt");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_EOPR);
        CMoxValueChecker::StringA(nullptr);
        CMoxValueChecker::StringA("");
        CMoxValueChecker::String(nullptr);
        CMoxValueChecker::String(L"");
        CMoxValueChecker::Pointer(nullptr);
        // These two succeed and must log nothing: seven calls, five expected lines.
        CMoxValueChecker::StringA("fine");
        CMoxValueChecker::Port(0);
        // The file is read while the logger is still in use, so buffered lines have to be written
        // out first.
        g_pLog->flush();

        const std::vector<std::string> expected = {
            "error:invalid string(null)", "error:invalid string()", "error:invalid string(null)",
            "error:invalid string()", "error:invalid pointer"};
        std::vector<std::string> lines = logtest::ReadLines(path);
        // A fatal check, because the loop indexes expected by the line number.
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_NE(lines[i].find("|EOPR|"), std::string::npos) << lines[i];
            // Just the end of the line is compared, which leaves the text in front of the message
            // free to vary.
            EXPECT_EQ(lines[i].substr(lines[i].size() - expected[i].size()), expected[i]) << lines[i];
        }
    });
}

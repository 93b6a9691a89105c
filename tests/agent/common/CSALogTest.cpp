/*
 * Exercises the global logger g_saLog against a file in a temporary directory: line format, level
 * filter, message limits, threads and the rules for opening. The fixture opens the file at level 3
 * before each test and closes it afterwards, and Contents flushes before it reads the text back.
 * In the results checked here, 0 means the message was handled, even with no file open, and -1
 * means it was dropped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AgentTempDir.h"
#include "CSALog.h"

namespace {

using agenttest::ReadFile;
using agenttest::Wide;

class CSALogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        path_ = dir_ / "agent.log";
        // Needed first, because openFile keeps a file that is already open and would ignore the
        // new path.
        g_saLog->closeFile();
        g_saLog->setLevel(3);
        g_saLog->openFile(Wide(path_).c_str());
    }
    void TearDown() override {
        g_saLog->closeFile();
        g_saLog->setLevel(0);
    }
    std::string Contents() {
        g_saLog->flush();
        return ReadFile(path_);
    }
    agenttest::TempDir dir_;
    std::string path_;
};

TEST_F(CSALogTest, WritesTheExactLineAndFiltersByLevel)
{
    ASSERT_EQ(g_saLog, CSALog::Instance());
    // In the wide call "%s" takes a wide string, unlike standard wprintf, where it takes a narrow
    // one.
    EXPECT_EQ(g_saLog->logOut(3, "/src/agent/Part.cpp", "Run", 42, L"%s=%d \u00e9", L"wide", 7), 0);
    EXPECT_EQ(g_saLog->logOut(4, "/src/agent/Part.cpp", "Run", 43, L"dropped"), -1);
    EXPECT_EQ(g_saLog->logOutA(1, "plain.cpp", "Go", 9, "%s|%d", "narrow", 5), 0);
    EXPECT_EQ(g_saLog->logOutA(4, "plain.cpp", "Go", 9, "dropped"), -1);

    const std::regex want(
        "\\[\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\(-?\\d+\\)\\(Part\\.cpp::Run:42\\) wide=7 \xC3\xA9\n"
        "\\[[^\\]]{19}\\]\\(-?\\d+\\)\\(plain\\.cpp::Go:9\\) narrow\\|5\n");
    const std::string text = Contents();
    EXPECT_TRUE(std::regex_match(text, want)) << text;

    struct stat st{};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CSALogTest, MessageLengthsAndFormats)
{
    // These lengths sit on the limit: 1022 wide characters are written whole, while 1023 are
    // refused and leave no line. The narrow call instead cuts its 1500 characters to 1022 and
    // still returns 0.
    const std::wstring w1022(1022, L'a'), w1023(1023, L'b');
    const std::string n1500(1500, 'c');
    EXPECT_EQ(g_saLog->logOut(3, "f", "g", 1, L"%s", w1022.c_str()), 0);
    EXPECT_EQ(g_saLog->logOut(3, "f", "g", 1, L"%s", w1023.c_str()), -1);
    EXPECT_EQ(g_saLog->logOutA(3, "f", "g", 1, "%s", n1500.c_str()), 0);
    // "%S" is already the wide conversion and stays as it is.
    EXPECT_EQ(g_saLog->logOut(3, "f", "g", 1, L"[%S]", L"kept"), 0);

    std::istringstream lines(Contents());
    std::vector<std::string> messages;
    // The message starts behind the first ") ", which closes the source part of the line.
    for (std::string l; std::getline(lines, l);) messages.push_back(l.substr(l.find(") ") + 2));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], std::string(1022, 'a'));
    EXPECT_EQ(messages[1], std::string(1022, 'c'));
    EXPECT_EQ(messages[2], "[kept]");
}

TEST_F(CSALogTest, ThreadsNeverInterleaveOrLoseLines)
{
    constexpr int kThreads = 4, kLines = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // The thread number goes in twice, as the source line and in the message, so that a
            // line mixed from two threads shows up as a mismatch.
            for (int i = 0; i < kLines; ++i) g_saLog->logOut(3, "t.cpp", "w", t, L"thread %d line %d end", t, i);
        });
    for (auto& th : threads) th.join();

    std::istringstream lines(Contents());
    const std::regex shape("\\[[^\\]]{19}\\]\\(-?\\d+\\)\\(t\\.cpp::w:(\\d)\\) thread (\\d) line (\\d+) end");
    // Holds the next line number expected of each thread; a lost, repeated or swapped line breaks
    // the count at once.
    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, shape)) << l;
        const int t = std::stoi(m[2]);
        ASSERT_EQ(std::stoi(m[1]), t);
        ASSERT_EQ(std::stoi(m[3]), next[t]++) << "lines of one thread keep their order";
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(CSALogTest, OpenKeepsTheOpenFileAndReopenTruncates)
{
    ASSERT_EQ(g_saLog->logOutA(3, "f", "g", 1, "first"), 0);
    // A file is still open, so this call changes nothing: no second file appears and logging goes
    // on in the first.
    g_saLog->openFile(Wide(dir_ / "other.log").c_str());
    ASSERT_EQ(g_saLog->logOutA(3, "f", "g", 1, "second"), 0);
    EXPECT_NE(Contents().find("second"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "other.log"));

    g_saLog->closeFile();
    EXPECT_EQ(g_saLog->logOutA(3, "f", "g", 1, "while closed"), 0) << "handled, written nowhere";
    g_saLog->openFile(Wide(path_).c_str());
    ASSERT_EQ(g_saLog->logOutA(3, "f", "g", 1, "third"), 0);
    const std::string text = Contents();
    EXPECT_EQ(text.find("first"), std::string::npos) << "same name: truncated";
    EXPECT_NE(text.find("third"), std::string::npos);
}

TEST_F(CSALogTest, SymbolicLinkInTheFilesPlaceIsNotFollowed)
{
    g_saLog->closeFile();
    const std::string target = dir_ / "target.txt", link = dir_ / "link.log";
    agenttest::WriteFile(target, "precious\n");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    g_saLog->openFile(Wide(link).c_str());
    // Opening the link failed, so this behaves like logging with no file: handled, but written
    // nowhere.
    EXPECT_EQ(g_saLog->logOutA(3, "f", "g", 1, "intruder"), 0);
    g_saLog->flush();
    EXPECT_EQ(ReadFile(target), "precious\n");
}

}  // namespace

/*
 * Checks how the agent's log file is opened, named and cleaned up, working on a real directory
 * below a temporary data home. The tests set CAgentParam's loglevel and call openLogFile, or fill
 * the directory with aged files and call deleteOldLogFile, then compare the names left on disk.
 * The g_saLog logger and the loglevel are global to the process, so TearDown resets both.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "AgentTempDir.h"
#include "CAgentParam.h"
#include "CSALog.h"
#include "CSALogFiles.h"

namespace {

namespace fs = std::filesystem;

// The log directory follows XDG_DATA_HOME, looked up once per process.
class CSALogFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One home serves the whole suite: a fresh one per test would be ignored after the first
        // lookup.
        home_ = new agenttest::TempDir();
        setenv("XDG_DATA_HOME", home_->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override {
        logDir_ = home_->path() + "/Ondriva/log/";
        std::error_code ec;
        // Each test starts without the log directory, so opening the log has to create it.
        fs::remove_all(logDir_, ec);
    }
    void TearDown() override {
        closeLogFile();
        g_saLog->setLevel(0);
        CAgentParam::Instance()->loglevel = 0;
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        // This iterator throws if the directory is missing, so call Names only once it exists.
        for (const auto& e : fs::directory_iterator(logDir_)) names.insert(e.path().filename().string());
        return names;
    }
    static agenttest::TempDir* home_;
    std::string logDir_;
};

agenttest::TempDir* CSALogFilesTest::home_ = nullptr;

TEST_F(CSALogFilesTest, OpenWritesNoFileWhileLoglevelIsZero)
{
    CAgentParam::Instance()->loglevel = 0;
    openLogFile();
    EXPECT_TRUE(fs::is_directory(logDir_));
    EXPECT_TRUE(Names().empty());
    EXPECT_EQ(g_saLog->logOutA(1, "f", "g", 1, "off"), -1);
}

TEST_F(CSALogFilesTest, OpenNamesTheFileByTimeAndProcess)
{
    CAgentParam::Instance()->loglevel = 3;
    openLogFile();
    // Only the loglevel parameter was set, so this passes only if openLogFile hands that level on
    // to g_saLog.
    EXPECT_EQ(g_saLog->logOutA(3, "f", "g", 1, "on"), 0);
    EXPECT_EQ(g_saLog->logOutA(4, "f", "g", 1, "too fine"), -1);
    const auto names = Names();
    ASSERT_EQ(names.size(), 1u);
    const std::string name = *names.begin();
    EXPECT_TRUE(std::regex_match(name, std::regex("zorvTKR_\\d{8}_\\d{6}_" + std::to_string(getpid()) + "\\.log")))
        << name;
    // Instant flush: the line is there without an explicit flush.
    EXPECT_NE(agenttest::ReadFile(logDir_ + name).find(") on\n"), std::string::npos);
}

TEST_F(CSALogFilesTest, DeletesByWholeDaysAndKeepsXmlAndDmp)
{
    const time_t now = time(nullptr);
    struct File {
        const char* name;
        int ageHours;
    };
    // Ages of 71 and 72 hours lie on either side of three whole days: 71 / 24 is 2 and the file
    // stays, 72 / 24 is 3 and it goes.
    const File files[] = {{"a.log", 71},     {"b.log", 72},   {"c.log", 0},  {"keep.xml", 500},
                          {"keep.dmp", 500}, {"nodot", 500}, {".hidden", 72}};
    struct Case {
        int days;
        std::set<std::string> left;
    };
    // Zero days removes even the file of age 0, while a negative count removes nothing. A name
    // without a dot stays, but ".hidden" counts as deletable.
    const Case cases[] = {
        {3, {"a.log", "c.log", "keep.xml", "keep.dmp", "nodot", "sub.d"}},
        {0, {"keep.xml", "keep.dmp", "nodot", "sub.d"}},
        {-1, {"a.log", "b.log", "c.log", "keep.xml", "keep.dmp", "nodot", ".hidden", "sub.d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.days);
        // Named like a file with an extension and aged below, so only being a directory keeps it.
        fs::create_directories(logDir_ + "sub.d");
        for (const File& f : files) {
            const std::string path = logDir_ + f.name;
            agenttest::WriteFile(path, "x");
            // The second entry is the modification time, the one that is aged; the access time
            // stays at now.
            const timespec times[2] = {{now, 0}, {now - f.ageHours * 3600L, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
        const timespec old[2] = {{now, 0}, {now - 500 * 3600L, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (logDir_ + "sub.d").c_str(), old, 0), 0);
        deleteOldLogFile(c.days);
        EXPECT_EQ(Names(), c.left);
        std::error_code ec;
        // Clears what this case kept, so the next one starts from the full set again.
        fs::remove_all(logDir_, ec);
    }
}

}  // namespace

/*
 * Checks how the agent decides from a pid file whether it or its streamer is already running, and
 * which program paths it reports. The suite starts one copy of the test program, standing for
 * another agent, and one streamer, and keeps both alive across the cases. Each case writes the
 * same text to both pid files, so the two checks differ only in which program they accept. The
 * path test compares against the test program itself and changes the shared settings for a moment.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "AgentTempDir.h"
#include "CAgentSettings.h"
#include "CAgentUtility.h"
#include "ProcessTestSupport.h"

namespace {

using processtest::ChildGuard;

// Turns the wide text into UTF-8 so that it can be compared with std::string paths.
std::string Narrow(const CStdStrW& wide)
{
    CStdStrA narrow;
    ToUTF8(wide.c_str(), &narrow);
    return narrow.c_str();
}

// Who the pid file names.
enum class Names { AgentCopy, Streamer, Dead, Own, Text, Missing, Empty };

struct RunningCase {
    const char* name;
    Names names;
    bool tkr;   // IsTKRRunning
    bool rtmp;  // IsRTMPRunning
};

class PidFileRunningTest : public ::testing::TestWithParam<RunningCase> {
protected:
    static void SetUpTestSuite()
    {
        CStdStrW dir;
        // Has to run before any case, since WriteFiles puts its files into this directory and does
        // not create it.
        CAgentUtility::GetMyDirectory(dir);  // creates it
        ASSERT_EQ(Narrow(dir), processtest::DataDir());
        ASSERT_EQ(processtest::SpawnSelf("sleep", &agentCopy_), 0);
        ASSERT_EQ(processtest::SpawnStreamer(&streamer_), 0);
    }
    static void TearDownTestSuite()
    {
        // The children were started once for the suite, so they are ended here and not after each
        // case.
        processtest::KillAndWait(agentCopy_);
        processtest::KillAndWait(streamer_);
    }
    // Writes both pid files as the case says; answers the pid written.
    static int WriteFiles(Names names)
    {
        const std::string tkr = processtest::DataDir() + "/tkr.pid";
        const std::string rtmp = processtest::DataDir() + "/rtmp.pid";
        // Both files go first, so that the Missing case finds none left over from the case before.
        remove(tkr.c_str());
        remove(rtmp.c_str());
        int pid = 0;
        std::string text;
        switch (names) {
        case Names::AgentCopy: pid = agentCopy_; break;
        case Names::Streamer: pid = streamer_; break;
        case Names::Dead: pid = processtest::DeadPid(); break;
        case Names::Own: pid = getpid(); break;
        case Names::Text: text = "ZorvRtmp\n"; break;
        // -7 is the value the test puts into its pid variables beforehand, so expecting it means
        // the caller's variable was left alone.
        case Names::Missing: return -7;
        case Names::Empty: break;
        }
        // Only a case with a real pid replaces the text. Text keeps its word and Empty writes a
        // file of no bytes.
        if (pid != 0) text = std::to_string(pid) + "\n";
        agenttest::WriteFile(tkr, text);
        agenttest::WriteFile(rtmp, text);
        // For Text the answer is 0, because a first line without digits still reaches the caller,
        // read as the number 0. An empty file has no first line, so the caller's -7 must remain.
        return names == Names::Empty ? -7 : pid;
    }

    static pid_t agentCopy_;
    static pid_t streamer_;
};

pid_t PidFileRunningTest::agentCopy_ = 0;
pid_t PidFileRunningTest::streamer_ = 0;

// The streamer's pid in the agent's file must not count as an agent, nor the other way round: a
// live pid is not enough, its program must match. The test's own pid runs the right program and
// still gives false.
TEST_P(PidFileRunningTest, NamesARunningCopyOfItsOwnProgramOnly)
{
    const RunningCase& c = GetParam();
    const int written = WriteFiles(c.names);
    int tkrPid = -7;
    int rtmpPid = -7;
    EXPECT_EQ(CAgentUtility::IsTKRRunning(&tkrPid), c.tkr);
    EXPECT_EQ(CAgentUtility::IsRTMPRunning(&rtmpPid), c.rtmp);
    // The number read reaches the caller whenever there was a first line.
    EXPECT_EQ(tkrPid, written);
    EXPECT_EQ(rtmpPid, written);
    // The pid is optional; with null the answer must be the same.
    EXPECT_EQ(CAgentUtility::IsTKRRunning(nullptr), c.tkr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PidFileRunningTest,
    ::testing::Values(RunningCase{"AgentCopy", Names::AgentCopy, true, false},
                      RunningCase{"Streamer", Names::Streamer, false, true},
                      RunningCase{"DeadPid", Names::Dead, false, false},
                      // A stale agent file naming a pid that is now ours.
                      RunningCase{"OwnPid", Names::Own, false, false},
                      RunningCase{"NotANumber", Names::Text, false, false},
                      RunningCase{"MissingFile", Names::Missing, false, false},
                      RunningCase{"EmptyFile", Names::Empty, false, false}),
    [](const ::testing::TestParamInfo<RunningCase>& info) { return std::string(info.param.name); });

TEST(CAgentUtilityTest, ProgramPaths)
{
    // Starts with other text to show that the call replaces what the string held.
    CStdStrW out = L"unchanged";
    CAgentUtility::GetMyFileName(out);
    const std::string self = processtest::SelfExe();
    EXPECT_EQ(Narrow(out), self.substr(self.rfind('/') + 1));

    CAgentUtility::GetStreamerPath(out);
    EXPECT_EQ(Narrow(out), processtest::StreamerConfigured());

    // This is the object the utility reads, taken by reference, so the helper path is put back at
    // the end for tests that run later in the process.
    CAgentSettings& settings = CAgentSettings::Settings();
    const std::string before = settings.httpHelperPath;
    out = L"unchanged";
    CAgentUtility::GetAgentPath(out);
    EXPECT_EQ(Narrow(out), before);
    settings.httpHelperPath = "/opt/helper/bin/http-helper";
    CAgentUtility::GetAgentPath(out);
    EXPECT_EQ(Narrow(out), "/opt/helper/bin/http-helper");
    settings.httpHelperPath = before;

    EXPECT_EQ(CAgentUtility::CmpVerInfo(L"1.2.3", L"1.10", L"."), 0);
}

}  // namespace

/*
 * Checks where the agent keeps its data and looks for its streamer, using real directories and a
 * changed environment. Each case builds a CAgentDirectories from a settings object while EnvScope
 * holds XDG_DATA_HOME or HOME at a chosen value. The answers are compared as text and then checked
 * against the disk, because a path is returned even when its directory could not be made. Scopes
 * restore the environment as they end, so one case does not leak into the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "AgentTempDir.h"
#include "CAgentDirectories.h"
#include "CAgentSettings.h"
#include "CSystemLogBridge.h"

namespace {

namespace fs = std::filesystem;
using agenttest::Wide;

// Sets an environment variable for one scope (unset when value is null).
class EnvScope {
public:
    // had_ tells a variable that was unset from one set to empty text, so that the destructor can
    // restore either state. The old value is copied before setenv runs, since getenv's pointer may
    // not survive the change.
    EnvScope(const char* name, const char* value) : name_(name) {
        const char* old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~EnvScope() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    // Kept as a pointer, not copied, so the name must outlive the scope; the callers here pass
    // literals.
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST(CAgentDirectoriesTest, DataDirectoryFollowsXdgDataHomeOrHome)
{
    agenttest::TempDir tmp;
    struct Case {
        const char* name;
        std::string xdg;  // empty: unset
        std::string home;
        std::string want;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME set", tmp / "data", tmp / "home1", tmp / "data/Ondriva"},
        {"XDG_DATA_HOME unset", "", tmp / "home2", tmp / "home2/.local/share/Ondriva"},
        {"XDG_DATA_HOME relative is ignored", "relative", tmp / "home3", tmp / "home3/.local/share/Ondriva"},
    };
    CAgentSettings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvScope xdg("XDG_DATA_HOME", c.xdg.empty() ? nullptr : c.xdg.c_str());
        EnvScope home("HOME", c.home.c_str());
        CAgentDirectories dirs(settings);
        const wchar_t* got = dirs.applicationSupportDirectory();
        // Wrapped in std::wstring to compare the text; EXPECT_EQ on two bare wide pointers would
        // compare addresses.
        EXPECT_EQ(std::wstring(got), Wide(c.want));
        EXPECT_TRUE(fs::is_directory(c.want));
        EXPECT_TRUE(CAgentDirectories::fileExistsAtPath(got));
        // Cached: the same text even after the directory is gone.
        fs::remove_all(c.want);
        EXPECT_EQ(dirs.applicationSupportDirectory(), got);
        EXPECT_FALSE(CAgentDirectories::fileExistsAtPath(got));
    }
}

TEST(CAgentDirectoriesTest, DirectoryThatCannotBeCreatedIsLoggedAndStillReturned)
{
    agenttest::TempDir tmp;
    // A plain file stands where the parent directory should be, so creating Ondriva below it fails
    // whatever rights the test runs with.
    agenttest::WriteFile(tmp / "file", "not a directory");
    EnvScope xdg("XDG_DATA_HOME", (tmp / "file").c_str());
    CAgentSettings settings;
    CAgentDirectories dirs(settings);

    // The mirror copies log lines to stderr, where the capture can see them. It is switched off
    // again afterwards so that later tests do not print their log.
    CSystemLogBridge::setMirrorToStderr(true);
    testing::internal::CaptureStderr();
    const std::wstring got = dirs.applicationSupportDirectory();
    const std::string err = testing::internal::GetCapturedStderr();
    CSystemLogBridge::setMirrorToStderr(false);

    EXPECT_EQ(got, Wide(tmp / "file/Ondriva"));
    EXPECT_FALSE(CAgentDirectories::fileExistsAtPath(got.c_str()));
    EXPECT_NE(err.find("Unable to find or create application support directory"), std::string::npos) << err;
    EXPECT_NE(err.find("not found: " + (tmp / "file/Ondriva")), std::string::npos) << err;
}

TEST(CAgentDirectoriesTest, StreamerPathIsTheResourceDirectoryPlusTheSuffixAsItStands)
{
    CAgentSettings settings;
    CAgentDirectories beside(settings);
    // The link names the running test program. With no resourceDir configured, its directory is
    // the expected resource directory.
    const fs::path program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(std::wstring(beside.resourceDirectory()), program.parent_path().wstring());
    // The "/../" has to stay in the text: a program in /b/t gives
    // /b/t/../libexec/ondriva/ZorvRtmp, not /b/libexec/ondriva/ZorvRtmp.
    EXPECT_EQ(std::wstring(beside.streamerPath()), program.parent_path().wstring() + L"/../libexec/ondriva/ZorvRtmp");

    settings.resourceDir = "/opt/ondriva/share";
    // A second object is built after the setting changes, so the test does not rely on the first
    // one noticing it.
    CAgentDirectories configured(settings);
    EXPECT_EQ(std::wstring(configured.resourceDirectory()), L"/opt/ondriva/share");
    EXPECT_EQ(std::wstring(configured.streamerPath()), L"/opt/ondriva/share/../libexec/ondriva/ZorvRtmp");
    EXPECT_FALSE(CAgentDirectories::fileExistsAtPath(configured.streamerPath()));
    EXPECT_FALSE(CAgentDirectories::fileExistsAtPath(nullptr));
}

}  // namespace

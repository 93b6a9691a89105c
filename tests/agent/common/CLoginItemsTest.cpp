// The agent's start at login in a temporary XDG_CONFIG_HOME: the entries
// already there, which of them enableLoginForBundle removes, the entry it
// writes, and isStartUpItem's substring test of the entries' programs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "CAutostartEntry.h"
#include "CLoginItems.h"
#include "AgentTempDir.h"

namespace {

namespace fs = std::filesystem;
using agenttest::ReadFile;
using agenttest::WriteFile;

// One file put into the autostart directory before the call under test: its name there and its raw
// content.
struct Existing {
    std::string file, text;
};

// One run of the test: what lies in the directory beforehand, the program registered, and what
// must hold afterwards. Paths are given without the temporary root, which the loop puts in front.
struct LoginCase {
    const char* label;
    std::vector<Existing> existing;   // "@" in a text stands for the case's root
    std::string program;              // ours, below the root
    std::vector<std::string> kept;    // the files left besides ours
    std::vector<std::string> startUp; // paths isStartUpItem finds afterwards, below the root
    std::vector<std::string> notStartUp;
};

// The search resumes behind the inserted root, so an "@" inside the root itself is not replaced
// again. With root "/tmp/r", "Exec=@/old" becomes "Exec=/tmp/r/old".
std::string Rooted(std::string text, const std::string& root)
{
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.size()))
        text.replace(at, 1, root);
    return text;
}

TEST(CLoginItemsTest, EnableRemovesEveryOndrivaEntryKeepsOthersAndWritesOurs)
{
    // In the first case b.desktop goes although it has no Type line, while "Ondriva Beta" stays
    // because the whole name must match, and notes.txt stays despite its matching name. "/bin/ond"
    // counts as a start-up item because it is part of "/bin/ondriva"; "/bin/ondrivaX" is longer
    // than the entry's program and does not.
    const LoginCase cases[] = {
        {"two Ondriva entries and one other",
         {{"a.desktop", "[Desktop Entry]\nType=Application\nName=Ondriva\nExec=@/old/ondriva\n"},
          {"b.desktop", "[Desktop Entry]\nName=Ondriva\nExec=\"@/older place/ondriva\" --hidden\n"},
          {"editor.desktop", "[Desktop Entry]\nType=Application\nName=Editor\nExec=@/bin/editor-program %F\n"},
          {"beta.desktop", "[Desktop Entry]\nName=Ondriva Beta\nExec=@/bin/beta\n"},
          {"notes.txt", "[Desktop Entry]\nName=Ondriva\n"}},
         "/bin/ondriva",
         {"editor.desktop", "beta.desktop", "notes.txt"},
         {"/bin/ondriva", "/bin/ond", "/bin/editor", "/bin/editor-program"},
         {"/bin/ondrivaX", "/old/ondriva", "/bin/nothing"}},
        {"a path with a space and quotes, ours already there",
         {{"ondriva.desktop", "[Desktop Entry]\nName=Ondriva\nExec=@/stale\n"}},
         "/my \"apps\"/on driva$1%\\x",
         {},
         {"/my \"apps\"/on driva", "/my \"apps\"/on driva$1%\\x"},
         {"/stale"}},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.label);
        agenttest::TempDir tmp;
        const std::string root = tmp.path();
        setenv("XDG_CONFIG_HOME", (tmp / "config").c_str(), 1);
        const std::string dir = root + "/config/autostart";
        // This has to hold before enableLoginForBundle runs, since that call deletes entries: a
        // directory other than the temporary one would lose real files.
        ASSERT_EQ(CLoginItems::AutostartDirectory(), dir);
        fs::create_directories(dir);
        for (const Existing& e : c.existing) WriteFile(dir + "/" + e.file, Rooted(e.text, root));
        // Every program named exists: only entries that resolve to a file count.
        for (const std::string& p : {std::string("/old/ondriva"), std::string("/older place/ondriva"),
                                     std::string("/bin/editor-program"), std::string("/bin/beta"), c.program}) {
            // As /old/ondriva exists on disk, its later absence from the start-up items shows that
            // its entry went, not merely that the program is missing.
            fs::create_directories(fs::path(root + p).parent_path());
            WriteFile(root + p, "");
        }

        CLoginItems::enableLoginForBundle(root + c.program);

        std::set<std::string> left;
        for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
        // Comparing whole sets catches both an entry wrongly removed and one wrongly left behind.
        std::set<std::string> expected(c.kept.begin(), c.kept.end());
        expected.insert(CLoginItems::kFileName);
        EXPECT_EQ(left, expected);
        CAutostartEntry ours;
        const std::string text = ReadFile(dir + "/" + CLoginItems::kFileName);
        ASSERT_EQ(CAutostartEntry::Parse(text.data(), text.size(), &ours), 0u);
        EXPECT_EQ(ours.name, "Ondriva");
        EXPECT_EQ(ours.type, "Application");
        // Reading the entry back through the parser checks the quoting: the space, quotes, dollar,
        // percent and backslash of the second case must return unchanged.
        EXPECT_EQ(ours.program, root + c.program) << text;
        for (const std::string& p : c.startUp) EXPECT_TRUE(CLoginItems::isStartUpItem(root + p)) << p;
        for (const std::string& p : c.notStartUp) EXPECT_FALSE(CLoginItems::isStartUpItem(root + p)) << p;
    }
    // Later tests must not resolve their configuration directory to the last case's temporary one.
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

// The autostart entry reader and writer: Exec's quoting and escaping both
// ways, the group and first-key rules, and the bounds of what it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CAutostartEntry.h"

namespace {

// Passes the length along with the data, so a NUL byte inside the text does not end it early.
MoxResult Parse(const std::string& text, CAutostartEntry* entry)
{
    return CAutostartEntry::Parse(text.data(), text.size(), entry);
}

// Program paths, and the parameter texts an agent was started with, go into
// the entry as they were, whatever they hold.
TEST(CAutostartEntryTest, ProgramPathsAndArgumentsRoundTripThroughTheWrittenText)
{
    struct RoundTrip {
        std::string program;
        std::vector<std::string> arguments;
    };
    std::vector<RoundTrip> cases;
    // The last path is built with its length of 9; without it the string would end at the NUL and
    // hold only "/nul".
    for (const std::string& program : {std::string("/plain/ondriva"), std::string("/with space/on driva"),
                                       std::string("/q\"uote"), std::string("/back\\slash\\s"),
                                       std::string("/per%cent%%"), std::string("/dollar$HOME`tick`"),
                                       std::string("/new\nline\ttab"), std::string("/semi;colon'&(x)"),
                                       std::string("/nul\0byte", 9)})
        cases.push_back({program, {}});
    const std::string agent = "/opt/on driva/ondriva";
    cases.push_back({agent, {"a_port=7300&loglevel=3"}});
    cases.push_back({agent, {"a_port=7300&loglevel=3", "disableUpdate"}});
    // Mixes characters special to a shell, to the entry's own escapes and to its percent codes.
    // The empty argument must come back as an element of its own, and "%U" as plain text.
    cases.push_back({agent, {"with space", "q\"uote", "single'quote", "100%", "%U", "%%", "$HOME", "`id`", "a&b;c|d",
                             "back\\slash", "", "new\nline\ttab", "<>~*?#()"}});
    for (const RoundTrip& c : cases) {
        CAutostartEntry written;
        written.type = "Application";
        written.name = "Ondriva";
        written.program = c.program;
        written.arguments = c.arguments;
        const std::string text = written.Text();
        // A fresh object for reading, so nothing can match merely because it was left over from
        // writing.
        CAutostartEntry read;
        ASSERT_EQ(Parse(text, &read), 0u) << text;
        EXPECT_EQ(read.program, c.program) << text;
        EXPECT_EQ(read.arguments, c.arguments) << text;
        EXPECT_EQ(read.name, "Ondriva");
        EXPECT_EQ(read.type, "Application");
        // One line per key: nothing of the path breaks the file's lines.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    }
}

// One text to read and what should come of it. For a refused text only the result is compared, so
// its name and program are left empty.
struct ReadCase {
    const char* label;
    std::string text;
    MoxResult result;
    std::string name, program;
    std::vector<std::string> arguments = {};
};

// Covers texts this program would not write itself, such as entries with other groups, repeated
// keys, localized names and CRLF line ends. A broken Exec refuses the whole entry, even when the
// Name before it was good.
TEST(CAutostartEntryTest, ReadsTheMainGroupFirstKeysAndRefusesWhatIsBroken)
{
    // Exec is decoded twice, first the string escapes and then the quoting. In the case named for
    // this the file holds "/a\\\\b\sc" in quotes; the first pass makes it "/a\\b c" and the second
    // /a\b c. Swapping the passes would give other text. In the too-long case the filler is a
    // comment of kMaxBytes characters behind 24 others, so only the length is wrong.
    const ReadCase cases[] = {
        {"arguments after the program", "[Desktop Entry]\nName=A\nExec=\"/a b/c\" --x \"y z\"\n", 0, "A", "/a b/c",
         {"--x", "y z"}},
        {"unquoted program", "[Desktop Entry]\nExec=  /usr/bin/x %U\n", 0, "", "/usr/bin/x", {"%U"}},
        {"empty and escaped arguments", "[Desktop Entry]\nExec=/x \"\" \"\\\\$a\\\\\"b\" 5%%\n", 0, "", "/x",
         {"", "$a\"b", "5%"}},
        {"unclosed quote in a later argument refused", "[Desktop Entry]\nExec=/x \"a b\n", mox::kErrBadLength, "",
         ""},
        {"string escapes before quoting", "[Desktop Entry]\nExec=\"/a\\\\\\\\b\\sc\"\n", 0, "", "/a\\b c"},
        {"other groups and comments ignored",
         "# Name=No\n[Desktop Action x]\nName=No\nExec=/no\n[Desktop Entry]\nName=Yes\nExec=/yes\n", 0, "Yes", "/yes"},
        {"first key wins, localized names aside", "[Desktop Entry]\nName[de]=De\nName=One\nName=Two\r\n", 0, "One", ""},
        {"keys before any group ignored", "Name=Loose\nExec=/loose\n", 0, "", ""},
        {"unclosed quote refused", "[Desktop Entry]\nName=A\nExec=\"/a b\n", mox::kErrBadLength, "", ""},
        {"too long refused", "[Desktop Entry]\nName=A\n#" + std::string(CAutostartEntry::kMaxBytes, 'x'),
         mox::kErrBadLength, "", ""},
        {"empty", "", 0, "", ""},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.label);
        CAutostartEntry entry;
        // Stops the whole test at the first wrong result; the trace above names the case.
        ASSERT_EQ(Parse(c.text, &entry), c.result);
        // After a refusal the entry's fields are not looked at, so callers should not count on
        // what they hold.
        if (c.result != 0) continue;
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.program, c.program);
        EXPECT_EQ(entry.arguments, c.arguments);
    }
}

}  // namespace

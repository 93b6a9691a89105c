/*
 * Drives the process-wide log behind g_pLog through real files in a temporary directory and checks
 * what ends up on disk. A typical body opens the log with OpenLog, writes through logOut, logOutA
 * or the macros, flushes, and turns the file back into Line records with ParseFile. The log takes
 * one file for its lifetime and finalize is permanent, so each body that opens it runs in its own
 * RunIsolated call and counts on an unopened log. Tests that depend on time set gFakeNow and
 * install FakeClock before opening. Lines below error level are buffered, so a flush has to come
 * before the file is read.
 */
#include "CMoxLog.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "QRXCommon/LogTestSupport.h"

using logtest::FileExists;
using logtest::ReadFile;
using logtest::ReadLines;
using logtest::RunIsolated;
using logtest::TempDir;
using logtest::Widen;

namespace {

// One log line split into its fields. The zero defaults matter when parsing fails, because
// ParseFile still stores the record.
struct Line {
    std::string stamp, mark, file, func, msg;
    long long tid = 0;
    int line = 0;
};

// The seven groups are, in order, stamp, mark, thread id, file, function, line and message, and
// ParseLine relies on that numbering. File and function may be empty but hold no colon, since "::"
// and ":" separate them. The thread id may be negative, see ThreadIdField.
const std::regex kLinePattern(
    R"(^\[(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2})\] \|(EOPR|WARN|INFO|DBGX)\| \((-?\d+)\)\(([^:]*)::([^:]*):(-?\d+)\) (.*)$)");

// Parses one line of the log file; false when it does not have the line format.
bool ParseLine(const std::string& text, Line* out)
{
    std::smatch m;
    // regex_match needs the whole text to fit, so stray bytes before the bracket count as a
    // failure. On failure *out is left untouched.
    if (!std::regex_match(text, m, kLinePattern))
        return false;
    out->stamp = m[1];
    out->mark = m[2];
    out->tid = std::stoll(m[3]);
    out->file = m[4];
    out->func = m[5];
    out->line = std::stoi(m[6]);
    out->msg = m[7];
    return true;
}

std::vector<Line> ParseFile(const std::string& path)
{
    std::vector<Line> lines;
    for (const std::string& text : ReadLines(path)) {
        Line l;
        // A malformed line is a non-fatal failure and is still pushed as an empty record, so the
        // size of the result equals the number of lines in the file. The text is cut to 200
        // characters to keep the failure output short.
        EXPECT_TRUE(ParseLine(text, &l)) << "not a log line: " << text.substr(0, 200);
        lines.push_back(l);
    }
    return lines;
}

// Computes the id the log is expected to print: the low 32 bits of pthread_self() read as a signed
// int. A handle ending in 0xf0000000 therefore shows as -268435456. It must be called on the
// thread that writes the line.
int ThreadIdField()
{
    return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_self())));
}

// Formats t in local time, as the log does. tm_year counts from 1900 and tm_mon from zero, so 123
// and 10 become 2023/11.
std::string StampOf(time_t t)
{
    tm local{};
    localtime_r(&t, &local);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

// FakeClock is a plain function and can't capture anything, so tests hand it the time through this
// global.
std::atomic<time_t> gFakeNow{0};
time_t FakeClock()
{
    return gFakeNow.load();
}

// Opens the log on a fresh file in dir with every level enabled.
std::string OpenLog(const TempDir& dir, const char* name = "log.txt")
{
    std::string path = dir.file(name);
    g_pLog->openFile(Widen(path).c_str());
    // The level starts at MOX_LOG_NONE, where even an error line is refused with -1, so opening
    // the file alone would not be enough.
    g_pLog->setLevel(MOX_LOG_DBGX);
    return path;
}

}  // namespace

// Runs outside RunIsolated because it only inspects the initial state and leaves the log unopened.
// Error is the most important level, so its refusal shows that nothing is enabled.
TEST(CMoxLogTest, LibraryLoadSetsGlobalLogWithNothingEnabled)
{
    ASSERT_NE(g_pLog, nullptr);
    EXPECT_EQ(g_pLog, CMoxLog::Instance());
    EXPECT_EQ(g_pLog->getLevel(), MOX_LOG_NONE);
    EXPECT_EQ(g_pLog->logOutA(MOX_LOG_EOPR, "f", "g", 1, "dropped"), -1);
}

TEST(CMoxLogTest, LineHasTheDocumentedFormat)
{
    RunIsolated([] {
        TempDir dir;
        const time_t t0 = 1700000000;
        gFakeNow = t0;
        g_pLog->setClockForTest(&FakeClock);
        std::string path = OpenLog(dir);

        // In the wide format %s takes a wide string, unlike standard wprintf, where that needs
        // %ls.
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_INFO, "/a/b/Foo", "Func", 42, L"host=%s port=%d", L"peer", 80), 0);
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_WARN, "Bar", "G", 7, "n=%d %s", 5, "narrow"), 0);
        // The macro call has to stay on the very next line, otherwise macroLine no longer matches
        // the line number it records.
        const int macroLine = __LINE__ + 1;
        MOX_LOGA(MOX_LOG_DBGX, "via macro %d", 9);
        g_pLog->flush();

        std::vector<Line> lines = ParseFile(path);
        // A fatal assertion leaves the lambda here, so the indexing below never runs past the end
        // of a short result.
        ASSERT_EQ(lines.size(), 3u);
        for (const Line& l : lines) {
            EXPECT_EQ(l.stamp, StampOf(t0));
            EXPECT_EQ(l.tid, ThreadIdField());
        }
        EXPECT_EQ(lines[0].mark, "INFO");
        EXPECT_EQ(lines[0].file, "Foo");
        EXPECT_EQ(lines[0].func, "Func");
        EXPECT_EQ(lines[0].line, 42);
        EXPECT_EQ(lines[0].msg, "host=peer port=80");
        EXPECT_EQ(lines[1].mark, "WARN");
        EXPECT_EQ(lines[1].file, "Bar");
        EXPECT_EQ(lines[1].msg, "n=5 narrow");
        EXPECT_EQ(lines[2].mark, "DBGX");
        EXPECT_EQ(lines[2].file, "CMoxLogTest.cpp");
        EXPECT_EQ(lines[2].line, macroLine);
        EXPECT_EQ(lines[2].msg, "via macro 9");
        // The whole file is exactly the lines, each ended by a line feed.
        std::string raw = ReadFile(path);
        // back() on an empty string is undefined, hence the fatal check first.
        ASSERT_FALSE(raw.empty());
        EXPECT_EQ(raw.back(), '\n');
    });
}

TEST(CMoxLogTest, LevelFiltering)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = OpenLog(dir);
        // Indexed by level, with an empty entry at 0 so that level 1 lands on "EOPR".
        const char* marks[] = {"", "EOPR", "WARN", "INFO", "DBGX"};
        std::map<std::string, std::string> expected;  // message -> mark
        for (int cfg = 0; cfg <= 4; ++cfg) {
            g_pLog->setLevel(cfg);
            for (int lvl = 1; lvl <= 4; ++lvl) {
                // A level passes when it is not above the configured one. With cfg=2, levels 1 and
                // 2 are written and 3 and 4 return -1. Over the five settings that gives 10
                // enabled pairs, each logged narrow and wide, so 20 messages.
                const bool enabled = lvl <= cfg;
                std::string msg = "cfg=" + std::to_string(cfg) + " lvl=" + std::to_string(lvl);
                EXPECT_EQ(g_pLog->isEnabled(lvl), enabled) << msg;
                EXPECT_EQ(g_pLog->logOutA(lvl, "f", "g", 1, "%s narrow", msg.c_str()), enabled ? 0 : -1) << msg;
                EXPECT_EQ(g_pLog->logOut(lvl, "f", "g", 1, L"%s wide", Widen(msg).c_str()), enabled ? 0 : -1)
                    << msg;
                if (enabled) {
                    expected[msg + " narrow"] = marks[lvl];
                    expected[msg + " wide"] = marks[lvl];
                }
            }
        }
        g_pLog->flush();
        std::map<std::string, std::string> written;
        for (const Line& l : ParseFile(path))
            written[l.msg] = l.mark;
        // Comparing whole maps catches a missing message, an unexpected one and a wrong mark in a
        // single check.
        EXPECT_EQ(written, expected);
    });
}

TEST(CMoxLogTest, WideMessageOf1023CharactersOrMoreIsDroppedWhole)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = OpenLog(dir);
        // 1022 characters is the longest wide message accepted. One more makes logOut return -1
        // and write nothing, not even a shortened line, as the single parsed line shows.
        const std::wstring fits(1022, L'x');
        const std::wstring tooLong(1023, L'y');
        const std::wstring muchTooLong(5000, L'z');
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_INFO, "f", "g", 1, L"%s", fits.c_str()), 0);
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_INFO, "f", "g", 1, L"%s", tooLong.c_str()), -1);
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_INFO, "f", "g", 1, L"%s", muchTooLong.c_str()), -1);
        g_pLog->flush();
        std::vector<Line> lines = ParseFile(path);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].msg, std::string(1022, 'x'));
    });
}

TEST(CMoxLogTest, NarrowMessageIsCutAt8190Bytes)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = OpenLog(dir);
        // Narrow messages behave differently from wide ones: 8190 bytes fit exactly, and a longer
        // text is cut to that length while logOutA still returns 0.
        const std::string exact(8190, 'a');
        const std::string longer(9000, 'b');
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_INFO, "f", "g", 1, "%s", exact.c_str()), 0);
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_INFO, "f", "g", 1, "%s", longer.c_str()), 0);
        g_pLog->flush();
        std::vector<Line> lines = ParseFile(path);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].msg, exact);
        EXPECT_EQ(lines[1].msg, std::string(8190, 'b'));
    });
}

TEST(CMoxLogTest, WideTextIsWrittenAsUtf8)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = OpenLog(dir);
        // Non-ASCII text arrives both through the format and through the argument. The expected
        // bytes are C3 A9 for U+00E9, EA B0 80 for U+AC00 and F0 9F 98 80 for U+1F600, covering
        // the two-, three- and four-byte forms of UTF-8.
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_INFO, "f", "g", 1, L"caf\u00e9 %s", L"\uac00\U0001F600"), 0);
        g_pLog->flush();
        std::vector<Line> lines = ParseFile(path);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].msg, "caf\xc3\xa9 \xea\xb0\x80\xf0\x9f\x98\x80");
    });
}

TEST(CMoxLogTest, SourceFileNameIsThePartAfterTheLastSlash)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = OpenLog(dir);
        // A path without a slash is kept whole, and one that ends in a slash leaves an empty name,
        // which the line pattern accepts. The full path is logged as the message so that each line
        // can be matched to its case.
        const struct {
            const char* path;
            const char* name;
        } cases[] = {{"/a/b/Foo", "Foo"}, {"Foo", "Foo"}, {"rel/dir/Bar.cpp", "Bar.cpp"}, {"dir/", ""}};
        for (const auto& c : cases)
            EXPECT_EQ(g_pLog->logOutA(MOX_LOG_INFO, c.path, "fn", 3, "%s", c.path), 0);
        g_pLog->flush();
        std::vector<Line> lines = ParseFile(path);
        ASSERT_EQ(lines.size(), std::size(cases));
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].msg, cases[i].path);
            EXPECT_EQ(lines[i].file, cases[i].name) << cases[i].path;
        }
    });
}

TEST(CMoxLogTest, SecondOpenKeepsTheFirstFile)
{
    RunIsolated([] {
        TempDir dir;
        std::string first = OpenLog(dir, "first.txt");
        std::string second = dir.file("second.txt");
        // The second call is ignored completely: the new file isn't even created, and later lines
        // keep going to the first.
        g_pLog->openFile(Widen(second).c_str());
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_INFO, "f", "g", 1, "kept"), 0);
        g_pLog->flush();
        EXPECT_FALSE(FileExists(second));
        std::vector<Line> lines = ParseFile(first);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].msg, "kept");
    });
}

TEST(CMoxLogTest, FileIsCreatedWithMode0600AndTruncated)
{
    RunIsolated([] {
        // The umask removes bits from the mode a file is created with. Under a umask of 077 a file
        // requested as 0666 would also come out as 0600, so it is cleared to see the mode the log
        // really asks for.
        umask(0);
        TempDir dir;
        std::string fresh = dir.file("fresh.txt");
        g_pLog->openFile(Widen(fresh).c_str());
        struct stat st {};
        ASSERT_EQ(stat(fresh.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    });
    // Needs a fresh log, since the one above has already taken its file.
    RunIsolated([] {
        TempDir dir;
        std::string path = dir.file("log.txt");
        {
            FILE* f = fopen(path.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs("old content\n", f);
            fclose(f);
        }
        g_pLog->openFile(Widen(path).c_str());
        g_pLog->flush();
        // An empty result shows that the old content is gone and also that opening writes no
        // header of its own.
        EXPECT_EQ(ReadFile(path), "");
    });
}

TEST(CMoxLogTest, OpenDoesNotFollowASymbolicLink)
{
    RunIsolated([] {
        TempDir dir;
        std::string target = dir.file("target.txt");
        std::string link = dir.file("log.txt");
        {
            FILE* f = fopen(target.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fputs("keep\n", f);
            fclose(f);
        }
        // The link points at an existing file with known content, so both truncating it and
        // appending to it would show up below.
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        g_pLog->openFile(Widen(link).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        // A failed open drops the lines silently.
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_EOPR, "f", "g", 1, "must not reach the target"), 0);
        g_pLog->flush();
        EXPECT_EQ(ReadFile(target), "keep\n");
        struct stat st {};
        // lstat examines the link itself, where stat would follow it. This confirms that the link
        // was not replaced by a regular file.
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // The log stays marked opened: a later path is not tried either.
        std::string other = dir.file("other.txt");
        g_pLog->openFile(Widen(other).c_str());
        EXPECT_FALSE(FileExists(other));
    });
}

TEST(CMoxLogTest, CallersErrnoIsPreserved)
{
    // A failing open inside openFile.
    RunIsolated([] {
        TempDir dir;
        std::string link = dir.file("log.txt");
        ASSERT_EQ(symlink(dir.file("target.txt").c_str(), link.c_str()), 0);
        // EDOM is a maths error that file calls don't normally set, so a value leaking out of the
        // failing open would be noticed.
        errno = EDOM;
        g_pLog->openFile(Widen(link).c_str());
        EXPECT_EQ(errno, EDOM);
    });
    // Ordinary lines, and the disabled level.
    RunIsolated([] {
        TempDir dir;
        OpenLog(dir);
        g_pLog->setLevel(MOX_LOG_INFO);
        errno = E2BIG;
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_INFO, "f", "g", 1, "narrow"), 0);
        EXPECT_EQ(errno, E2BIG);
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_EOPR, "f", "g", 1, L"wide %s", L"x"), 0);
        EXPECT_EQ(errno, E2BIG);
        // The early return for a disabled level has to keep errno as well.
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_DBGX, "f", "g", 1, L"disabled"), -1);
        EXPECT_EQ(errno, E2BIG);
        g_pLog->flush();
        EXPECT_EQ(errno, E2BIG);
    });
    // Writes that fail: every write to /dev/full ends with ENOSPC.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "/dev/full is not writable here";
    // Opening /dev/full succeeds and the error appears only when buffered data is written out.
    // Error lines are flushed at once, so the failure happens inside logOutA and logOut, which
    // still return 0. flush and finalize must hide the failure from errno too.
    RunIsolated([] {
        g_pLog->openFile(L"/dev/full");
        g_pLog->setLevel(MOX_LOG_DBGX);
        errno = EDOM;
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_EOPR, "f", "g", 1, "error line flushed at once"), 0);
        EXPECT_EQ(errno, EDOM);
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_EOPR, "f", "g", 1, L"wide error line"), 0);
        EXPECT_EQ(errno, EDOM);
        g_pLog->flush();
        EXPECT_EQ(errno, EDOM);
        g_pLog->finalize();
        EXPECT_EQ(errno, EDOM);
    });
}

TEST(CMoxLogTest, AfterFinalizeTheLogIsInert)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = OpenLog(dir);
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_INFO, "f", "g", 1, "before"), 0);
        // No flush is called first: the INFO line is still buffered, and finalize itself has to
        // write it out.
        g_pLog->finalize();
        // Lines written before the finalize reach the file.
        EXPECT_NE(ReadFile(path).find("before"), std::string::npos);

        // The pointer stays valid after finalize, so late callers can go on using it and simply
        // get -1.
        ASSERT_NE(g_pLog, nullptr);
        EXPECT_EQ(g_pLog, CMoxLog::Instance());
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_EOPR, "f", "g", 1, "after"), -1);
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_EOPR, "f", "g", 1, L"after %s", L"wide"), -1);
        // The macro results are not checked here; the single line found in the file at the end
        // proves that these wrote nothing.
        MOX_LOG(MOX_LOG_EOPR, L"after macro %d", 1);
        MOX_LOGA(MOX_LOG_EOPR, "after macro %d", 2);
        // Neither the level nor a new file comes back.
        g_pLog->setLevel(MOX_LOG_DBGX);
        EXPECT_EQ(g_pLog->getLevel(), MOX_LOG_NONE);
        std::string other = dir.file("other.txt");
        g_pLog->openFile(Widen(other).c_str());
        EXPECT_FALSE(FileExists(other));
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_EOPR, "f", "g", 1, "after reopen"), -1);
        // Both calls must be harmless on a log that is already finalized.
        g_pLog->flush();
        g_pLog->finalize();

        std::vector<Line> lines = ParseFile(path);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].msg, "before");
    });
}

TEST(CMoxLogTest, ErrorLineReachesTheFileAtOnce)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = OpenLog(dir);
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_WARN, "f", "g", 1, "buffered warning"), 0);
        // Other levels stay in the stream's buffer until a flush.
        EXPECT_EQ(ReadFile(path), "");
        // Flushing for the error line empties the whole buffer, so the earlier warning reaches the
        // file with it and ahead of it. The test calls no flush itself.
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_EOPR, "f", "g", 1, L"error %s", L"now"), 0);
        std::vector<Line> lines = ParseFile(path);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].msg, "buffered warning");
        EXPECT_EQ(lines[1].mark, "EOPR");
        EXPECT_EQ(lines[1].msg, "error now");
    });
}

TEST(CMoxLogTest, LineWritten1000SecondsAfterTheLastFlushFlushesFirst)
{
    RunIsolated([] {
        TempDir dir;
        const time_t t0 = 1700000000;
        gFakeNow = t0;
        // Installed before OpenLog so that the first interval is measured from t0 and not from the
        // real time.
        g_pLog->setClockForTest(&FakeClock);
        std::string path = OpenLog(dir);

        gFakeNow = t0 + 999;
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_INFO, "f", "g", 1, "A"), 0);
        EXPECT_EQ(ReadFile(path), "") << "999 s after the last flush nothing is flushed";

        // At exactly 1000 seconds the flush happens before B is written, so the file gets A while
        // B stays buffered. The interval then restarts from t0 + 1000.
        gFakeNow = t0 + 1000;
        EXPECT_EQ(g_pLog->logOutA(MOX_LOG_INFO, "f", "g", 1, "B"), 0);
        std::vector<Line> lines = ParseFile(path);
        ASSERT_EQ(lines.size(), 1u) << "the flush comes before the line is written";
        EXPECT_EQ(lines[0].msg, "A");
        EXPECT_EQ(lines[0].stamp, StampOf(t0 + 999));

        // Only 999 seconds have passed since that flush, so C joins B in the buffer. D at t0 +
        // 2000 pushes both out and remains buffered itself.
        gFakeNow = t0 + 1999;
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_INFO, "f", "g", 1, L"C"), 0);
        EXPECT_EQ(ParseFile(path).size(), 1u);

        gFakeNow = t0 + 2000;
        EXPECT_EQ(g_pLog->logOut(MOX_LOG_INFO, "f", "g", 1, L"D"), 0);
        lines = ParseFile(path);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1].msg, "B");
        EXPECT_EQ(lines[2].msg, "C");
        EXPECT_EQ(lines[2].stamp, StampOf(t0 + 1999));
    });
}

TEST(CMoxLogTest, ConcurrentLinesStayWhole)
{
    RunIsolated([] {
        TempDir dir;
        std::string path = OpenLog(dir);
        constexpr int kThreads = 8;
        constexpr int kLines = 300;
        // Sized before the threads start, so each thread writes only its own element and nothing
        // is reallocated. The values are read after the joins.
        std::vector<int> tids(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it, while tids can be a
            // reference since the threads are joined before it goes out of scope.
            threads.emplace_back([t, &tids] {
                tids[t] = ThreadIdField();
                const char letter = static_cast<char>('a' + t);
                for (int i = 0; i < kLines; ++i) {
                    // Even threads use the narrow call and odd ones the wide call, so both paths
                    // compete. Lengths vary with i: i=100 gives 700 narrow or 100 wide characters.
                    // The moduli keep messages below the 8190-byte cut and the 1023-character
                    // drop.
                    if (t % 2 == 0) {
                        std::string payload(static_cast<size_t>((i * 37) % 3000), letter);
                        g_pLog->logOutA(MOX_LOG_INFO, "f", "g", t, "t=%d i=%d p=%s", t, i, payload.c_str());
                    } else {
                        std::wstring payload(static_cast<size_t>((i * 37) % 900), static_cast<wchar_t>(letter));
                        g_pLog->logOut(MOX_LOG_INFO, "f", "g", t, L"t=%d i=%d p=%s", t, i, payload.c_str());
                    }
                }
            });
        }
        for (std::thread& th : threads)
            th.join();
        g_pLog->flush();

        std::vector<Line> lines = ParseFile(path);
        ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
        // Lines of different threads may interleave freely, so the expected i is tracked per
        // thread.
        std::vector<int> next(kThreads, 0);
        for (const Line& l : lines) {
            int t = -1, i = -1, consumed = 0;
            // %n stores how many characters were read and doesn't count in the return value, hence
            // 2. For "t=3 i=12 p=" it yields 11, the offset where the payload starts.
            ASSERT_EQ(sscanf(l.msg.c_str(), "t=%d i=%d p=%n", &t, &i, &consumed), 2) << l.msg.substr(0, 80);
            // Checked before t is used as an index into tids and next.
            ASSERT_TRUE(t >= 0 && t < kThreads);
            EXPECT_EQ(l.line, t);
            EXPECT_EQ(l.tid, tids[t]);
            EXPECT_EQ(i, next[t]) << "lines of one thread keep their order";
            next[t] = i + 1;
            // Repeats the writer's length formula, so a payload that was cut or mixed with another
            // thread's letters fails the comparison. For i=0 the payload is empty.
            const size_t len = static_cast<size_t>((i * 37) % (t % 2 == 0 ? 3000 : 900));
            EXPECT_EQ(l.msg.substr(static_cast<size_t>(consumed)), std::string(len, static_cast<char>('a' + t)));
        }
    });
}

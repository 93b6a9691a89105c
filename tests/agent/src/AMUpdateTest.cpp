#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "AMUpdateL.h"
#include "CAgentSettings.h"
#include "CAgentUtility.h"
#include "CEncodedDocument.h"
#include "CMoxUtility.h"
#include "CSALog.h"
#include "CUpdaterSignature.h"
#include "common/AgentTempDir.h"
#include "support/CStaticWebServer.h"
#include "support/LoopbackSockets.h"

namespace {

namespace fs = std::filesystem;
using Wrapper = CEncodedDocument::Wrapper;

constexpr const char* kVersionPath = "/ZorvAgent/Mac/ZorvQRXLive_Mac.enc";

std::string VersionDoc(const std::string& root, const std::string& version, const std::string& files = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + ">" + version + files + "</" + root + ">\n";
}

std::string Version(int major, int minor, const std::string& mode = "")
{
    return "<version major=\"" + std::to_string(major) + "\" minor=\"" + std::to_string(minor) + "\" mode=\"" +
           mode + "\"/>";
}

// Encodes with the key that the settings hold at the time of the call. A failure is reported with
// EXPECT because the ASSERT macros cannot be used in a function that returns a value, so the
// caller still gets whatever is in out.
std::string Encoded(const std::string& plain, Wrapper wrapper = Wrapper::Zlib)
{
    std::string out;
    EXPECT_TRUE(CEncodedDocument::Encode(plain, CAgentSettings::Settings().xorKey, wrapper, &out));
    return out;
}

// An Ed25519 key pair made for one test.
class TestKey {
public:
    // Key generation can fail and leave a null pointer. The constructor cannot report that to the
    // test, so callers must check ok() before they sign or export anything.
    TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
    bool ok() const { return key_ != nullptr; }
    // Gives the raw public key in the form Options.publicKey takes, or an empty string on failure.
    // The 32 bytes become 44 characters of base64 and a terminator, 45 in all, so text has room to
    // spare. EVP_EncodeBlock returns 44, without the terminator.
    std::string PublicBase64() const
    {
        unsigned char raw[32];
        size_t len = sizeof raw;
        if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &len) != 1 || len != sizeof raw) return "";
        unsigned char text[64] = {};
        const int n = EVP_EncodeBlock(text, raw, sizeof raw);
        return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
    }
    // Returns the 64 raw signature bytes, or an empty string on failure. Ed25519 hashes
    // internally, so the digest argument stays null and the message must go through the one-shot
    // EVP_DigestSign, not through update and final calls.
    std::string Sign(const std::string& bytes) const
    {
        std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t len = sizeof sig;
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size()) != 1)
            return "";
        return std::string(reinterpret_cast<char*>(sig), len);
    }
    // The updater's signature file: its version on a line of its own, then
    // the signature over the version line and the program together.
    std::string SignAs(const std::string& version, const std::string& program) const
    {
        // The newline is part of what is signed. kSignedPrefix goes into the signed bytes as well
        // but not into the file, so a signature made over the program alone does not verify.
        const std::string line = version + "\n";
        return line + Sign(std::string(CUpdaterSignature::kSignedPrefix) + line + program);
    }

    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

private:
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key_;
};

// The updater without a server: a resource directory holding the agent's own
// version document (2.5 unless a test writes another), a private work
// directory, a key, and the local log in a file.
class AMUpdateLocalTest : public ::testing::Test {
protected:
    // The settings are saved before a test can change them, because TearDown writes the copy back.
    // If the key is missing the ASSERT leaves at once, before the log is opened.
    void SetUp() override
    {
        ASSERT_TRUE(key_.ok()) << "OpenSSL cannot make an Ed25519 key";
        saved_ = CAgentSettings::Settings();
        WriteOwnVersion(2, 5);
        g_saLog->setLevel(3);
        g_saLog->openFile(agenttest::Wide(logs_ / "agent.log").c_str());
    }
    void TearDown() override
    {
        g_saLog->closeFile();
        g_saLog->setLevel(0);
        CAgentSettings::Settings() = saved_;
        unsetenv("ZQRX_UPDATER_RECORD");
        unsetenv("ZQRX_UPDATER_RUN_MS");
    }
    // Replaces the document in the resource directory, so a test can call it again to change the
    // agent's own version before it builds the next updater.
    void WriteOwnVersion(int major, int minor)
    {
        agenttest::WriteFile(res_ / AMUpdateL::kVersionFileName, VersionDoc("ZorvQRXLive_Mac", Version(major, minor)));
    }
    // The default host is for tests that never get as far as a download. The work directory is
    // named here but not created, so a test that needs something in it beforehand has to make it
    // first.
    AMUpdateL::Options Options(const std::string& host = "127.0.0.1:1")
    {
        AMUpdateL::Options o;
        o.host = host;
        o.workDir = WorkDir();
        o.resourceDir = res_.path();
        o.publicKey = key_.PublicBase64();
        o.maxProgramBytes = 64 * 1024 * 1024;
        // The limit is read when the updater asks and not when the options are built. A test can
        // therefore change limit_ while an update runs, for example from 3600 to 0, and the next
        // check sees the new value. The lambda holds this, so the updater must not outlive the
        // fixture.
        o.limitSec = [this] { return limit_.load(); };
        return o;
    }
    std::string WorkDir() const { return tmp_ / "work"; }
    std::string Download() const { return WorkDir() + "/" + AMUpdateL::kProgramName; }
    // Flushes first, since lines still in the logger's buffer would otherwise be missing from the
    // file that is read back.
    std::string Log()
    {
        g_saLog->flush();
        return agenttest::ReadFile(logs_ / "agent.log");
    }
    // What the stand-in recorded; empty when it never ran.
    std::string Record() const { return agenttest::ReadFile(tmp_ / "record"); }
    void ScriptStandIn(int runMs)
    {
        setenv("ZQRX_UPDATER_RECORD", (tmp_ / "record").c_str(), 1);
        setenv("ZQRX_UPDATER_RUN_MS", std::to_string(runMs).c_str(), 1);
    }
    // Polls until the stand-in has recorded text (or about 10 s passed).
    bool WaitRecorded(const std::string& text)
    {
        for (int i = 0; i < 1000 && Record().find(text) == std::string::npos; ++i) CMoxUtility::Sleep(10);
        // Searches once more, because the loop also ends when its 1000 rounds are used up.
        return Record().find(text) != std::string::npos;
    }

    TestKey key_;
    CAgentSettings saved_;
    agenttest::TempDir res_, logs_, tmp_;
    // Atomic so that a test can change it while the updater's thread is running.
    std::atomic<int> limit_{30};
};

TEST_F(AMUpdateLocalTest, CompareVersionDecidesOnMajorAndMinorTogether)
{
    struct Case {
        const char* name;
        int ownMajor, ownMinor;
        std::string doc;
        int expected;
    };
    const Case cases[] = {
        {"newer major", 2, 9, VersionDoc("ZorvQRXLive_Mac", Version(3, 5)), 3},
        {"newer minor, ignored", 2, 5, VersionDoc("ZorvQRXLive_Mac", Version(2, 9, "ignore")), 1},
        {"mode is case-sensitive", 2, 5, VersionDoc("ZorvQRXLive_Mac", Version(2, 9, "Ignore")), 2},
        {"rollback mode still updates", 2, 5, VersionDoc("ZorvQRXLive_Mac", Version(2, 6, "rollback")), 2},
        {"same version", 2, 5, VersionDoc("ZorvQRXLive_Mac", Version(2, 5)), 1},
        {"newer minor", 2, 5, VersionDoc("ZorvQRXLive_Mac", Version(2, 6)), 2},
        {"older major, greater minor", 2, 5, VersionDoc("ZorvQRXLive_Mac", Version(1, 9)), 1},
        {"older minor", 2, 5, VersionDoc("ZorvQRXLive_Mac", Version(2, 4)), 1},
        {"no version element", 2, 5, VersionDoc("ZorvQRXLive_Mac", "<file name=\"x\" version=\"9\"/>"), 1},
        {"lower-case root", 2, 5, VersionDoc("zorvqrxlive_mac", Version(2, 6)), 2},
        {"other root", 2, 5, VersionDoc("Other", Version(2, 6)), 1},
        {"not XML", 2, 5, "<ZorvQRXLive_Mac><version", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteOwnVersion(c.ownMajor, c.ownMinor);
        // Built anew in each round, after the version file has been rewritten, so that it works
        // with this case's own version.
        AMUpdateL updater(Options());
        EXPECT_EQ(updater.CompareVersion(agenttest::Wide(c.doc)), c.expected);
        EXPECT_EQ(updater.GetOwnMajor(), c.ownMajor);
        EXPECT_EQ(updater.GetOwnMinor(), c.ownMinor);
    }
    // One log covers all the cases, so these texts show that the unusable documents were told
    // apart even though each of them returned 1.
    const std::string log = Log();
    EXPECT_NE(log.find("ver[Ignore]:my(2.5)/xml(2.9)"), std::string::npos) << log;
    EXPECT_NE(log.find("error:no version"), std::string::npos);
    EXPECT_NE(log.find("error:no root"), std::string::npos);
    EXPECT_NE(log.find("error:parsing("), std::string::npos);
}

// The document names this program in upper case and twice. Getting 4.2.1 shows that the name is
// compared without regard to case and that the first match wins over the later entry with version
// 9.
TEST_F(AMUpdateLocalTest, VersionInfoTakesTheFileNamedLikeThisProgram)
{
    CStdStrW me;
    CAgentUtility::GetMyFileName(me);
    ASSERT_FALSE(me.empty());
    std::string upper;
    for (wchar_t c : me) upper += static_cast<char>(toupper(static_cast<int>(c)));
    const std::string doc = VersionDoc("ZorvQRXLive_Mac", "<version major=\"4\"/>",
                                       "<file name=\"other\" version=\"1.0\"/><file name=\"" + upper +
                                           "\" version=\"4.2.1\"/><file name=\"" + upper + "\" version=\"9\"/>");
    AMUpdateL updater(Options());
    // The "x" values make the check meaningful: minor and mode must be overwritten with an empty
    // string, not merely left alone.
    CStdStrW major = L"x", minor = L"x", file, mode = L"x";
    updater.GetXMLVersionInfo(agenttest::Wide(doc), &major, &minor, &file, &mode);
    EXPECT_EQ(major, L"4");
    EXPECT_EQ(minor, L"");  // a missing attribute reads as empty
    EXPECT_EQ(mode, L"");
    EXPECT_EQ(file, L"4.2.1");
    // Every output is optional, so a call that asks for nothing has to be accepted.
    updater.GetXMLVersionInfo(agenttest::Wide(doc), nullptr, nullptr, nullptr, nullptr);

    CStdStrW myMajor, myMinor;
    updater.GetMyVersionInfo(&myMajor, &myMinor, nullptr);
    EXPECT_EQ(myMajor, L"2");
    EXPECT_EQ(myMinor, L"5");
    // The file is removed after a successful read by the same updater, which shows that its
    // version is read from disk again on each request and not kept from the first one.
    fs::remove(res_ / AMUpdateL::kVersionFileName);
    CStdStrW none;
    updater.GetMyVersionInfo(&none, nullptr, nullptr);
    EXPECT_TRUE(none.empty());
    EXPECT_NE(Log().find("error[2]:open file("), std::string::npos);
}

TEST_F(AMUpdateLocalTest, LimitIsShorterWhileALaunchRuns)
{
    for (bool idle : {true, false}) {
        AMUpdateL::Options o = Options();
        // Without a limit function the updater works out its own limit from isIdle: 30 when idle
        // and 15 otherwise.
        o.limitSec = nullptr;
        o.isIdle = [idle] { return idle; };
        AMUpdateL updater(o);
        EXPECT_EQ(updater.GetLimitSec(), idle ? 30 : 15);
    }
}

// The text is signed correctly as 2.6, newer than our 2.5, so the signature cannot be what stops
// it. The failure comes from exec, which finds no program format it knows in the file, and the
// download must be deleted on that path too.
TEST_F(AMUpdateLocalTest, ProgramThatCannotRunGivesMinusOneAndIsDeleted)
{
    const std::string program = "not a program at all\n";
    ASSERT_EQ(mkdir(WorkDir().c_str(), 0700), 0);
    agenttest::WriteFile(Download(), program);
    ASSERT_EQ(chmod(Download().c_str(), 0700), 0);
    AMUpdateL updater(Options());
    updater.SetSignature(key_.SignAs("2.6", program));
    EXPECT_EQ(updater.DoUpdate(agenttest::Wide(Download()), L"http://127.0.0.1:1/v.enc"), -1);
    EXPECT_FALSE(fs::exists(Download()));
    EXPECT_NE(Log().find("error[8]:execl(" + Download() + ")"), std::string::npos) << Log();
}

// Decoding of the served version document, with the caps of the settings.
class AMUpdateServedTest : public AMUpdateLocalTest {
protected:
    void SetUp() override
    {
        AMUpdateLocalTest::SetUp();
        // An ASSERT in the base SetUp returns from that function alone, so its failure has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
        fs::create_directories(www_ / "ZorvAgent/Mac");
        ASSERT_GT(server_.Start(www_.path()), 0) << "python3 -m http.server did not start";
    }
    // kVersionPath starts with a slash. The dot in front makes it a relative path, which keeps the
    // file below www_ when the two are joined.
    void ServeDocument(const std::string& bytes) { agenttest::WriteFile(www_ / ("." + std::string(kVersionPath)), bytes); }
    void ServeProgram(const std::string& bytes, const std::string& signature)
    {
        agenttest::WriteFile(www_ / "ZorvAgent/Mac/PexoUpdate_Mac", bytes);
        agenttest::WriteFile(www_ / "ZorvAgent/Mac/PexoUpdate_Mac.sig", signature);
    }
    static std::string StandIn() { return agenttest::ReadFile(ZQRX_STANDIN_UPDATER_PATH); }
    std::string VersionUrl() const { return "http://" + server_.HostPort() + kVersionPath; }

    agenttest::TempDir www_;
    testsupport::CStaticWebServer server_;
};

TEST_F(AMUpdateServedTest, VersionDocumentIsDecodedWithinItsCaps)
{
    const std::string plain = VersionDoc("ZorvQRXLive_Mac", Version(2, 6));
    // The 5000 spaces compress to very little but inflate past the cap of 4096 used below. The
    // download itself stays within its own cap, so it is the inflate cap that is tested.
    const std::string big = VersionDoc("ZorvQRXLive_Mac", Version(2, 6), std::string(5000, ' '));
    std::string cut = Encoded(plain);
    // Scrambling twice with the same key gives back the input. The first call uncovers the
    // compressed stream, 8 bytes are cut from its end, and the second call covers it again, so the
    // document descrambles well and fails only while inflating.
    CEncodedDocument::Scramble(cut, CAgentSettings::Settings().xorKey);
    cut.resize(cut.size() - 8);
    CEncodedDocument::Scramble(cut, CAgentSettings::Settings().xorKey);
    struct Case {
        const char* name;
        std::string served;
        uint32_t inflateCap, downloadCap;
        std::string expected;  // empty: no text
        const char* logged;
    };
    const Case cases[] = {
        {"zlib", Encoded(plain, Wrapper::Zlib), 1 << 20, 1 << 20, plain, ""},
        {"gzip", Encoded(plain, Wrapper::Gzip), 1 << 20, 1 << 20, plain, ""},
        {"inflates past the cap", Encoded(big, Wrapper::Gzip), 4096, 1 << 20, "", "error[-2]:unzip"},
        {"download past the cap", Encoded(plain), 1 << 20, 16, "", ":get update info"},
        {"cut-off stream", cut, 1 << 20, 1 << 20, "", "error[-5]:unzip"},
        {"below 16 bytes", "0123456789", 1 << 20, 1 << 20, "", "error[-1]:unzip"},
        {"plain text", std::string(64, 'x'), 1 << 20, 1 << 20, "", "error[-3]:unzip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These caps are process-wide settings. Every case sets both, so none inherits a value
        // from the case before, and TearDown restores the originals.
        CAgentSettings::Settings().maxInflateBytes = c.inflateCap;
        CAgentSettings::Settings().maxDownloadBytes = c.downloadCap;
        ServeDocument(c.served);
        AMUpdateL updater(Options(server_.HostPort()));
        CStdStrW text = L"unchanged";
        // The log grows from case to case, so the search starts at its present end and cannot find
        // a message from an earlier case. For the two good documents the expected text is empty
        // and matches at once, so they claim nothing about the log.
        const size_t before = Log().size();
        updater.GetUpdateInfo(agenttest::Wide(server_.HostPort()), agenttest::Wide(kVersionPath), &text);
        // On failure the output must stay untouched, which is why it starts as "unchanged" and not
        // as an empty string.
        EXPECT_EQ(text, c.expected.empty() ? std::wstring(L"unchanged") : agenttest::Wide(c.expected));
        EXPECT_NE(Log().find(c.logged, before), std::string::npos) << Log().substr(before);
    }
}

// The whole update against the server: the version document (2.6 against our
// 2.5) and the stand-in program with its signature.
class AMUpdateEndToEndTest : public AMUpdateServedTest, public ::testing::WithParamInterface<Wrapper> {
protected:
    void SetUp() override
    {
        AMUpdateServedTest::SetUp();
        // A skip in the parent's SetUp returns only from the parent. Without this check the set-up
        // would go on although no server is running.
        if (IsSkipped() || HasFatalFailure()) return;
        ServeDocument(Encoded(VersionDoc("ZorvQRXLive_Mac", Version(2, 6)), GetParam()));
        ServeProgram(StandIn(), key_.SignAs("2.6", StandIn()));
    }
    // The full record of one run: the program name, the argument with the version URL, and how it
    // ended. Comparing the whole text also catches extra arguments and a second run.
    std::string Ran(const std::string& last) const
    {
        return std::string(AMUpdateL::kProgramName) + "\nupdate=" + VersionUrl() + "\n" + last + "\n";
    }
};

TEST_P(AMUpdateEndToEndTest, SignedProgramRunsWithTheVersionUrlAndIsDeleted)
{
    ScriptStandIn(0);
    AMUpdateL updater(Options(server_.HostPort()));
    EXPECT_EQ(updater.CheckUpdate(), 2);
    ASSERT_TRUE(updater.WaitUpdateEnd(30000));
    EXPECT_EQ(Record(), Ran("end"));
    EXPECT_FALSE(fs::exists(Download()));
    struct stat st;
    // Uses lstat so that a symbolic link in place of the directory would show its own mode. The
    // test did not create the directory, so mode 0700 is the updater's doing.
    ASSERT_EQ(lstat(WorkDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(Log().find("complete waiting for " + Download()), std::string::npos) << Log();
    EXPECT_EQ(updater.CheckUpdate(), 2);  // the previous run is done: a new check starts another
    ASSERT_TRUE(updater.WaitUpdateEnd(30000));
    EXPECT_NE(Log().find("update done"), std::string::npos);
}

TEST_P(AMUpdateEndToEndTest, ProgramFailingItsCheckIsDeletedAndNothingRuns)
{
    TestKey other;
    ASSERT_TRUE(other.ok());
    std::string badSignature = key_.SignAs("2.6", StandIn());
    // The line "2.6\n" takes the first 4 bytes, so index 10 falls on the seventh byte of the
    // signature. One flipped bit there leaves the version readable and spoils the signature alone.
    badSignature[10] = static_cast<char>(badSignature[10] ^ 0x01);
    struct Case {
        const char* name;
        std::string program, signature;
    };
    const Case cases[] = {
        {"bad signature", StandIn(), badSignature},
        {"truncated program", StandIn().substr(0, StandIn().size() / 2), key_.SignAs("2.6", StandIn())},
        {"signed by another key", StandIn(), other.SignAs("2.6", StandIn())},
        {"no signature", StandIn(), ""},
    };
    ScriptStandIn(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServeProgram(c.program, c.signature);
        AMUpdateL updater(Options(server_.HostPort()));
        const size_t before = Log().size();
        EXPECT_EQ(updater.CheckUpdate(), 2);
        ASSERT_TRUE(updater.WaitUpdateEnd(30000));
        // The record is never cleared in this loop, so it must still be empty after every case;
        // one program that ran would fail all the later ones too.
        EXPECT_EQ(Record(), "");
        EXPECT_FALSE(fs::exists(Download()));
        EXPECT_NE(Log().find("signature check(" + Download() + ")", before), std::string::npos);
    }
}

// The version document travels unsigned: only the version inside the
// signature decides, and only a newer one than ours (2.5) runs, so an old
// signed updater served again is never run.
TEST_P(AMUpdateEndToEndTest, OnlyAnUpdaterSignedAsNewerThanOursRuns)
{
    std::string edited = key_.SignAs("2.4", StandIn());
    // Changes the readable version from 2.4 to 2.6 while the signature still covers 2.4. The text
    // alone would pass as newer, so only the signature check can refuse it.
    edited.replace(0, 3, "2.6");
    struct Case {
        const char* name;
        std::string signature;
        bool runs;
    };
    const Case cases[] = {
        {"newer minor", key_.SignAs("2.6", StandIn()), true},
        {"newer major", key_.SignAs("3.0", StandIn()), true},
        {"the same version", key_.SignAs("2.5", StandIn()), false},
        {"older minor", key_.SignAs("2.4", StandIn()), false},
        {"older major, greater minor", key_.SignAs("1.9", StandIn()), false},
        {"version edited outside the signature", edited, false},
        {"signature over the program alone", key_.Sign(StandIn()), false},
        {"version that is not a number", key_.SignAs("2.x", StandIn()), false},
        {"no version line", key_.SignAs("", StandIn()).substr(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that run leave a record behind. Without removing it, the next refused case would
        // read that old record and look as if it had run.
        unlink((tmp_ / "record").c_str());
        ScriptStandIn(0);
        ServeProgram(StandIn(), c.signature);
        AMUpdateL updater(Options(server_.HostPort()));
        const size_t before = Log().size();
        // The answer is 2 even for the refused programs, because it rests on the served document,
        // which says 2.6 throughout. The refusal comes later, in the update itself, and shows in
        // the record and the log.
        EXPECT_EQ(updater.CheckUpdate(), 2);
        ASSERT_TRUE(updater.WaitUpdateEnd(30000));
        EXPECT_EQ(Record(), c.runs ? Ran("end") : "");
        EXPECT_FALSE(fs::exists(Download()));
        if (!c.runs) {
            const std::string log = Log().substr(before);
            EXPECT_NE(log.find("signature check(" + Download() + ")"), std::string::npos) << log;
        }
    }
}

TEST_P(AMUpdateEndToEndTest, ProgramOutlivingTheLimitGetsSigterm)
{
    ScriptStandIn(60000);
    limit_ = 1;
    AMUpdateL updater(Options(server_.HostPort()));
    EXPECT_EQ(updater.CheckUpdate(), 2);
    ASSERT_TRUE(updater.WaitUpdateEnd(30000));
    EXPECT_EQ(Record(), Ran("sigterm"));
    EXPECT_FALSE(fs::exists(Download()));
    EXPECT_NE(Log().find("timeout for waiting child("), std::string::npos);
}

TEST_P(AMUpdateEndToEndTest, CheckWhileRunningAnswersTwoAndPastTheLimitStopsIt)
{
    ScriptStandIn(60000);
    limit_ = 3600;
    AMUpdateL updater(Options(server_.HostPort()));
    EXPECT_EQ(updater.CheckUpdate(), 2);
    // Waits until the child has really started and written its first lines. Stopping it sooner
    // could end the run before there was anything to record.
    ASSERT_TRUE(WaitRecorded("update="));
    EXPECT_EQ(updater.CheckUpdate(), 2);
    EXPECT_NE(Log().find("still updating..."), std::string::npos);
    // With a limit of 0 any running time is too long, so the next check stops the update and
    // answers 1. The wait of 0 after it succeeds only because the thread has already ended when
    // CheckUpdate returns.
    limit_ = 0;
    EXPECT_EQ(updater.CheckUpdate(), 1);
    EXPECT_TRUE(updater.WaitUpdateEnd(0));
    EXPECT_EQ(Record(), Ran("sigterm"));
    EXPECT_FALSE(fs::exists(Download()));
    const std::string log = Log();
    EXPECT_NE(log.find("error:too long time for updating("), std::string::npos);
    EXPECT_EQ(log.find("!!! thread still alive !!!"), std::string::npos);
}

// The link sits where the program will be stored and points at another file. That file must keep
// its content, and the update must still succeed, so the link has to be replaced rather than
// written through or treated as an error.
TEST_P(AMUpdateEndToEndTest, SymbolicLinkAtTheDownloadNameIsNotFollowed)
{
    ASSERT_EQ(mkdir(WorkDir().c_str(), 0700), 0);
    const std::string victim = tmp_ / "victim";
    agenttest::WriteFile(victim, "keep me");
    ASSERT_EQ(symlink(victim.c_str(), Download().c_str()), 0);
    ScriptStandIn(0);
    AMUpdateL updater(Options(server_.HostPort()));
    EXPECT_EQ(updater.CheckUpdate(), 2);
    ASSERT_TRUE(updater.WaitUpdateEnd(30000));
    EXPECT_EQ(agenttest::ReadFile(victim), "keep me");
    EXPECT_EQ(Record(), Ran("end"));
}

TEST_P(AMUpdateEndToEndTest, WorkDirectoryOpenToOthersIsRefused)
{
    ASSERT_EQ(mkdir(WorkDir().c_str(), 0700), 0);
    // The mode passed to mkdir is reduced by the umask, so chmod sets 0755 exactly. Read and
    // search rights for others are enough for the updater to refuse the directory, and it does so
    // before it stores the program.
    ASSERT_EQ(chmod(WorkDir().c_str(), 0755), 0);
    ScriptStandIn(0);
    AMUpdateL updater(Options(server_.HostPort()));
    EXPECT_EQ(updater.CheckUpdate(), 2);
    ASSERT_TRUE(updater.WaitUpdateEnd(30000));
    EXPECT_EQ(Record(), "");
    EXPECT_FALSE(fs::exists(Download()));
    EXPECT_NE(Log().find("error[1]:write(" + Download() + ")"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Wrappers, AMUpdateEndToEndTest, ::testing::Values(Wrapper::Zlib, Wrapper::Gzip),
                         [](const ::testing::TestParamInfo<Wrapper>& i) {
                             // The returned text becomes part of the test name, which may hold
                             // letters, digits and underscores only. Each TEST_P above runs once
                             // per wrapper.
                             return i.param == Wrapper::Zlib ? "zlib" : "gzip";
                         });

TEST_F(AMUpdateLocalTest, StopDuringTheDownloadEndsTheThreadAndRunsNothing)
{
    // A listener that never answers: the download waits until it is stopped.
    uint16_t port = 0;
    // The kernel completes connections for a listening socket even if nobody accepts them, so the
    // client connects and then waits for an answer that never comes.
    const int fd = testsupport::ListenLoopback(&port, 4);
    ASSERT_GE(fd, 0);
    ScriptStandIn(0);
    AMUpdateL updater(Options("127.0.0.1:" + std::to_string(port)));
    ASSERT_EQ(updater.StartUpdate(), 0);
    // Gives the thread time to get into the download. The wait of 0 that follows must fail, which
    // proves that the stop below hits an update still in progress.
    CMoxUtility::Sleep(200);
    EXPECT_FALSE(updater.WaitUpdateEnd(0));
    updater.StopUpdate();
    // Asks without waiting, so it holds only if StopUpdate itself has waited for the thread to
    // end.
    EXPECT_TRUE(updater.WaitUpdateEnd(0));
    close(fd);
    const std::string log = Log();
    EXPECT_NE(log.find("stop:i got it"), std::string::npos) << log;
    EXPECT_EQ(log.find("!!! thread still alive !!!"), std::string::npos);
    EXPECT_EQ(Record(), "");
    EXPECT_FALSE(fs::exists(Download()));
}

}  // namespace

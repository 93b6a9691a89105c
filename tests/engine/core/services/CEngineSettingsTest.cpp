// Engine settings: every setting's variable name and default, the choice of
// environment from the operation-mode word, test overrides, and the
// environment variables read once (in a child run of this program, so that
// the variables are set before the first read of any setting).
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/services/CEngineSettings.h"
#include "core/services/CServiceValues.h"
#include "CQRXServiceInfo.h"
#include "engine/core/services/SettingsTestUtil.h"

// Checks the settings table against a second copy of its names and defaults, then the mapping from
// mode word to environment to setting, then the order in which values win: override, environment
// variable, default. Overrides are process-wide, so tests that read or set values first create a
// ScopedSettings. Because variables are read once per process, the last test starts this same
// program again with a prepared environment; the child runs the checks and reports success to the
// parent through its exit code.
extern char** environ;

namespace {

using S = EEngineSetting;

struct Row {
    S which;
    const char* env;
    const wchar_t* def;
};
// One row for each setting except the signing key, which is checked by shape instead. A new
// setting needs a row here, or the count check in the first test fails.
const Row kRows[] = {
    {S::ParamFileHost, "ZORVQRX_PARAM_FILE_HOST", L"param.zorvqrx.invalid"},
    {S::QRXRedirHostProduction, "ZORVQRX_QRX_REDIR_HOST_PRODUCTION", L"redir.zorvqrx.invalid"},
    {S::QRXRedirHostCbt, "ZORVQRX_QRX_REDIR_HOST_CBT", L"redir-cbt.zorvqrx.invalid"},
    {S::QRXRedirHostSandbox, "ZORVQRX_QRX_REDIR_HOST_SANDBOX", L"redir-sandbox.zorvqrx.invalid"},
    {S::QRXRedirHostDev, "ZORVQRX_QRX_REDIR_HOST_DEV", L"redir-dev.zorvqrx.invalid"},
    {S::QRXApiHostProduction, "ZORVQRX_QRX_API_HOST_PRODUCTION", L"api.zorvqrx.invalid"},
    {S::QRXApiHostCbt, "ZORVQRX_QRX_API_HOST_CBT", L"api-cbt.zorvqrx.invalid"},
    {S::QRXApiHostSandbox, "ZORVQRX_QRX_API_HOST_SANDBOX", L"api-sandbox.zorvqrx.invalid"},
    {S::QRXApiHostDev, "ZORVQRX_QRX_API_HOST_DEV", L"api-dev.zorvqrx.invalid"},
    {S::QRXVandelApiHostProduction, "ZORVQRX_QRX_VANDEL_API_HOST_PRODUCTION", L"vandel.zorvqrx.invalid"},
    {S::QRXVandelApiHostCbt, "ZORVQRX_QRX_VANDEL_API_HOST_CBT", L"vandel-cbt.zorvqrx.invalid"},
    {S::QRXVandelApiHostSandbox, "ZORVQRX_QRX_VANDEL_API_HOST_SANDBOX", L"vandel-sandbox.zorvqrx.invalid"},
    {S::QRXVandelApiHostDev, "ZORVQRX_QRX_VANDEL_API_HOST_DEV", L"vandel-dev.zorvqrx.invalid"},
    {S::QRXSnapshotHost, "ZORVQRX_QRX_SNAPSHOT_HOST", L"snapshot.zorvqrx.invalid"},
    {S::ZVPServletHost, "ZORVQRX_ZVP_SERVLET_HOST", L"servlet.zvp.invalid"},
    {S::ZVPAuthHost, "ZORVQRX_ZVP_AUTH_HOST", L"auth.zvp.invalid"},
    {S::ZVPRedirHost, "ZORVQRX_ZVP_REDIR_HOST", L"redir.zvp.invalid"},
    {S::ZVPRedirHttpPort, "ZORVQRX_ZVP_REDIR_HTTP_PORT", L"80"},
    {S::ZVPSnapshotHost, "ZORVQRX_ZVP_SNAPSHOT_HOST", L"snapshot.zvp.invalid"},
    {S::ZVPSnapshotUpload2, "ZORVQRX_ZVP_SNAPSHOT_UPLOAD2", L"snapshot2.zvp.invalid"},
    {S::ZVPLiveWebHost, "ZORVQRX_ZVP_LIVE_WEB_HOST", L"live.zvp.invalid"},
    {S::CasterQueueBytes, "ZORVQRX_CASTER_QUEUE_BYTES", L"67108864"},
    {S::ChunkAssemblyBytes, "ZORVQRX_CHUNK_ASSEMBLY_BYTES", L"16777216"},
    {S::OpenCandidateWaitMs, "ZORVQRX_OPEN_CANDIDATE_WAIT_MS", L"3000"},
    {S::ServerNoticeDivisor, "ZORVQRX_SERVER_NOTICE_DIVISOR", L"4"},
};

TEST(EngineSettingsTest, EveryHostDefaultIsOursUnderInvalid)
{
    svctest::ScopedSettings settings;
    // The table has 25 rows, so kCount must be 26. This has to be an ASSERT: with a missing row
    // the loop below would pass without looking at the new setting.
    ASSERT_EQ(static_cast<size_t>(S::kCount), std::size(kRows) + 1);  // + the signing key, below
    for (const Row& r : kRows) {
        SCOPED_TRACE(r.env);
        EXPECT_STREQ(r.env, CEngineSettings::EnvName(r.which));
        EXPECT_STREQ(r.def, CEngineSettings::Default(r.which));
        // Get is compared only when the variable is absent, since a developer's shell may export
        // one and Get would then rightly differ from the default.
        if (std::getenv(r.env) == nullptr) {
            EXPECT_EQ(r.def, CEngineSettings::Get(r.which));
        }
    }
    EXPECT_STREQ("ZORVQRX_SIGNING_KEY", CEngineSettings::EnvName(S::SigningKey));
    // Only the form of the default key is checked: 32 characters, all decimal digits, the first
    // not zero.
    const std::wstring key = CEngineSettings::Default(S::SigningKey);
    EXPECT_EQ(32u, key.size());
    EXPECT_EQ(std::wstring::npos, key.find_first_not_of(L"0123456789"));
    EXPECT_NE(L'0', key[0]);
}

TEST(EngineSettingsTest, EnvironmentOfOpMode)
{
    using namespace opmode;
    // Bits that name no environment leave Production, even the top bit. When several environment
    // bits are set, Cbt wins over Sandbox and Sandbox over Dev, so kEnvSandbox | kEnvDev gives
    // Sandbox.
    const struct {
        uint32_t opMode;
        EEnvironment env;
    } cases[] = {
        {0, EEnvironment::Production},
        {kBit0 | kBit1 | kVandelApi | 0x80000000u, EEnvironment::Production},
        {kEnvCbt, EEnvironment::Cbt},
        {kEnvSandbox, EEnvironment::Sandbox},
        {kEnvDev, EEnvironment::Dev},
        {kEnvCbt | kEnvSandbox, EEnvironment::Cbt},
        {kEnvCbt | kEnvDev, EEnvironment::Cbt},
        {kEnvSandbox | kEnvDev, EEnvironment::Sandbox},
        {kEnvCbt | kEnvSandbox | kEnvDev | kVandelApi, EEnvironment::Cbt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.env, CEngineSettings::EnvironmentOf(c.opMode)) << std::hex << c.opMode;
}

TEST(EngineSettingsTest, ForEnvironmentPicksTheFamilyMember)
{
    // The column order must match the numeric values of EEnvironment, because the loop casts the
    // column index to it: column 2 is expected for environment 2.
    const S families[][4] = {
        {S::QRXRedirHostProduction, S::QRXRedirHostCbt, S::QRXRedirHostSandbox, S::QRXRedirHostDev},
        {S::QRXApiHostProduction, S::QRXApiHostCbt, S::QRXApiHostSandbox, S::QRXApiHostDev},
        {S::QRXVandelApiHostProduction, S::QRXVandelApiHostCbt, S::QRXVandelApiHostSandbox, S::QRXVandelApiHostDev},
    };
    // The Production member stands for its whole family in the call; f[0] goes in and f[e] must
    // come out.
    for (const auto& f : families)
        for (int e = 0; e < 4; ++e)
            EXPECT_EQ(f[e], CEngineSettings::ForEnvironment(f[0], static_cast<EEnvironment>(e)));
    // A setting without variants stays itself.
    EXPECT_EQ(S::QRXSnapshotHost, CEngineSettings::ForEnvironment(S::QRXSnapshotHost, EEnvironment::Dev));
}

TEST(EngineSettingsTest, SetOverridesAndNullDropsTheOverride)
{
    svctest::ScopedSettings settings;
    CEngineSettings::Set(S::ZVPLiveWebHost, L"live.test.invalid");
    EXPECT_EQ(L"live.test.invalid", CEngineSettings::Get(S::ZVPLiveWebHost));
    CEngineSettings::Set(S::ZVPLiveWebHost, L"h\u00E9\u4E2D.test.invalid");
    // GetA gives UTF-8: U+00E9 becomes the two bytes C3 A9 and U+4E2D the three bytes E4 B8 AD.
    EXPECT_EQ("h\xC3\xA9\xE4\xB8\xAD.test.invalid", CEngineSettings::GetA(S::ZVPLiveWebHost));
    CEngineSettings::Set(S::ZVPLiveWebHost, nullptr);
    if (std::getenv("ZORVQRX_ZVP_LIVE_WEB_HOST") == nullptr) {
        EXPECT_EQ(L"live.zvp.invalid", CEngineSettings::Get(S::ZVPLiveWebHost));
    }
    // Another setting was never touched.
    EXPECT_EQ(CEngineSettings::Default(S::ZVPSnapshotUpload2), CEngineSettings::Get(S::ZVPSnapshotUpload2));
}

// --- Environment variables, read once -------------------------------------

constexpr const char* kChildMarker = "ZQRX_SETTINGS_ENV_CHILD";
// Differs from 0 and 1, so a child that ran no test, or one that failed in the usual way, can't be
// taken for a pass.
constexpr int kChildPassed = 42;

// The child's half: runs with the variables that the parent set, before any
// setting was read in this process.
void CheckEnvironmentInChild()
{
    svctest::ScopedSettings settings;
    EXPECT_EQ(L"p\u00E4ram.env.test:8080", CEngineSettings::Get(S::ParamFileHost));  // UTF-8 decoded
    EXPECT_EQ("p\xC3\xA4ram.env.test:8080", CEngineSettings::GetA(S::ParamFileHost));
    EXPECT_EQ(L"12345678901234567890123456789012", CEngineSettings::Get(S::SigningKey));
    EXPECT_EQ(L"redir-cbt.env.test", CEngineSettings::Get(S::QRXRedirHostCbt));
    EXPECT_EQ(L"auth.zvp.invalid", CEngineSettings::Get(S::ZVPAuthHost));  // empty variable: default
    // This read has to come before the setenv below: it shows that the variable was absent when
    // the settings were read.
    EXPECT_EQ(L"redir.zvp.invalid", CEngineSettings::Get(S::ZVPRedirHost));

    // Read once: a variable set now is not seen.
    setenv("ZORVQRX_ZVP_REDIR_HOST", "late.env.test", 1);
    EXPECT_EQ(L"redir.zvp.invalid", CEngineSettings::Get(S::ZVPRedirHost));

    // An override wins over the variable; dropping it brings the variable back.
    CEngineSettings::Set(S::SigningKey, L"99999999999999999999999999999999");
    EXPECT_EQ(L"99999999999999999999999999999999", CEngineSettings::Get(S::SigningKey));
    CEngineSettings::Set(S::SigningKey, nullptr);
    EXPECT_EQ(L"12345678901234567890123456789012", CEngineSettings::Get(S::SigningKey));

    // The service record takes its default from the variable.
    CQRXServiceInfo::Instance().ResetForTest();
    // The mode word selects Cbt, so the record's redirect name must come from the Cbt variable and
    // not from the built-in default.
    CQRXServiceInfo::Instance().SetOpMode(opmode::kEnvCbt);
    EXPECT_EQ(L"redir-cbt.env.test", CQRXServiceInfo::Instance().GetRedirServerName());
    CQRXServiceInfo::Instance().ResetForTest();
}

TEST(EngineSettingsTest, EnvironmentVariablesReadOnceAtFirstRead)
{
    // The same test body plays both parts; the marker in the environment tells the child that it
    // is the child and keeps it from spawning another.
    if (std::getenv(kChildMarker) != nullptr) {
        CheckEnvironmentInChild();
        // On success the child leaves at once with the agreed code. After a failure it returns
        // normally, so that gtest prints the report and ends with its own code.
        if (!HasFailure()) _exit(kChildPassed);
        return;
    }
    std::vector<std::string> env;
    // Inherited settings are left out, all 8 characters of the prefix compared; otherwise one
    // exported in the caller's shell would replace a default that the child expects.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ZORVQRX_", 8) != 0) env.emplace_back(*e);
    env.emplace_back(std::string(kChildMarker) + "=1");
    env.emplace_back("ZORVQRX_PARAM_FILE_HOST=p\xC3\xA4ram.env.test:8080");
    env.emplace_back("ZORVQRX_SIGNING_KEY=12345678901234567890123456789012");
    env.emplace_back("ZORVQRX_QRX_REDIR_HOST_CBT=redir-cbt.env.test");
    env.emplace_back("ZORVQRX_ZVP_AUTH_HOST=");
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must not change from here until the
    // spawn; growing it could move the strings and leave the pointers dangling.
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    // On Linux this link leads to the running executable, so the child is the same binary whatever
    // the working directory or argv[0].
    std::string self = "/proc/self/exe";
    // Must repeat this test's suite and name exactly. After a rename the child would match no test
    // and never return kChildPassed.
    std::string filter = "--gtest_filter=EngineSettingsTest.EnvironmentVariablesReadOnceAtFirstRead";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so 0 means that the child was started.
    ASSERT_EQ(0, posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // The exit code has a meaning only after a normal exit; a child killed by a signal stops the
    // test here with its raw status.
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    EXPECT_EQ(kChildPassed, WEXITSTATUS(status)) << "the child's failures are printed above";
}

}  // namespace

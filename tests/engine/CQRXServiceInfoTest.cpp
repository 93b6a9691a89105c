// The QRX service record's hosts, through its C exports: the default of the
// environment of the operation-mode word filled on first read and kept, the
// four environments x three host kinds, null setters, the cut to 1023
// characters, the plain API host of QRX_GetAPIServerName, and a returned
// host pointer that another thread's setter never changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>

#include "CQRXServiceInfo.h"
#include "core/services/CEngineSettings.h"
#include "engine/core/services/SettingsTestUtil.h"
#include "zorvqrx/zorvqrx_service.h"

namespace {

using S = EEngineSetting;
using namespace opmode;

CQRXServiceInfo& Info() { return CQRXServiceInfo::Instance(); }

class QRXServiceInfoTest : public ::testing::Test {
protected:
    void SetUp() override { Info().ResetForTest(); }
    void TearDown() override { Info().ResetForTest(); }

    // Test host names in place of the built-in defaults: "<kind>-<env>.test".
    void UseTestHosts()
    {
        const wchar_t* kinds[] = {L"redir", L"api", L"vandel"};
        const S families[] = {S::QRXRedirHostProduction, S::QRXApiHostProduction, S::QRXVandelApiHostProduction};
        const wchar_t* envs[] = {L"prod", L"cbt", L"sandbox", L"dev"};
        for (int k = 0; k < 3; ++k)
            for (int e = 0; e < 4; ++e)
                settings.Set(CEngineSettings::ForEnvironment(families[k], static_cast<EEnvironment>(e)),
                             (std::wstring(kinds[k]) + L"-" + envs[e] + L".test").c_str());
        settings.Set(S::QRXSnapshotHost, L"snapshot.test");
    }

    svctest::ScopedSettings settings;
};

TEST_F(QRXServiceInfoTest, CbtWinsOverSandboxAndTheFilledHostStays)
{
    UseTestHosts();
    SetOpMode(static_cast<int>(kEnvCbt | kEnvSandbox));
    EXPECT_STREQ(L"redir-cbt.test", QRX_GetRedirServerName());
    SetOpMode(static_cast<int>(kEnvDev));
    EXPECT_STREQ(L"redir-cbt.test", QRX_GetRedirServerName());
    SetOpMode(0);
    EXPECT_STREQ(L"redir-cbt.test", QRX_GetRedirServerName());
    // A host not read yet takes the environment of now.
    EXPECT_STREQ(L"api-prod.test", QRX_GetAPIServerName());
}

TEST_F(QRXServiceInfoTest, FourEnvironmentsTimesThreeHostKinds)
{
    UseTestHosts();
    const struct {
        uint32_t opMode;
        const wchar_t* redir;
        const wchar_t* api;
        const wchar_t* vandel;
    } cases[] = {
        {0, L"redir-prod.test", L"api-prod.test", L"vandel-prod.test"},
        {kEnvCbt, L"redir-cbt.test", L"api-cbt.test", L"vandel-cbt.test"},
        {kEnvSandbox, L"redir-sandbox.test", L"api-sandbox.test", L"vandel-sandbox.test"},
        {kEnvDev | kVandelApi, L"redir-dev.test", L"api-dev.test", L"vandel-dev.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redir);
        Info().ResetForTest();
        Info().SetOpMode(c.opMode);
        EXPECT_STREQ(c.redir, QRX_GetRedirServerName());
        EXPECT_STREQ(c.api, QRX_GetAPIServerName());
        EXPECT_EQ(c.vandel, Info().GetAPIServerName(true));
        EXPECT_STREQ(c.api, QRX_GetLogServerName());  // the log host defaults to the API host
        EXPECT_STREQ(L"snapshot.test", QRX_GetSnapShotServerName());
    }
}

TEST_F(QRXServiceInfoTest, BuiltInDefaultsAreOursUnderInvalid)
{
    for (S s : {S::QRXRedirHostCbt, S::QRXApiHostCbt, S::QRXVandelApiHostCbt, S::QRXSnapshotHost})
        if (std::getenv(CEngineSettings::EnvName(s)) != nullptr)
            GTEST_SKIP() << CEngineSettings::EnvName(s) << " is set";
    Info().SetOpMode(kEnvCbt);
    EXPECT_STREQ(L"redir-cbt.zorvqrx.invalid", QRX_GetRedirServerName());
    EXPECT_STREQ(L"api-cbt.zorvqrx.invalid", QRX_GetAPIServerName());
    EXPECT_STREQ(L"api-cbt.zorvqrx.invalid", QRX_GetLogServerName());
    EXPECT_EQ(L"vandel-cbt.zorvqrx.invalid", Info().GetAPIServerName(true));
    EXPECT_STREQ(L"snapshot.zorvqrx.invalid", QRX_GetSnapShotServerName());
}

struct HostExport {
    const char* name;
    void (*set)(const wchar_t*);
    const wchar_t* (*get)();
};
const HostExport kHostExports[] = {
    {"redir", QRX_SetRedirServerName, QRX_GetRedirServerName},
    {"snapshot", QRX_SetSnapShotServerName, QRX_GetSnapShotServerName},
    {"log", QRX_SetLogServerName, QRX_GetLogServerName},
    {"api", QRX_SetAPIServerName, QRX_GetAPIServerName},
};

TEST_F(QRXServiceInfoTest, NullSetterChangesNothing)
{
    UseTestHosts();
    for (const HostExport& h : kHostExports) {
        SCOPED_TRACE(h.name);
        const std::wstring before = h.get();  // the default, now filled
        h.set(nullptr);
        EXPECT_EQ(before, h.get());
        h.set(L"set.test");
        h.set(nullptr);
        EXPECT_STREQ(L"set.test", h.get());
    }
    // Null on a host not filled yet leaves it to its default.
    Info().ResetForTest();
    QRX_SetLogServerName(nullptr);
    EXPECT_STREQ(L"api-prod.test", QRX_GetLogServerName());
}

TEST_F(QRXServiceInfoTest, HostOf2000CharactersCutTo1023)
{
    const std::wstring host = svctest::Digits(2000);
    for (const HostExport& h : kHostExports) {
        h.set(host.c_str());
        EXPECT_EQ(host.substr(0, 1023), h.get()) << h.name;
    }
    Info().SetAPIServerName(host.c_str(), true);
    EXPECT_EQ(host.substr(0, 1023), Info().GetAPIServerName(true));
}

TEST_F(QRXServiceInfoTest, ExportedApiHostIsAlwaysThePlainOne)
{
    UseTestHosts();
    SetOpMode(static_cast<int>(kVandelApi));
    EXPECT_STREQ(L"api-prod.test", QRX_GetAPIServerName());
    Info().SetAPIServerName(L"vandel.set.test", true);
    QRX_SetAPIServerName(L"plain.set.test");
    EXPECT_STREQ(L"plain.set.test", QRX_GetAPIServerName());
    EXPECT_EQ(L"vandel.set.test", Info().GetAPIServerName(true));
    EXPECT_EQ(L"plain.set.test", Info().GetAPIServerName(false));
}

// One thread keeps setting the host while this thread holds a pointer that
// the getter returned and a third thread reads whole copies: the held text
// never changes, and every copy is one of the texts set, never a mix.
TEST_F(QRXServiceInfoTest, ReturnedHostStaysValidWhileAnotherThreadSets)
{
    const std::wstring a = svctest::Digits(1000);
    const std::wstring b(900, L'b');
    QRX_SetRedirServerName(L"held.test");
    const wchar_t* held = QRX_GetRedirServerName();

    std::atomic<bool> stop{false};
    std::atomic<int> sets{0};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            QRX_SetRedirServerName(i % 2 ? a.c_str() : b.c_str());
            sets.fetch_add(1);
        }
    });
    int reads = 0;
    int torn = 0;
    std::thread reader([&] {
        do {
            const std::wstring copy = QRX_GetRedirServerName();
            if (copy != a && copy != b && copy != L"held.test") ++torn;
            ++reads;
        } while (!stop.load());
    });
    int changed = 0;
    for (int i = 0; i < 20000 || sets.load() < 100; ++i) {
        QRX_GetSnapShotServerName();  // another getter of this thread
        if (std::wcscmp(held, L"held.test") != 0) ++changed;
    }
    stop = true;
    writer.join();
    reader.join();
    EXPECT_EQ(0, changed);
    EXPECT_EQ(0, torn);
    EXPECT_GT(reads, 0);
    const std::wstring now = QRX_GetRedirServerName();
    EXPECT_TRUE(now == a || now == b);
}

}  // namespace

// The ZVP service record's hosts: one default each (no environments), the
// servlet URL formed from the servlet host's default and filled together with
// the host, the two authentication hosts filled and set together, the log
// host defaulting to the redirection host, and the setters' null and cut.
#include <gtest/gtest.h>

#include <string>

#include "CZVPServiceInfo.h"
#include "core/services/CEngineSettings.h"
#include "engine/core/services/SettingsTestUtil.h"

namespace {

using S = EEngineSetting;

CZVPServiceInfo& Info() { return CZVPServiceInfo::Instance(); }

class ZVPServiceInfoTest : public ::testing::Test {
protected:
    void SetUp() override { Info().ResetForTest(); }
    void TearDown() override { Info().ResetForTest(); }

    svctest::ScopedSettings settings;
};

TEST_F(ZVPServiceInfoTest, BuiltInDefaultsWhateverTheEnvironment)
{
    for (S s : {S::ZVPServletHost, S::ZVPAuthHost, S::ZVPRedirHost, S::ZVPSnapshotHost})
        if (std::getenv(CEngineSettings::EnvName(s)) != nullptr)
            GTEST_SKIP() << CEngineSettings::EnvName(s) << " is set";
    for (uint32_t opMode : {0u, opmode::kEnvCbt, opmode::kEnvSandbox, opmode::kEnvDev}) {
        Info().ResetForTest();
        Info().SetOpMode(opMode);
        EXPECT_EQ(L"http://servlet.zvp.invalid", Info().GetServletHostName(true));  // before any set
        EXPECT_EQ(L"servlet.zvp.invalid", Info().GetServletHostName(false));
        EXPECT_EQ(L"auth.zvp.invalid", Info().GetAuthServerName(false));
        EXPECT_EQ(L"auth.zvp.invalid", Info().GetAuthServerName(true));
        EXPECT_EQ(L"redir.zvp.invalid", Info().GetRedirServerName());
        EXPECT_EQ(L"redir.zvp.invalid", Info().GetLogServerName());
        EXPECT_EQ(L"snapshot.zvp.invalid", Info().GetSnapShotServerName());
    }
}

// Each read fills its whole group from the defaults of that moment: a later
// change of a default reaches no member of a group already read.
TEST_F(ZVPServiceInfoTest, GroupsFilledTogetherOnFirstRead)
{
    settings.Set(S::ZVPServletHost, L"servlet1.test");
    settings.Set(S::ZVPAuthHost, L"auth1.test");
    settings.Set(S::ZVPRedirHost, L"redir1.test");
    EXPECT_EQ(L"http://servlet1.test", Info().GetServletHostName(true));
    EXPECT_EQ(L"auth1.test", Info().GetAuthServerName(false));
    EXPECT_EQ(L"redir1.test", Info().GetRedirServerName());

    settings.Set(S::ZVPServletHost, L"servlet2.test");
    settings.Set(S::ZVPAuthHost, L"auth2.test");
    settings.Set(S::ZVPRedirHost, L"redir2.test");
    EXPECT_EQ(L"servlet1.test", Info().GetServletHostName(false));
    EXPECT_EQ(L"auth1.test", Info().GetAuthServerName(true));
    EXPECT_EQ(L"redir2.test", Info().GetLogServerName());  // its own buffer, not read before
}

TEST_F(ZVPServiceInfoTest, SetServletHostFormatsTheUrl)
{
    Info().SetServletHostName(L"servlet.set.test:8080");
    EXPECT_EQ(L"servlet.set.test:8080", Info().GetServletHostName(false));
    EXPECT_EQ(L"http://servlet.set.test:8080", Info().GetServletHostName(true));
    Info().SetServletHostName(nullptr);
    EXPECT_EQ(L"http://servlet.set.test:8080", Info().GetServletHostName(true));

    const std::wstring host = svctest::Digits(2000);
    Info().SetServletHostName(host.c_str());
    EXPECT_EQ(host.substr(0, 1023), Info().GetServletHostName(false));
    EXPECT_EQ((L"http://" + host).substr(0, 1023), Info().GetServletHostName(true));
}

TEST_F(ZVPServiceInfoTest, SetAuthStoresBothAndOtherSettersKeepTheirOwn)
{
    Info().SetAuthServerName(L"auth.set.test");
    EXPECT_EQ(L"auth.set.test", Info().GetAuthServerName(false));
    EXPECT_EQ(L"auth.set.test", Info().GetAuthServerName(true));
    Info().SetAuthServerName(nullptr);
    EXPECT_EQ(L"auth.set.test", Info().GetAuthServerName(true));

    settings.Set(S::ZVPRedirHost, L"redir.default.test");
    Info().SetRedirServerName(L"redir.set.test");
    EXPECT_EQ(L"redir.default.test", Info().GetLogServerName());  // the default, not the set host
    Info().SetLogServerName(L"log.set.test");
    Info().SetSnapShotServerName(L"snap.set.test");
    EXPECT_EQ(L"redir.set.test", Info().GetRedirServerName());
    EXPECT_EQ(L"log.set.test", Info().GetLogServerName());
    EXPECT_EQ(L"snap.set.test", Info().GetSnapShotServerName());
}

}  // namespace

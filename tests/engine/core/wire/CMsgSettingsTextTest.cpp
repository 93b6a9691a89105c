// The entry password never reaches the log: the settings text of a broadcast
// (key PWD) and the password of the start messages. The log of this process
// goes to a file of its own, which the test reads back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CMoxLog.h"
#include "core/wire/CMsgSettingsText.h"
#include "engine/ChannelMsgGolden.h"

namespace {

TEST(MsgSettingsText, MasksEveryPasswordPair)
{
    EXPECT_EQ("CAT=1;PWD=***;TITLE=t", CMsgSettingsText::Masked("CAT=1;PWD=hunter2;TITLE=t"));
    EXPECT_EQ("PWD=***", CMsgSettingsText::Masked("PWD=hunter2"));
    EXPECT_EQ(" PWD =***;PWD=***", CMsgSettingsText::Masked(" PWD =a;PWD="));
    EXPECT_EQ("PWDX=visible;;X", CMsgSettingsText::Masked("PWDX=visible;;X"));
    EXPECT_EQ("", CMsgSettingsText::Masked(""));
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MsgSettingsText, PasswordIsNeverLogged)
{
    char dir[] = "/tmp/msgpwdXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/log.txt";
    const std::wstring wpath(path.begin(), path.end());
    g_pLog->openFile(wpath.c_str());
    g_pLog->setLevel(MOX_LOG_DBGX);

    const std::string secret = "hunter2secret";
    {
        CQRXMsg codec(false);
        FakeChannelOps<QRXGeneration> ch;
        ch.password = secret;
        ch.record.bropt = 0x20000000;
        ch.extdata = "ext";
        FakeCaster<QRXGeneration> caster;
        caster.seq = 3;
        caster.settings = "CAT=1;PWD=" + secret + ";TITLE=t";
        EXPECT_FALSE(BuildMsg<QRXGeneration>(codec, &ch, 0x38, &caster).empty());
        EXPECT_FALSE(BuildMsg<QRXGeneration>(codec, &ch, 0x48, nullptr).empty());
        EXPECT_FALSE(BuildMsg<QRXGeneration>(codec, &ch, 0x49, nullptr).empty());
        // Received and applied: the channel gets the text, the log does not.
        const auto body = GoldenBytes(8 + caster.settings.size())
                              .be(0, 4, 4)
                              .be(4, caster.settings.size(), 4)
                              .text(8, caster.settings.c_str())
                              .b;
        EXPECT_EQ(0u, RunMsg<QRXGeneration>(codec, &ch, 0x38, body));
        EXPECT_EQ(caster.settings, ch.settings.at(0));
    }
    {
        CZVPMsg codec(false);
        FakeChannelOps<ZVPGeneration> ch;
        ch.password = secret;
        FakeCaster<ZVPGeneration> caster;
        caster.settings = "PWD=" + secret;
        EXPECT_FALSE(BuildMsg<ZVPGeneration>(codec, &ch, 0x38, &caster).empty());
        EXPECT_FALSE(BuildMsg<ZVPGeneration>(codec, &ch, 0x44, nullptr).empty());
        EXPECT_FALSE(BuildMsg<ZVPGeneration>(codec, &ch, 0x45, nullptr).empty());
    }
    g_pLog->flush();
    const std::string log = ReadAll(path);
    EXPECT_NE(std::string::npos, log.find("PWD=***")) << log;  // the line is there, masked
    EXPECT_NE(std::string::npos, log.find("create_QRX_BROADCAST_START_EX"));
    EXPECT_EQ(std::string::npos, log.find("hunter2")) << log;
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace

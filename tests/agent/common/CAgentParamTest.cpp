/*
 * Feeds key=value texts to CAgentParam and compares the resulting fields with expected values. A
 * table drives most of it: each case parses its arguments in order into a fresh object, with reset
 * on, and then compares the ports, flags, log level and deploy name. Two further tests cover
 * parsing without reset, a null argument and the log line for a refused deploy. ParseParam answers
 * 0 even when it ignores or refuses a key, so the fields and the log are what show the outcome.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CAgentParam.h"
#include "CSystemLogBridge.h"

namespace {

// The initial values are those expected of an untouched CAgentParam, so a case names only the
// fields its arguments change.
struct Expect {
    int loglevel = 0;
    uint16_t a = 7283, s = 7488, r = 9182, v = 7490;
    std::wstring deploy;
    bool auth = false, check = false;
};

struct Case {
    const char* name;
    // Holds bare pointers, so any text that is not a literal, such as arg200, must outlive the
    // table.
    std::vector<const wchar_t*> args;  // each parsed with reset, in order
    Expect want;
};

// Builds an expectation from the defaults plus the changes f makes. A plain function pointer is
// enough because the lambdas passed in capture nothing.
Expect With(void (*f)(Expect&))
{
    Expect e;
    f(e);
    return e;
}

TEST(CAgentParamTest, ParsesArgumentsAsTheCommandLineGivesThem)
{
    const std::wstring long200(200, L'x');
    const std::wstring arg200 = L"deploy=" + long200;
    // Ports keep the low 16 bits of the number: 70000 - 65536 = 4464, and -1 becomes 65535. Reset
    // puts s_port back to 7488 before the second argument is read, while loglevel keeps its 2. An
    // empty pair, as in "&&" or a leading "&", ends the parse, so the s_port behind it is not set.
    const Case cases[] = {
        {"two keys", {L"s_port=8000&deploy=sandbox"}, With([](Expect& e) { e.s = 8000, e.deploy = L"sandbox"; })},
        {"port low 16 bits", {L"a_port=70000"}, With([](Expect& e) { e.a = 4464; })},
        {"port minus one", {L"a_port=-1"}, With([](Expect& e) { e.a = 65535; })},
        {"port letters", {L"a_port=abc"}, With([](Expect& e) { e.a = 0; })},
        {"all ports and flags", {L"r_port=1&v_port=2&check_lib=1&auth_player=5"},
         With([](Expect& e) { e.r = 1, e.v = 2, e.check = true, e.auth = true; })},
        {"double amp stops", {L"loglevel=3&&s_port=8000"}, With([](Expect& e) { e.loglevel = 3; })},
        {"leading amp sets nothing", {L"&s_port=8000"}, Expect{}},
        {"trailing amp harmless", {L"s_port=1&"}, With([](Expect& e) { e.s = 1; })},
        {"reset between arguments", {L"s_port=8000", L"disableUpdate"}, Expect{}},
        {"loglevel survives reset", {L"loglevel=2", L"a_port=9000"},
         With([](Expect& e) { e.loglevel = 2, e.a = 9000; })},
        {"empty deploy clears", {L"deploy=dev&deploy="}, Expect{}},
        {"capital D ignored", {L"Deploy=dev"}, Expect{}},
        {"auth_player 2", {L"auth_player=2"}, With([](Expect& e) { e.auth = true; })},
        {"auth_player 0x1 reads 0", {L"auth_player=0x1"}, Expect{}},
        {"leading blank matches nothing", {L" s_port=8000"}, Expect{}},
        {"value blanks skipped", {L"s_port= 8000x"}, With([](Expect& e) { e.s = 8000; })},
        {"deploy holding '=' refused", {L"deploy=dev=1&s_port=1"}, With([](Expect& e) { e.s = 1; })},
        {"deploy cut to 127", {arg200.c_str()}, With([](Expect& e) { e.deploy = std::wstring(127, L'x'); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAgentParam p;
        for (const wchar_t* a : c.args) ASSERT_EQ(p.ParseParam(a, true), 0);
        EXPECT_EQ(p.loglevel, c.want.loglevel);
        EXPECT_EQ(p.a_port, c.want.a);
        EXPECT_EQ(p.s_port, c.want.s);
        EXPECT_EQ(p.r_port, c.want.r);
        EXPECT_EQ(p.v_port, c.want.v);
        EXPECT_EQ(std::wstring(p.deploy), c.want.deploy);
        // The last slot must hold the terminator even after the 200-character deploy is cut to
        // 127.
        EXPECT_EQ(p.deploy[CLocalSetting::kDeployChars - 1], L'\0');
        EXPECT_EQ(p.auth_player, c.want.auth);
        EXPECT_EQ(p.check_lib, c.want.check);
    }
}

TEST(CAgentParamTest, NullIsRefusedAndWithoutResetEarlierKeysStay)
{
    CAgentParam p;
    EXPECT_EQ(p.ParseParam(nullptr, true), -1);
    ASSERT_EQ(p.ParseParam(L"s_port=1", true), 0);
    // With reset off, s_port keeps the 1 from the call before; with reset on it would return to
    // its default.
    ASSERT_EQ(p.ParseParam(L"a_port=2", false), 0);
    EXPECT_EQ(p.s_port, 1);
    EXPECT_EQ(p.a_port, 2);
    EXPECT_EQ(CAgentParam::Instance(), CAgentParam::Instance());
}

TEST(CAgentParamTest, RefusedDeploySaysWhy)
{
    CAgentParam p;
    CSystemLogBridge::setMirrorToStderr(true);
    testing::internal::CaptureStderr();
    // The refusal does not show in the return value, so the test looks for it in the empty deploy
    // and the log line.
    ASSERT_EQ(p.ParseParam(L"deploy=a=b", true), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    CSystemLogBridge::setMirrorToStderr(false);
    EXPECT_EQ(p.deploy[0], L'\0');
    EXPECT_NE(err.find("deploy refused"), std::string::npos) << err;
}

}  // namespace

// The stand-in program as a broadcaster, run as a separate process against
// the loopback test service in the broadcaster role: every unit it fed
// arrives at the service, in per-type order, whole or in chunks by the split
// rule (the small key frame whole), and the broadcast ends with its stop.
// The engine's default peer-to-peer-mode word asks for chunks; the cases
// without them are the unit tests' (TMediaExportsTest).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "CTestService.h"
#include "TestSvcTypes.h"
#include "support/CExternalServer.h"
#include "support/SpawnedProgram.h"

namespace {

using spawned::Figure;

struct ProgramRun {
    int status = -1;
    std::string out;
};

ProgramRun RunStandIn(const std::string& args)
{
    ProgramRun r;
    const std::string cmd = std::string(ZQRX_STANDIN_PATH) + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[512];
    while (fgets(buf, sizeof(buf), p) != nullptr) r.out += buf;
    r.status = pclose(p);
    return r;
}


struct Case {
    const char* name;
    testsvc::Generation gen;
    const char* genArg;
    bool chunked;
    bool socks5;  // through microsocks
};

class StandInBroadcast : public ::testing::TestWithParam<Case> {};

TEST_P(StandInBroadcast, EveryUnitArrivesByTheSplitRule)
{
    const Case& c = GetParam();
    testsvc::ServiceConfig cfg;
    cfg.gen = c.gen;
    cfg.roles = testsvc::kRoleCasterMedia;
    testsvc::CTestService svc(cfg);
    ASSERT_EQ(0u, svc.Start());
    std::string proxyArg;
    testsupport::CExternalServer proxy;
    if (c.socks5) {
        if (!testsupport::OnPath("microsocks")) GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
        const int port = testsupport::FreeLoopbackPort();
        ASSERT_TRUE(proxy.Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}, port));
        proxyArg = " --socks5 127.0.0.1:" + std::to_string(port);
    }
    const ProgramRun run = RunStandIn(std::string("broadcast --gen ") + c.genArg + " --host " + svc.Host() + " --port " +
                                      std::to_string(svc.Port()) + " --seconds 2" + (c.chunked ? " --chunked" : "") +
                                      proxyArg);
    ASSERT_EQ(0, run.status) << run.out;
    const long long videos = Figure(run.out, "video");
    const long long audios = Figure(run.out, "audio");
    ASSERT_GT(videos, 31) << run.out;  // the small key frame is unit 31
    ASSERT_GT(audios, 0) << run.out;
    EXPECT_EQ(1, Figure(run.out, "small_key"));
    const long long channel = Figure(run.out, "channel");
    ASSERT_GT(channel, 0) << run.out;
    EXPECT_TRUE(svc.Channel(channel).stopped);  // the close sent its stop

    // The service's notes, per data type and per-type number.
    std::map<int64_t, std::vector<std::pair<int64_t, int64_t>>> video;  // number -> (length, attr)
    std::vector<int64_t> audioNumbers;
    for (const auto& n : svc.Requests()) {
        if (n.type == testsvc::msg::kVideoData)
            video[n.fields.at("typeSeq")].push_back({n.fields.at("payloadLen"), n.fields.at("attr")});
        else if (n.type == testsvc::msg::kAudioData)
            audioNumbers.push_back(n.fields.at("typeSeq"));
    }
    ASSERT_EQ(static_cast<size_t>(videos), video.size());
    EXPECT_EQ(1, video.begin()->first);
    EXPECT_EQ(videos, video.rbegin()->first);
    ASSERT_EQ(static_cast<size_t>(audios), audioNumbers.size());
    for (size_t i = 0; i < audioNumbers.size(); ++i) EXPECT_EQ(static_cast<int64_t>(i + 1), audioNumbers[i]);

    for (const auto& [number, parts] : video) {
        SCOPED_TRACE("video unit " + std::to_string(number));
        const bool key = (number - 1) % 30 == 0;
        const int64_t keyBit = key ? 0x10000 : 0;
        const bool small = number == 31;
        const bool large = !small && (key || number % 7 == 3);
        if (small) {
            ASSERT_EQ(1u, parts.size());
            EXPECT_EQ(2000, parts[0].first);
            EXPECT_EQ(0x10000, parts[0].second);  // a key frame shorter than a chunk: whole
        } else if (large && c.chunked) {
            ASSERT_EQ(3u, parts.size());
            EXPECT_EQ(4096, parts[0].first);
            EXPECT_EQ(4096, parts[1].first);
            EXPECT_EQ(1808, parts[2].first);
            EXPECT_EQ(keyBit | 0x40001, parts[0].second);
            EXPECT_EQ(0x40002, parts[1].second);
            EXPECT_EQ(0x40004, parts[2].second);
        } else {
            ASSERT_EQ(1u, parts.size());
            EXPECT_EQ(large ? 10000 : 1500, parts[0].first);
            EXPECT_EQ(keyBit, parts[0].second);
        }
    }
}

const Case kCases[] = {
    {"QRXChunked", testsvc::Generation::QRX, "qrx", true, false},
    {"ZVPChunked", testsvc::Generation::ZVP, "zvp", true, false},
    {"QRXThroughSocks5", testsvc::Generation::QRX, "qrx", true, true},
    {"ZVPThroughSocks5", testsvc::Generation::ZVP, "zvp", true, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, StandInBroadcast, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The proxy setting is used: a SOCKS5 proxy that is not there fails the start.
TEST(StandInBroadcastProxy, ADeadProxyFailsTheStart)
{
    testsvc::ServiceConfig cfg;
    cfg.roles = testsvc::kRoleCasterMedia;
    testsvc::CTestService svc(cfg);
    ASSERT_EQ(0u, svc.Start());
    const int dead = testsupport::FreeLoopbackPort();
    const ProgramRun run = RunStandIn("broadcast --host " + svc.Host() + " --port " + std::to_string(svc.Port()) +
                                      " --seconds 1 --socks5 127.0.0.1:" + std::to_string(dead));
    EXPECT_NE(0, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("standin: mode=broadcast error=0x")) << run.out;
    EXPECT_TRUE(svc.Requests().empty());
}

}  // namespace

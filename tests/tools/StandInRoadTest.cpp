// The whole road on one machine: the stand-in broadcaster → the loopback
// test service (all roles, relaying the broadcaster's units to the viewers of
// its channel) → the stand-in viewer, each program a process of its own,
// inside a network namespace of the test's own (root; skipped otherwise).
// Every unit the viewer takes passes its checks: per-type order without gap
// or duplicate, pattern and checksum, large units joined from chunks, the
// small key frame whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CTestService.h"
#include "TestSvcTypes.h"
#include "support/CExternalServer.h"
#include "support/ChildProcess.h"
#include "support/LoopbackNetns.h"
#include "support/SpawnedProgram.h"

extern char** environ;

namespace {

using spawned::Figure;
using spawned::Program;
using spawned::ReadAll;


struct Case {
    const char* name;
    testsvc::Generation gen;
    const char* genArg;
    unsigned opMode;
    bool socks5;  // both programs connect through microsocks
};

class StandInRoad : public ::testing::TestWithParam<Case> {};

TEST_P(StandInRoad, ViewerTakesEveryUnitIntact)
{
    if (!testsupport::CanMakeNetns()) GTEST_SKIP() << "needs root for a network namespace of its own";
    const Case c = GetParam();
    if (c.socks5 && !testsupport::OnPath("microsocks"))
        GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
    std::string result;
    const bool ok = testsupport::RunInChildProcess(
        [&]() -> std::string {
            testsvc::ServiceConfig cfg;
            cfg.gen = c.gen;
            cfg.roles = testsvc::kRoleAll;
            // The description viewers get asks for chunk reassembly, as the
            // broadcaster's does (the engine's default mode word chunks).
            cfg.channel.bropt = 0x2000;
            testsvc::CTestService svc(cfg);
            CHILD_EXPECT(svc.Start() == 0, "service start");
            char dir[] = "/tmp/zqrx-road-XXXXXX";
            CHILD_EXPECT(mkdtemp(dir) != nullptr, "temporary directory");
            const std::string castOut = std::string(dir) + "/cast.txt", viewOut = std::string(dir) + "/view.txt";
            const std::string port = std::to_string(svc.Port()), op = std::to_string(c.opMode);
            std::vector<std::string> castArgs{ZQRX_STANDIN_PATH, "broadcast", "--gen",   c.genArg, "--host",
                                              svc.Host(),        "--port",    port,      "--seconds", "6",
                                              "--opmode",        op,          "--chunked"};
            std::vector<std::string> viewArgs{ZQRX_STANDIN_PATH, "view", "--gen", c.genArg, "--host",
                                              svc.Host(),        "--port", port,  "--seconds", "4",
                                              "--opmode",        op,     "--playout-s", "0"};
            testsupport::CExternalServer proxy;
            if (c.socks5) {
                const int proxyPort = testsupport::FreeLoopbackPort();
                CHILD_EXPECT(proxy.Start({"microsocks", "-i", "127.0.0.1", "-p", std::to_string(proxyPort)}, proxyPort),
                             "microsocks start");
                for (auto* args : {&castArgs, &viewArgs}) {
                    args->push_back("--socks5");
                    args->push_back("127.0.0.1:" + std::to_string(proxyPort));
                }
            }
            Program cast(castArgs, castOut);
            long long channel = -1;
            for (int i = 0; i < 500 && channel <= 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                channel = Figure(ReadAll(castOut), "channel");
            }
            CHILD_EXPECT(channel > 0, "the broadcaster's channel id: " + ReadAll(castOut));
            viewArgs.push_back("--channel");
            viewArgs.push_back(std::to_string(channel));
            Program view(viewArgs, viewOut);
            const int viewRc = view.Wait(30000);
            const int castRc = cast.Wait(30000);
            const std::string v = ReadAll(viewOut);
            CHILD_EXPECT(viewRc == 0, "viewer: " + v);
            CHILD_EXPECT(castRc == 0, "broadcaster: " + ReadAll(castOut));
            CHILD_EXPECT(Figure(v, "received") > 60, "too few units: " + v);
            CHILD_EXPECT(Figure(v, "reassembled") > 0, "no unit joined from chunks: " + v);
            CHILD_EXPECT(Figure(v, "small_key") == 1, "the small key frame: " + v);
            CHILD_EXPECT(Figure(v, "threads_left") == 0, "viewer threads left: " + v);
            CHILD_EXPECT(Figure(ReadAll(castOut), "threads_left") == 0, "broadcaster threads left");
            return v;
        },
        &result, [] { return testsupport::EnterLoopbackOnlyNetns(); }, 90);
    std::printf("%s", result.c_str());  // the viewer's figures
    EXPECT_TRUE(ok) << result;
    EXPECT_EQ(std::string::npos, result.find("failed:")) << result;
}

const Case kCases[] = {
    {"QRX", testsvc::Generation::QRX, "qrx", 0, false},
    {"QRXOpModeBit0", testsvc::Generation::QRX, "qrx", 1, false},
    {"ZVP", testsvc::Generation::ZVP, "zvp", 0, false},
    {"ZVPOpModeBit0", testsvc::Generation::ZVP, "zvp", 1, false},
    {"QRXThroughSocks5", testsvc::Generation::QRX, "qrx", 0, true},
    {"ZVPThroughSocks5", testsvc::Generation::ZVP, "zvp", 0, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, StandInRoad, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

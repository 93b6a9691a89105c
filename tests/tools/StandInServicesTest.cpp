// The stand-in with the engine's services, as a swarm runs it: the
// environment names the test service's web side as the API host, and the
// engine's service-value query reaches it there (the media server's host,
// which the stand-in points the other service hosts at, serves no HTTP).
// Inside a network namespace of the test's own (root; skipped otherwise).
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "CTestService.h"
#include "CTestWebService.h"
#include "TestSvcProfile.h"
#include "support/ChildProcess.h"
#include "support/LoopbackNetns.h"
#include "support/SpawnedProgram.h"

namespace {

using spawned::Program;
using spawned::ReadAll;

bool Asked(const testsvc::CTestWebService& web, const std::string& target)
{
    for (const auto& r : web.Requests())
        if (r.target == target) return true;
    return false;
}

TEST(StandInServices, ServiceValuesComeFromTheApiHostTheEnvironmentNames)
{
    if (!testsupport::CanMakeNetns()) GTEST_SKIP() << "needs root for a network namespace of its own";
    std::string result;
    const bool ok = testsupport::RunInChildProcess(
        [&]() -> std::string {
            testsvc::CTestService svc(testsvc::ServiceConfig{});
            CHILD_EXPECT(svc.Start() == 0, "service start");
            testsvc::CTestWebService web;
            testsvc::ServiceProfile profile;
            testsvc::RouteProfile(web, profile);
            CHILD_EXPECT(web.Start() == 0, "web side start");
            CHILD_EXPECT(setenv("ZORVQRX_QRX_API_HOST_PRODUCTION", web.HostPort().c_str(), 1) == 0 &&
                             setenv("ZORVQRX_PARAM_FILE_HOST", web.HostPort().c_str(), 1) == 0,
                         "environment");
            char dir[] = "/tmp/zqrx-services-XXXXXX";
            CHILD_EXPECT(mkdtemp(dir) != nullptr, "temporary directory");
            const std::string out = std::string(dir) + "/cast.txt";
            Program cast({ZQRX_STANDIN_PATH, "broadcast", "--services", "--host", svc.Host(), "--port",
                          std::to_string(svc.Port()), "--seconds", "0"},
                         out);
            // The service values are asked for first, the parameter document
            // right after: once the document is asked for, the values' query
            // is over, wherever it went.
            bool document = false;
            for (int i = 0; i < 6000 && !document; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                document = Asked(web, "/ondriva/param/qrx.param");
            }
            const bool asked = Asked(web, "/svc/trelvin/api/vandel/system/all");
            cast.Signal(SIGTERM);
            const int rc = cast.Wait(30000);
            (void)!system((std::string("rm -rf ") + dir).c_str());
            CHILD_EXPECT(rc == 0, "broadcaster after SIGTERM: " + ReadAll(out));
            CHILD_EXPECT(document, "the parameter document was never asked for");
            CHILD_EXPECT(asked, "the service values were never asked for at the web side");
            return "ok\n";
        },
        &result, [] { return testsupport::EnterLoopbackOnlyNetns(); }, 100);
    EXPECT_TRUE(ok) << result;
    EXPECT_EQ(std::string::npos, result.find("failed:")) << result;
}

}  // namespace

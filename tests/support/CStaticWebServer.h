// A real web server for static documents: python3 -m http.server serving a
// directory that the test wrote, on 127.0.0.1 and an ephemeral port (port 0;
// the port it got is read from its first line of output), up and answering
// when Start returns. Tests skip when python3 is missing:
//
//   if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
//   testsupport::CStaticWebServer www;
//   ASSERT_GT(www.Start(dir), 0) << "python3 -m http.server did not start";
//   ... GET http://www.HostPort()/file ...
//
// Header-only, for the tests of any folder: #include "support/CStaticWebServer.h".
#pragma once

#include <cstdlib>
#include <string>

#include "support/CExternalServer.h"

namespace testsupport {

class CStaticWebServer : public CReportedPortServer {
public:
    static constexpr const char* kMissing = "python3 is not installed (python3 -m http.server serves the documents)";

    static bool Available() { return OnPath("python3"); }

    // Serves `dir`; the port, or 0 when the server did not start.
    int Start(const std::string& dir, int timeoutMs = 15000) {
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        return StartProgram(
            {"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "0", "--directory", dir},
            [](const std::string& line) {
                const size_t p = line.find(" port ");
                return p == std::string::npos ? 0 : std::atoi(line.c_str() + p + 6);
            },
            timeoutMs);
    }
};

}  // namespace testsupport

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

class CStaticWebServer {
public:
    static constexpr const char* kMissing = "python3 is not installed (python3 -m http.server serves the documents)";

    static bool Available() { return OnPath("python3"); }

    ~CStaticWebServer() { Stop(); }

    // Serves `dir`; the port, or 0 when the server did not start.
    int Start(const std::string& dir, int timeoutMs = 15000) {
        Stop();
        if (!server_.Spawn({"python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "0", "--directory", dir},
                           true))
            return 0;
        // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
        std::string line;
        int port = 0;
        while (port == 0 && server_.ReadLine(&line, timeoutMs)) {
            size_t p = line.find(" port ");
            if (p != std::string::npos) port = std::atoi(line.c_str() + p + 6);
        }
        if (port <= 0 || port > 65535 || !server_.WaitForPort(port, timeoutMs)) {
            server_.Stop();
            return 0;
        }
        port_ = port;
        return port_;
    }

    void Stop() {
        server_.Stop();
        port_ = 0;
    }

    int Port() const { return port_; }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    CExternalServer server_;
    int port_ = 0;
};

}  // namespace testsupport

// An HTTPS server on the loopback for documents a test wrote: `openssl
// s_server -WWW` serving a directory, with certificate authorities and server
// certificates that the test makes with the openssl command. Tests skip when
// openssl is missing:
//
//   if (!testsupport::CTlsTestServer::Available()) GTEST_SKIP() << testsupport::CTlsTestServer::kMissing;
//   ASSERT_TRUE(testsupport::CTlsTestServer::MakeCa(dir, "ca"));
//   ASSERT_TRUE(testsupport::CTlsTestServer::MakeCert(dir, "ca", "srv", "IP:127.0.0.1"));
//   testsupport::CTlsTestServer tls;
//   ASSERT_GT(tls.Start(dir + "/www", dir + "/srv"), 0);
//   ... GET https://127.0.0.1:<port>/path trusting dir + "/ca.pem" ...
//
// Header-only, for the tests of any folder: #include "support/CTlsTestServer.h".
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "CExternalServer.h"

namespace testsupport {

class CTlsTestServer : public CReportedPortServer {
public:
    static constexpr const char* kMissing = "openssl is not installed (openssl s_server serves the HTTPS documents)";

    static bool Available() { return OnPath("openssl"); }

    // Runs a command with its output on /dev/null; true when it exits 0.
    static bool Run(const std::vector<std::string>& args) {
        CExternalServer command;
        return command.Spawn(args, false) && command.WaitForExit();
    }

    // <dir>/<name>.key and <dir>/<name>.pem: a self-signed authority.
    static bool MakeCa(const std::string& dir, const std::string& name) {
        return Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "2", "-subj",
                    "/CN=" + name + " test authority", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                    "keyUsage=critical,keyCertSign,cRLSign"});
    }

    // <dir>/<name>.key and <dir>/<name>.pem: a server certificate for the
    // subject alternative names san ("IP:127.0.0.1", "DNS:x.test", ...),
    // signed by the authority <dir>/<ca>.
    static bool MakeCert(const std::string& dir, const std::string& ca, const std::string& name,
                         const std::string& san) {
        const std::string base = dir + "/" + name;
        {
            std::ofstream ext(base + ".ext");
            ext << "subjectAltName=" << san << "\nextendedKeyUsage=serverAuth\n";
        }
        return Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", base + ".key", "-out", base + ".csr", "-subj", "/CN=" + name}) &&
               Run({"openssl", "x509", "-req", "-in", base + ".csr", "-CA", dir + "/" + ca + ".pem", "-CAkey",
                    dir + "/" + ca + ".key", "-set_serial", "1", "-days", "2", "-extfile", base + ".ext", "-out",
                    base + ".pem"});
    }

    // Serves root with the certificate <cert>.pem and key <cert>.key; the
    // port, or 0 when the server did not start.
    int Start(const std::string& root, const std::string& cert, int timeoutMs = 15000) {
        // s_server -WWW serves paths below its working directory.
        const std::string command = "cd '" + root + "' && exec openssl s_server -accept 127.0.0.1:0 -cert '" +
                                    cert + ".pem' -key '" + cert + ".key' -WWW";
        // "ACCEPT 127.0.0.1:41234"
        return StartProgram({"sh", "-c", command}, [](const std::string& line) {
            const size_t colon = line.rfind(':');
            return line.rfind("ACCEPT ", 0) == 0 && colon != std::string::npos ? std::atoi(line.c_str() + colon + 1)
                                                                                : 0;
        }, timeoutMs);
    }
};

}  // namespace testsupport

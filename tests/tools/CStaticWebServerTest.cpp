// Tests of the static-document server helper (tests/support/CStaticWebServer.h)
// that tests use to serve files they wrote through a real web server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "RawHttp.h"
#include "support/CStaticWebServer.h"

namespace {

// Gives a test a temporary directory of its own to serve, and removes it with its content
// afterwards.
class CStaticWebServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zqrx-www-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // dir_ is still empty when mkdtemp failed. The error_code overload keeps a failed removal
        // from throwing out of the teardown.
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    void Write(const std::string& name, const std::string& data) {
        std::ofstream f(dir_ + "/" + name, std::ios::binary);
        f.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    std::string dir_;
};

TEST_F(CStaticWebServerTest, ServesTheDirectoryOnAnEphemeralLoopbackPort) {
    if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
    // The explicit length keeps the bytes from the NUL on: 18 before it, the NUL and "bin" make
    // 22. Built from the literal alone, the string would stop at 18 and binary content would go
    // untested.
    const std::string param("[param]\nkey=value\n\0bin", 22);
    Write("qrx.param", param);
    testsupport::CStaticWebServer www;
    const int port = www.Start(dir_);
    ASSERT_GT(port, 0) << "python3 -m http.server did not start";
    EXPECT_EQ(www.Port(), port);
    EXPECT_EQ(www.HostPort(), "127.0.0.1:" + std::to_string(port));

    rawhttp::Reply r;
    ASSERT_EQ(rawhttp::Exchange(uint16_t(port), rawhttp::Get("/qrx.param"), &r), rawhttp::End::Ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, param);
    ASSERT_EQ(rawhttp::Exchange(uint16_t(port), rawhttp::Get("/missing"), &r), rawhttp::End::Ok);
    EXPECT_EQ(r.status, 404);

    // A second server on its own port, for a second directory.
    testsupport::CStaticWebServer other;
    const int otherPort = other.Start(dir_);
    ASSERT_GT(otherPort, 0);
    // Both servers are still running here, so they cannot share a port.
    EXPECT_NE(otherPort, port);

    // The port was saved in a local because Stop resets Port() to 0.
    www.Stop();
    EXPECT_EQ(www.Port(), 0);
    rawhttp::Conn c;
    EXPECT_FALSE(c.Connect(uint16_t(port))) << "the server is gone after Stop";
}

}  // namespace

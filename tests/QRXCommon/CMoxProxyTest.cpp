// The proxy setting and the tunnel handshakes, against a scripted proxy on
// loopback (a server thread that answers exactly as each case needs: failure
// replies, replies split byte by byte, silence, tunnel bytes glued to the
// reply), plus the reply parsers on bytes.
#include "CMoxProxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "CMoxLog.h"
#include "CMoxProxyReply.h"
#include "CMoxSocket.h"
#include "LogTestSupport.h"
#include "SockTestUtil.h"

using namespace socktest;

namespace {

// Accepts one connection and runs a script on it in its own thread.
class FakeProxy {
public:
    using Script = std::function<void(int fd)>;
    // The socket is already listening when the constructor returns, so a client may connect before
    // the thread reaches its accept. listener_ must be declared before port_, which is read from
    // it, and the thread starts only when both are set.
    explicit FakeProxy(Script script) : listener_(Listen4()), port_(LocalPort(listener_.get())) {
        thread_ = std::thread([this, script] {
            Fd c = AcceptOne(listener_.get(), 10000);
            if (c.get() < 0) return;
            NoDelay(c.get());
            script(c.get());
            // Linger until the client is done, so a close never races its reads.
            ReadN(c.get(), 1 << 20, 3000);
        });
    }
    // Joining here means that whatever a script captures by reference must be declared before the
    // FakeProxy, so that it outlives the thread.
    ~FakeProxy() { thread_.join(); }
    unsigned short port() const { return port_; }

private:
    Fd listener_;
    unsigned short port_;
    std::thread thread_;
};

// Reads one byte at a time so that it stops exactly behind the blank line and takes nothing that
// follows. An empty read, from a close or a timeout, or 16384 bytes end it as well, and the caller
// then gets what has come so far.
std::string ReadHeader(int fd) {
    std::string h;
    while (h.size() < 16384 && (h.size() < 4 || h.compare(h.size() - 4, 4, "\r\n\r\n") != 0)) {
        std::string c = ReadN(fd, 1);
        if (c.empty()) break;
        h += c;
    }
    return h;
}

void SendSplit(int fd, const std::string& data, bool byteByByte) {
    if (!byteByByte) {
        WriteAll(fd, data);
        return;
    }
    // Together with NoDelay on the proxy's socket, the pause makes it likely that each byte
    // arrives alone, so the client has to cope with partial replies.
    for (char c : data) {
        WriteAll(fd, &c, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Builds the string by length, so zero bytes are kept; a C string literal would end at the first
// one.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

// High byte first, as the SOCKS messages need it: 4321 is 0x10E1 and becomes 0x10, 0xE1.
std::string PortBE(unsigned short p) { return Bytes({p >> 8, p & 0xFF}); }

class ProxyTest : public ::testing::Test {
protected:
    // The setting belongs to a process-wide instance, so a proxy left behind would redirect the
    // connections of later tests.
    void TearDown() override { CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_NONE, nullptr, 0, nullptr, nullptr); }

    void Use(ENUM_PROXY_TYPE type, unsigned short port, const wchar_t* user = nullptr, const wchar_t* pass = nullptr) {
        CMoxProxy::Instance()->SetProxyInfo(type, L"127.0.0.1", port, user, pass);
    }
    // The destination as the client asks for it; the fake proxy never
    // connects anywhere.
    static constexpr unsigned short kDestPort = 4321;
};

}  // namespace

// ---- the setting --------------------------------------------------------------

TEST_F(ProxyTest, SettingIgnoresInvalidTypeOrMissingHost) {
    CMoxProxy* p = CMoxProxy::Instance();
    EXPECT_EQ(p, CMoxProxy::Instance());
    // 4 lies outside the valid types, and the call must not turn a proxy on.
    p->SetProxyInfo(static_cast<ENUM_PROXY_TYPE>(4), L"127.0.0.1", 1080, nullptr, nullptr);
    EXPECT_EQ(p->GetProxyType(), PROXY_TYPE_NONE);
    p->SetProxyInfo(PROXY_TYPE_HTTP, L"", 1080, nullptr, nullptr);
    EXPECT_EQ(p->GetProxyType(), PROXY_TYPE_NONE);
    p->SetProxyInfo(PROXY_TYPE_HTTP, nullptr, 1080, nullptr, nullptr);
    EXPECT_EQ(p->GetProxyType(), PROXY_TYPE_NONE);

    p->SetProxyInfo(PROXY_TYPE_SOCKS5, L"localhost", 1080, L"u", L"pw");
    CMoxProxyInfo info = p->GetProxyInfo();
    EXPECT_EQ(info.type, PROXY_TYPE_SOCKS5);
    EXPECT_EQ(info.host, L"127.0.0.1");  // a name is resolved when it is set
    EXPECT_EQ(info.port, 1080);
    EXPECT_EQ(info.user, L"u");
    EXPECT_EQ(info.password, L"pw");
}

TEST_F(ProxyTest, UnresolvableProxyNameFailsEveryConnect) {
    Fd dest = Listen4();
    // The .invalid domain is reserved and never resolves. The type is kept with an empty host, so
    // the failed name stays visible as a broken proxy instead of looking like no proxy.
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_HTTP, L"no-such-proxy.invalid", 3128, nullptr, nullptr);
    EXPECT_EQ(CMoxProxy::Instance()->GetProxyType(), PROXY_TYPE_HTTP);
    EXPECT_TRUE(CMoxProxy::Instance()->GetProxyInfo().host.empty());
    for (bool ipv6 : {false, true}) {
        CMoxSocket s(ipv6);
        // dest is really listening, so falling back to a direct connection would succeed here and
        // fail the test.
        MoxResult rc = s.ConnectHost(L"127.0.0.1", LocalPort(dest.get()));
        EXPECT_NE(rc, 0u);
        EXPECT_FALSE(s.IsValid());
    }
}

TEST_F(ProxyTest, TypeNoneConnectsDirect) {
    Fd dest = Listen4();
    CMoxProxy::Instance()->SetProxyInfo(static_cast<ENUM_PROXY_TYPE>(4), L"127.0.0.1", 1, nullptr, nullptr);
    CMoxSocket s(false);
    EXPECT_EQ(s.ConnectHost(L"127.0.0.1", LocalPort(dest.get())), 0u);
    s.Close();
}

// The two settings differ in type, host, port and user, so a snapshot mixing them would fail one
// of the checks below. A read before the first write sees no proxy and matches neither branch.
TEST_F(ProxyTest, SnapshotsStayWholeWhileTheSettingChanges) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            if (i & 1) CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_HTTP, L"127.0.0.1", 1, L"alpha", L"a");
            else CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.2", 2, L"beta", L"b");
        }
    });
    for (int i = 0; i < 20000; ++i) {
        CMoxProxyInfo info = CMoxProxy::Instance()->GetProxyInfo();
        if (info.type == PROXY_TYPE_HTTP) {
            ASSERT_EQ(info.host, L"127.0.0.1");
            ASSERT_EQ(info.port, 1);
            ASSERT_EQ(info.user, L"alpha");
        } else if (info.type == PROXY_TYPE_SOCKS5) {
            ASSERT_EQ(info.host, L"127.0.0.2");
            ASSERT_EQ(info.port, 2);
            ASSERT_EQ(info.user, L"beta");
        }
    }
    stop = true;
    writer.join();
}

// ---- HTTP CONNECT --------------------------------------------------------------

TEST_F(ProxyTest, HttpTunnelKeepsBytesAfterTheReplyHoweverSplit) {
    // The first pass sends reply and tunnel data together, so a client reading too much would
    // swallow data; the second sends single bytes, so one that expects a whole reply per read
    // would fail.
    for (bool split : {false, true}) {
        std::string request;
        FakeProxy proxy([&](int fd) {
            request = ReadHeader(fd);
            // Reply and the tunnel's first bytes in one go (or byte by byte).
            SendSplit(fd, "HTTP/1.1 200 Connection established\r\nProxy-agent: fake\r\n\r\nTUNNEL", split);
        });
        Use(PROXY_TYPE_HTTP, proxy.port(), L"user", L"pass");
        CMoxSocket s(false);
        ASSERT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), 0u) << "split=" << split;
        unsigned char buf[6];
        // The six bytes belong to the tunnelled connection, and the handshake must leave them, or
        // hand them on, for the first RecvData.
        EXPECT_EQ(s.RecvData(buf, 6, 0), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "TUNNEL");
        // request can be read while the proxy thread still runs, because the script filled it
        // before sending the reply that ConnectHost waited for.
        s.Close();
        // Credentials only for the proxy: Proxy-Authorization, never Authorization.
        EXPECT_EQ(request,
                  "CONNECT 127.0.0.1:4321 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n"
                  "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n");
    }
}

TEST_F(ProxyTest, HttpUserWithoutPasswordSendsNoCredentials) {
    std::string request;
    FakeProxy proxy([&](int fd) {
        request = ReadHeader(fd);
        WriteAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
    });
    Use(PROXY_TYPE_HTTP, proxy.port(), L"user", nullptr);
    CMoxSocket s(false);
    EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), 0u);
    s.Close();
    // A user without a password leaves the Proxy-Authorization header out altogether instead of
    // sending an empty password.
    EXPECT_EQ(request, "CONNECT 127.0.0.1:4321 HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n");
}

TEST_F(ProxyTest, HttpFailureReplies) {
    // A refused status is added to a base code: 407 is 0x197, so 0xE0015000 becomes 0xE0015197. A
    // reply that is not understood, or whose header does not end in time, gives 0xE0014000.
    struct Case {
        const char* name;
        std::string reply;
        MoxResult rc;
    } cases[] = {
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", 0xE0015197},
        {"http2", "HTTP/2 200 OK\r\n\r\n", 0xE0014000},
        {"no blank line in 4096 bytes", "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'a'), 0xE0014000},
        {"closed early", "HTTP/1.1 200 OK\r\n", mox::kSockClosed},
    };
    for (const Case& c : cases) {
        FakeProxy proxy([&](int fd) {
            ReadHeader(fd);
            WriteAll(fd, c.reply);
            // Only this case ends the stream. In the others the connection stays open, so their
            // errors must come from the bytes received and not from a close.
            if (c.rc == mox::kSockClosed) shutdown(fd, SHUT_WR);
        });
        Use(PROXY_TYPE_HTTP, proxy.port());
        CMoxSocket s(false);
        EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), c.rc) << c.name;
        EXPECT_FALSE(s.IsValid()) << c.name;
    }
}

TEST_F(ProxyTest, SilentProxyTimesOutUnderTheConnectTimeout) {
    for (ENUM_PROXY_TYPE type : {PROXY_TYPE_HTTP, PROXY_TYPE_SOCKS4, PROXY_TYPE_SOCKS5}) {
        // The empty script answers nothing, but FakeProxy goes on reading for up to 3 seconds, so
        // the client meets silence and not a closed connection.
        FakeProxy proxy([](int) {});
        Use(type, proxy.port());
        CMoxSocket s(false);
        s.m_nConnTimeout = 300;
        auto t0 = Clock::now();
        EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), mox::kSockRecvTimeout) << type;
        long long ms = MsSince(t0);
        // The lower bound shows that the client really waited its 300 ms; the upper one lies below
        // the proxy's 3 second linger, so the proxy's close cannot be what ended the wait.
        EXPECT_GE(ms, 280);
        EXPECT_LT(ms, 2500);
        EXPECT_FALSE(s.IsValid());
        EXPECT_EQ(s.GetSavedError(), ETIMEDOUT);
    }
}

TEST_F(ProxyTest, AbortCallbackEndsTheHandshake) {
    FakeProxy proxy([](int) {});
    Use(PROXY_TYPE_SOCKS5, proxy.port());
    CMoxSocket s(false);
    s.m_nConnTimeout = 20000;
    std::atomic<int> calls{0};
    // The lambda captures nothing, so it can be passed as a plain function pointer, and the
    // counter travels through the void pointer. It returns 0 twice and 1 from the third call on,
    // which asks for the abort.
    auto cb = [](void* p) -> int { return ++*static_cast<std::atomic<int>*>(p) >= 3 ? 1 : 0; };
    auto t0 = Clock::now();
    EXPECT_EQ(s.ConnectHostWithCB(L"127.0.0.1", kDestPort, &calls, cb), mox::kSockConnect);
    // With a connect timeout of 20 seconds, only the callback can have ended the handshake this
    // early.
    EXPECT_LT(MsSince(t0), 2000);
    EXPECT_FALSE(s.IsValid());
}

TEST_F(ProxyTest, HttpRequestThatDoesNotFitIsRefused) {
    // The start value tells a script that never ran from one that ran and read nothing.
    std::string seen = "unset";
    {
        FakeProxy proxy([&](int fd) { seen = ReadN(fd, 1, 3000); });
        // The user, a colon and 4000 characters make 4005 bytes, which Base64 turns into 5340
        // characters.
        std::wstring longPass(4000, L'p');
        Use(PROXY_TYPE_HTTP, proxy.port(), L"user", longPass.c_str());
        CMoxSocket s(false);
        EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), mox::kErrInvalidArgument);
        EXPECT_FALSE(s.IsValid());
    }
    // The block above has ended, so the proxy thread is joined and seen has its final value.
    EXPECT_EQ(seen, "");  // nothing reached the proxy before the close
}

// ---- SOCKS4 ------------------------------------------------------------------

TEST_F(ProxyTest, Socks4GrantedSplitWithTunnelBytes) {
    std::string request;
    FakeProxy proxy([&](int fd) {
        // Nine bytes are fixed: version, command, two of port, four of address and the closing
        // zero. The user name adds three.
        request = ReadN(fd, 9 + 3);
        // The reply is always eight bytes long, so the client must stop there and leave "S4" for
        // RecvData.
        SendSplit(fd, Bytes({0x00, 0x5A, 0, 0, 0, 0, 0, 0}) + "S4", true);
    });
    Use(PROXY_TYPE_SOCKS4, proxy.port(), L"bob");
    CMoxSocket s(false);
    ASSERT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), 0u);
    EXPECT_EQ(request, Bytes({4, 1}) + PortBE(kDestPort) + Bytes({127, 0, 0, 1}) + "bob" + Bytes({0}));
    unsigned char buf[2];
    EXPECT_EQ(s.RecvData(buf, 2, 0), 0u);
    EXPECT_EQ(std::memcmp(buf, "S4", 2), 0);
    s.Close();
}

TEST_F(ProxyTest, Socks4Refused) {
    FakeProxy proxy([&](int fd) {
        // Without a user the request is just the nine fixed bytes, with the closing zero still
        // sent.
        ReadN(fd, 9);
        WriteAll(fd, Bytes({0x00, 0x5B, 0, 0, 0, 0, 0, 0}));
    });
    Use(PROXY_TYPE_SOCKS4, proxy.port());
    CMoxSocket s(false);
    // The proxy's reply code is added to a base: 0xE0011000 + 0x5B.
    EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), 0xE001105Bu);
    EXPECT_FALSE(s.IsValid());
}

// ---- SOCKS5 ------------------------------------------------------------------

TEST_F(ProxyTest, Socks5NoAuthIPv6BoundAddressByteByByte) {
    std::string greeting, request;
    FakeProxy proxy([&](int fd) {
        greeting = ReadN(fd, 3);
        WriteAll(fd, Bytes({5, 0}));
        // Four bytes of header, four of IPv4 address and two of port.
        request = ReadN(fd, 10);
        // Address type 4 announces a 16-byte address, so the reply is 4 + 16 + 2 = 22 bytes
        // although the request carried an IPv4 address. A client that assumed ten bytes would
        // leave twelve in front of "T6".
        std::string reply = Bytes({5, 0, 0, 4});
        reply += std::string(16, '\x01');
        reply += PortBE(9999);
        SendSplit(fd, reply + "T6", true);
    });
    Use(PROXY_TYPE_SOCKS5, proxy.port());
    CMoxSocket s(false);
    ASSERT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), 0u);
    // Without credentials the client offers one method, 0, for no authentication.
    EXPECT_EQ(greeting, Bytes({5, 1, 0}));
    EXPECT_EQ(request, Bytes({5, 1, 0, 1, 127, 0, 0, 1}) + PortBE(kDestPort));
    unsigned char buf[2];
    EXPECT_EQ(s.RecvData(buf, 2, 0), 0u);  // all 22 reply bytes were consumed
    EXPECT_EQ(std::memcmp(buf, "T6", 2), 0);
    s.Close();
}

TEST_F(ProxyTest, Socks5UserPassDomainBoundAddressGluedToTunnelBytes) {
    std::string greeting, auth;
    FakeProxy proxy([&](int fd) {
        greeting = ReadN(fd, 3);
        WriteAll(fd, Bytes({5, 2}));
        // Version and two length bytes, then four for the user and six for the password.
        auth = ReadN(fd, 3 + 4 + 6);
        WriteAll(fd, Bytes({1, 0}));
        ReadN(fd, 10);
        // Type 3 puts a length byte before the name, so the reply ends after 4 + 1 + 9 + 2 = 16
        // bytes and "DOM" is tunnel data.
        WriteAll(fd, Bytes({5, 0, 0, 3, 9}) + "localhost" + PortBE(1) + "DOM");
    });
    Use(PROXY_TYPE_SOCKS5, proxy.port(), L"user", L"secret");
    CMoxSocket s(true);  // resolver path: the handshake resolves the name itself
    ASSERT_EQ(s.ConnectHost(L"localhost", kDestPort), 0u);
    // With both user and password set, only method 2 is offered, so the proxy cannot choose to go
    // on without authentication.
    EXPECT_EQ(greeting, Bytes({5, 1, 2}));
    EXPECT_EQ(auth, Bytes({1, 4}) + "user" + Bytes({6}) + "secret");
    unsigned char buf[3];
    EXPECT_EQ(s.RecvData(buf, 3, 0), 0u);
    EXPECT_EQ(std::memcmp(buf, "DOM", 3), 0);
    s.Close();
}

TEST_F(ProxyTest, Socks5UserWithoutPasswordOffersNoAuthOnly) {
    std::string greeting;
    FakeProxy proxy([&](int fd) {
        greeting = ReadN(fd, 3);
        WriteAll(fd, Bytes({5, 0xFF}));
    });
    // An empty password counts as a missing one, just like the null pointer in the HTTP test.
    Use(PROXY_TYPE_SOCKS5, proxy.port(), L"user", L"");
    CMoxSocket s(false);
    // 0xFF means that the proxy accepts none of the offered methods, which has an error code of
    // its own.
    EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), 0xE0012000u);
    EXPECT_EQ(greeting, Bytes({5, 1, 0}));
}

TEST_F(ProxyTest, Socks5FailureReplies) {
    // Each case plays the handshake up to the step that fails; an empty authReply or connectReply
    // ends the script there. The codes tell the steps apart: method, authentication, then
    // 0xE0011000 plus the reply code, here 5.
    struct Case {
        const char* name;
        std::string methodReply, authReply, connectReply;
        MoxResult rc;
    } cases[] = {
        {"method 0xFF", Bytes({5, 0xFF}), "", "", 0xE0012000},
        {"auth status 1", Bytes({5, 2}), Bytes({1, 1}), "", 0xE0013000},
        {"reply code 5", Bytes({5, 2}), Bytes({1, 0}), Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), 0xE0011005},
        {"unknown address type", Bytes({5, 2}), Bytes({1, 0}), Bytes({5, 0, 0, 9, 0, 0, 0, 0, 0, 0}),
         mox::kErrBadLength},
        {"closed in the bound address", Bytes({5, 2}), Bytes({1, 0}), Bytes({5, 0, 0, 1, 1, 2}), mox::kSockClosed},
    };
    for (const Case& c : cases) {
        FakeProxy proxy([&](int fd) {
            ReadN(fd, 3);
            WriteAll(fd, c.methodReply);
            if (c.authReply.empty()) return;
            // Both credentials have one character, so the message is 3 + 1 + 1 bytes.
            ReadN(fd, 3 + 1 + 1);
            WriteAll(fd, c.authReply);
            if (c.connectReply.empty()) return;
            ReadN(fd, 10);
            WriteAll(fd, c.connectReply);
            // Ends the stream so that the cut-off reply, six bytes of ten, is seen as closed
            // instead of leaving the client waiting.
            shutdown(fd, SHUT_WR);
        });
        Use(PROXY_TYPE_SOCKS5, proxy.port(), L"u", L"p");
        CMoxSocket s(false);
        EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), c.rc) << c.name;
        EXPECT_FALSE(s.IsValid());
    }
}

TEST_F(ProxyTest, Socks5OverlongCredentialsRefusedBeforeSending) {
    for (bool longUser : {true, false}) {
        std::string seen = "unset";
        {
            FakeProxy proxy([&](int fd) { seen = ReadN(fd, 1, 3000); });
            // Each length travels in one byte, so 255 is the longest that can be sent; 256 would
            // wrap to 0.
            std::wstring lng(256, L'x');
            if (longUser) Use(PROXY_TYPE_SOCKS5, proxy.port(), lng.c_str(), L"p");
            else Use(PROXY_TYPE_SOCKS5, proxy.port(), L"u", lng.c_str());
            CMoxSocket s(false);
            EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), mox::kErrInvalidArgument);
            EXPECT_FALSE(s.IsValid());
        }
        // Even the greeting must not go out: the lengths are checked before the first byte is
        // sent.
        EXPECT_EQ(seen, "") << "longUser=" << longUser;
    }
}

// CreateConnectedSock is a second way into the connection and must honour the proxy too, leaving
// the bytes behind the ten-byte reply readable.
TEST_F(ProxyTest, CreateConnectedSockThroughProxyRunsTheHandshake) {
    FakeProxy proxy([&](int fd) {
        ReadN(fd, 3);
        WriteAll(fd, Bytes({5, 0}));
        ReadN(fd, 10);
        WriteAll(fd, Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}) + "ok");
    });
    Use(PROXY_TYPE_SOCKS5, proxy.port());
    CMoxSocket s(false);
    ASSERT_EQ(s.CreateConnectedSock(L"127.0.0.1", kDestPort), 0u);
    unsigned char buf[2];
    EXPECT_EQ(s.RecvData(buf, 2, 0), 0u);
    EXPECT_EQ(std::memcmp(buf, "ok", 2), 0);
    s.Close();
}

TEST_F(ProxyTest, Ipv4PathResolvesDestinationBeforeContactingProxy) {
    // No thread accepts here; a connection attempt would stay in the backlog and make the listener
    // readable for the poll below.
    Fd proxyListener = Listen4();
    Use(PROXY_TYPE_SOCKS5, LocalPort(proxyListener.get()));
    CMoxSocket s(false);
    MoxResult rc = s.ConnectHost(L"no-such-host.invalid", kDestPort);
    // The low 16 bits are masked out, so the test fixes only the kind of error and not the detail
    // in them.
    EXPECT_EQ(rc & 0xFFFF0000u, mox::kSockResolve) << std::hex << rc;
    pollfd p{proxyListener.get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0);  // nobody connected to the proxy
}

// ---- the handshakes called directly --------------------------------------------

TEST_F(ProxyTest, HandshakeLeavesDescriptorModeAsItWas) {
    // The mode has to survive both ways out of the handshake, the granted one and the refused one.
    for (bool grant : {true, false}) {
        FakeProxy proxy([&](int fd) {
            ReadN(fd, 9);
            WriteAll(fd, Bytes({0, grant ? 0x5A : 0x5B, 0, 0, 0, 0, 0, 0}));
        });
        Fd c = Connect4(proxy.port());
        ASSERT_GE(c.get(), 0);
        int fl = fcntl(c.get(), F_GETFL);
        // The descriptor is made non-blocking first, so a handshake that switches it to blocking
        // and does not switch it back is noticed.
        fcntl(c.get(), F_SETFL, fl | O_NONBLOCK);
        MoxResult rc = CMoxProxy::ConnectSOCKS4(c.get(), 3500, L"127.0.0.1", kDestPort, nullptr);
        EXPECT_EQ(rc, grant ? 0u : 0xE001105Bu);
        EXPECT_NE(fcntl(c.get(), F_GETFL) & O_NONBLOCK, 0);
    }
}

TEST_F(ProxyTest, EmptyDestinationIsInvalid) {
    int sv[2];
    // Whatever a handshake wrote to one end could be read at the other, so no proxy is needed to
    // show that nothing was sent.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd a(sv[0]), b(sv[1]);
    EXPECT_EQ(CMoxProxy::ConnectHTTPProxy(a.get(), 0, L"", 80, nullptr, nullptr), mox::kErrInvalidArgument);
    EXPECT_EQ(CMoxProxy::ConnectSOCKS4(a.get(), 0, nullptr, 80, nullptr), mox::kErrInvalidArgument);
    EXPECT_EQ(CMoxProxy::ConnectSOCKS5(a.get(), 0, L"", 80, nullptr, nullptr), mox::kErrInvalidArgument);
    char c;
    // -1 means open with nothing waiting; a closed peer would give 0 and a sent byte 1.
    EXPECT_EQ(recv(b.get(), &c, 1, MSG_DONTWAIT), -1);  // nothing was sent
}

TEST_F(ProxyTest, PasswordNeverLogged) {
    logtest::TempDir dir;
    logtest::RunIsolated([&] {
        std::string logPath = dir.file("proxy.log");
        g_pLog->openFile(logtest::Widen(logPath).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        {
            // Both proxies refuse only after the credentials have been sent, so the log covers
            // building and sending them as well as the failure.
            FakeProxy proxy([](int fd) {
                ReadHeader(fd);
                WriteAll(fd, "HTTP/1.1 407 No\r\n\r\n");
            });
            CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_HTTP, L"127.0.0.1", proxy.port(), L"user", L"Zpw9q");
            CMoxSocket s(false);
            EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), 0xE0015197u);
        }
        {
            FakeProxy proxy([](int fd) {
                ReadN(fd, 3);
                WriteAll(fd, Bytes({5, 2}));
                // Three fixed bytes, four of user and five of password.
                ReadN(fd, 3 + 4 + 5);
                WriteAll(fd, Bytes({1, 1}));
            });
            CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.1", proxy.port(), L"user", L"Zpw9q");
            CMoxSocket s(false);
            EXPECT_EQ(s.ConnectHost(L"127.0.0.1", kDestPort), 0xE0013000u);
        }
        // Buffered lines must reach the file before it is read, or the searches for the password
        // would prove nothing.
        g_pLog->flush();
        std::string text = logtest::ReadFile(logPath);
        EXPECT_NE(text.find("userID=user"), std::string::npos);  // the log was written
        EXPECT_EQ(text.find("Zpw9q"), std::string::npos);
        // The padding is left out of the search text, so the token is found with or without it.
        EXPECT_EQ(text.find("dXNlcjpacHc5cQ"), std::string::npos);  // Base64 of user:Zpw9q
        g_pLog->finalize();
    });
}

// ---- the parsers on bytes ----------------------------------------------------

TEST(CMoxProxyReplyTest, JudgeHttpHeader) {
    // Headers are passed without their closing blank line. 200 to 299 is success; from 300 on the
    // status is added to 0xE0015000, so 300, or 0x12C, gives 0xE001512C. A status that cannot be
    // read gives the bare base code.
    struct Case {
        std::string header;
        MoxResult rc;
        int status;
    } cases[] = {
        {"HTTP/1.1 200 Connection established", 0, 200},
        {"HTTP/1.0 299 x\r\nA: b", 0, 299},
        {"HTTP/1.1 200", 0, 200},
        {"HTTP/1.1 407 Proxy Authentication Required", 0xE0015197, 407},
        {"HTTP/1.1 300 Multiple", 0xE001512C, 300},
        {"HTTP/2 200 OK", 0xE0014000, 0},
        {"", 0xE0014000, 0},
        {"HTTP/1.1", 0xE0015000, 0},
        {"HTTP/1.1 20000 x", 0xE0015000, 0},
        {"HTTP/1.1 abc", 0xE0015000, 0},
    };
    for (const Case& c : cases) {
        // Starts at -1 to show that the parser writes the status even on failure, where it must be
        // 0.
        int status = -1;
        EXPECT_EQ(CMoxProxyReply::JudgeHTTPHeader(c.header.data(), c.header.size(), &status), c.rc) << c.header;
        EXPECT_EQ(status, c.status) << c.header;
    }
}

TEST(CMoxProxyReplyTest, FindHeaderEnd) {
    std::string r = "HTTP/1.1 200 OK\r\n\r\nrest";
    // The result is the offset just past the blank line: 15 characters and two line ends of two
    // bytes make 19. With 18 bytes the last newline is missing, and 0 means that the end has not
    // come yet.
    EXPECT_EQ(CMoxProxyReply::FindHeaderEnd(reinterpret_cast<const uint8_t*>(r.data()), r.size()), 19u);
    EXPECT_EQ(CMoxProxyReply::FindHeaderEnd(reinterpret_cast<const uint8_t*>(r.data()), 18), 0u);
}

TEST(CMoxProxyReplyTest, HttpRequestFitsOrIsRefused) {
    char buf[CMoxProxyReply::kHttpBufSize];
    size_t len = 0;
    ASSERT_EQ(CMoxProxyReply::BuildHTTPConnect("10.0.0.1", 443, "a", "b", buf, sizeof buf, &len), 0u);
    EXPECT_EQ(std::string(buf, len),
              "CONNECT 10.0.0.1:443 HTTP/1.1\r\nHost: 10.0.0.1:443\r\nProxy-Authorization: Basic YTpi\r\n\r\n");
    std::string pass(4000, 'p');
    EXPECT_EQ(CMoxProxyReply::BuildHTTPConnect("10.0.0.1", 443, "a", pass.c_str(), buf, sizeof buf, &len),
              mox::kErrInvalidArgument);
    // Exactly filling the buffer is fine; one byte more is not.
    ASSERT_EQ(CMoxProxyReply::BuildHTTPConnect("10.0.0.1", 443, nullptr, nullptr, buf, 53, &len), 0u);
    // 31 bytes for the CONNECT line, 20 for the Host line and 2 for the blank line. No room for a
    // terminating zero is needed, so the result must be used with len.
    EXPECT_EQ(len, 53u);
    EXPECT_EQ(CMoxProxyReply::BuildHTTPConnect("10.0.0.1", 443, nullptr, nullptr, buf, 52, &len),
              mox::kErrInvalidArgument);
}

TEST(CMoxProxyReplyTest, Socks5Fields) {
    uint8_t buf[600];
    size_t len = 0;
    std::string f255(255, 'x'), f256(256, 'x');
    EXPECT_EQ(CMoxProxyReply::BuildSOCKS5Auth(f255.c_str(), f255.c_str(), buf, sizeof buf, &len), 0u);
    // The largest message is 513 bytes, so the 600-byte buffer is not what refuses the longer
    // fields below.
    EXPECT_EQ(len, 3u + 255 + 255);
    EXPECT_EQ(CMoxProxyReply::BuildSOCKS5Auth(f256.c_str(), "p", buf, sizeof buf, &len), mox::kErrInvalidArgument);
    EXPECT_EQ(CMoxProxyReply::BuildSOCKS5Auth("u", f256.c_str(), buf, sizeof buf, &len), mox::kErrInvalidArgument);

    // The length follows from the first five bytes: 4 + 4 + 2 = 10 for IPv4, 4 + 16 + 2 = 22 for
    // IPv6, and 7 plus the name length for a domain, so 255 gives 262. An unknown type gives 0,
    // and so does a head of four bytes, even for IPv4, where the fifth byte does not affect the
    // length.
    struct Case {
        std::string head;
        size_t len;
    } cases[] = {
        {Bytes({5, 0, 0, 1, 0}), 10}, {Bytes({5, 0, 0, 4, 0}), 22}, {Bytes({5, 0, 0, 3, 0}), 7},
        {Bytes({5, 0, 0, 3, 255}), 262}, {Bytes({5, 0, 0, 2, 0}), 0}, {Bytes({5, 0, 0, 1}), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMoxProxyReply::SOCKS5ReplyLength(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size()),
                  c.len);
}

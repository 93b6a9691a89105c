// Listening sockets, accept and the choice of listen ports, on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "CMoxPortRange.h"
#include "CMoxSocket.h"
#include "SockTestUtil.h"

using namespace socktest;

namespace {

// Turns the user range off again (an invalid range does that).
struct UserRangeReset {
    ~UserRangeReset() { CMoxSocket::SetPeerSvrPort(0, 0); }
};

// A block of `n` consecutive ports that bind right now, starting at a port
// above the default range; 0 when none was found.
unsigned short FreeBlock(int n) {
    for (int base = 20000 + (getpid() % 500) * 60; base < 60000; base += 97) {
        std::vector<Fd> held;
        for (int i = 0; i < n; ++i) {
            Fd fd = Occupy(static_cast<unsigned short>(base + i));
            if (fd.get() < 0) break;
            held.push_back(std::move(fd));
        }
        if (static_cast<int>(held.size()) == n) return static_cast<unsigned short>(base);
    }
    return 0;
}

}  // namespace

TEST(CMoxSocketListenTest, SetPeerSvrPortValidation) {
    UserRangeReset reset;
    struct Case {
        unsigned short first, last;
        MoxResult rc;
    } cases[] = {
        {1024, 2000, mox::kErrInvalidArgument},
        {3000, 2000, mox::kErrInvalidArgument},
        {0, 0, mox::kErrInvalidArgument},
        {5000, 5000, mox::kOk},
        {1025, 65535, mox::kOk},
    };
    for (const Case& c : cases) EXPECT_EQ(CMoxSocket::SetPeerSvrPort(c.first, c.last), c.rc) << c.first << "-" << c.last;
}

TEST(CMoxSocketListenTest, InvalidRangeTurnsUserRangeOff) {
    UserRangeReset reset;
    unsigned short first = 0, last = 0;
    ASSERT_EQ(CMoxSocket::SetPeerSvrPort(5000, 5000), 0u);
    CMoxPortRange::GetScanRange(&first, &last);
    EXPECT_EQ(first, 5000);
    EXPECT_EQ(last, 5000);
    EXPECT_EQ(CMoxSocket::SetPeerSvrPort(1024, 2000), mox::kErrInvalidArgument);
    CMoxPortRange::GetScanRange(&first, &last);
    EXPECT_EQ(first, 12000);  // back on the default range (no gateway block)
    EXPECT_EQ(last, 13024);
}

TEST(CMoxSocketListenTest, DefaultRangeFinders) {
    UserRangeReset reset;
    for (auto finder : {&CMoxSocket::FindAvailablePortV4, &CMoxSocket::FindAvailablePortEx}) {
        unsigned short port = 0;
        ASSERT_EQ(finder(&port), 0u);
        EXPECT_GE(port, 12000);
        EXPECT_LE(port, 13024);
        EXPECT_EQ(finder(nullptr), mox::kErrInvalidArgument);
    }
}

TEST(CMoxSocketListenTest, FindersSkipPortsInUse) {
    UserRangeReset reset;
    unsigned short base = FreeBlock(6);
    ASSERT_NE(base, 0) << "no free block of ports";
    Fd a = Occupy(base), b = Occupy(base + 1);
    ASSERT_GE(a.get(), 0);
    ASSERT_GE(b.get(), 0);
    ASSERT_EQ(CMoxSocket::SetPeerSvrPort(base, base + 5), 0u);
    unsigned short port = 0;
    EXPECT_EQ(CMoxSocket::FindAvailablePortV4(&port), 0u);
    EXPECT_EQ(port, base + 2);
    port = 0;
    EXPECT_EQ(CMoxSocket::FindAvailablePortEx(&port), 0u);
    EXPECT_EQ(port, base + 2);

    // Server with port 0 listens on the first free one, as does Server
    // with a port that is in use.
    for (bool ipv6 : {false, true}) {
        CMoxSocket s(ipv6);
        unsigned short p = 0;
        EXPECT_EQ(s.Server(&p), 0u);
        EXPECT_EQ(p, base + 2);
        EXPECT_TRUE(CloseOnExec(s.m_hServerSock[0]));
        s.ServerClose();
        p = base;
        EXPECT_EQ(s.Server(&p), 0u) << "ipv6=" << ipv6;
        EXPECT_EQ(p, base + 2);
        s.ServerClose();
    }
}

TEST(CMoxSocketListenTest, EveryPortInUse) {
    UserRangeReset reset;
    unsigned short base = FreeBlock(3);
    ASSERT_NE(base, 0);
    std::vector<Fd> held;
    for (int i = 0; i < 3; ++i) held.push_back(Occupy(static_cast<unsigned short>(base + i)));
    ASSERT_EQ(CMoxSocket::SetPeerSvrPort(base, base + 2), 0u);
    unsigned short port = 77;
    EXPECT_EQ(CMoxSocket::FindAvailablePortV4(&port), mox::kSockBind);
    EXPECT_EQ(CMoxSocket::FindAvailablePortEx(&port), mox::kSockBind);
    EXPECT_EQ(port, 77);  // written on success only
    for (bool ipv6 : {false, true}) {
        CMoxSocket s(ipv6);
        unsigned short p = 0;
        EXPECT_EQ(s.Server(&p), mox::kSockBind);
        for (int fd : s.m_hServerSock) EXPECT_EQ(fd, -1);
    }
}

TEST(CMoxSocketListenTest, RangeEndingAt65535Ends) {
    UserRangeReset reset;
    Fd a = Occupy(65534), b = Occupy(65535);
    if (a.get() < 0 || b.get() < 0) GTEST_SKIP() << "ports 65534/65535 are in use by someone else";
    ASSERT_EQ(CMoxSocket::SetPeerSvrPort(65534, 65535), 0u);
    unsigned short port = 0;
    EXPECT_EQ(CMoxSocket::FindAvailablePortV4(&port), mox::kSockBind);
    EXPECT_EQ(CMoxSocket::FindAvailablePortEx(&port), mox::kSockBind);
}

TEST(CMoxSocketListenTest, ServerAcceptBothPaths) {
    for (bool ipv6 : {false, true}) {
        CMoxSocket s(ipv6);
        unsigned short port = 0;
        ASSERT_EQ(s.Server(&port), 0u);
        Fd client = Connect4(port);
        ASSERT_GE(client.get(), 0);
        ASSERT_EQ(s.Accept(), 0u) << "ipv6=" << ipv6;
        EXPECT_TRUE(CloseOnExec(s.GetSocket()));
        ASSERT_TRUE(WriteAll(client.get(), "ping"));
        unsigned char buf[4];
        EXPECT_EQ(s.RecvData(buf, 4, 0), 0u);
        s.Close();
        s.ServerClose();
        for (int fd : s.m_hServerSock) EXPECT_EQ(fd, -1);
    }
}

TEST(CMoxSocketListenTest, ServerExListensOnIPv6AndIPv4) {
    CMoxSocket s(true);
    unsigned short port = 0;
    ASSERT_EQ(s.Server(&port), 0u);
    int slots = 0;
    for (int fd : s.m_hServerSock) slots += fd != -1;
    EXPECT_GE(slots, 1);
    if (slots < 2) {
        s.ServerClose();
        GTEST_SKIP() << "no dual-stack passive addresses on this host";
    }
    // A client over IPv6 loopback reaches the IPv6-only slot.
    Fd c6(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    sa.sin6_port = htons(port);
    if (connect(c6.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        EXPECT_EQ(s.Accept(), 0u);
        CStdStr<wchar_t> v4, v6;
        unsigned short peerPort = 0;
        EXPECT_EQ(CMoxSocket::GetPeerName(s.GetSocket(), v4, v6, &peerPort), 0u);
        EXPECT_EQ(v6, L"::1");
    }
    Fd c4 = Connect4(port);
    ASSERT_GE(c4.get(), 0);
    EXPECT_EQ(s.Accept(), 0u);  // replaces the connection accepted before
    CStdStr<wchar_t> addr;
    EXPECT_EQ(CMoxSocket::GetPeerName(s.GetSocket(), addr, nullptr), 0u);
    EXPECT_EQ(addr, L"127.0.0.1");
    s.Close();
    s.ServerClose();
}

TEST(CMoxSocketListenTest, AcceptTimesOutAfterFiveSeconds) {
    CMoxSocket s(false);
    unsigned short port = 0;
    ASSERT_EQ(s.Server(&port), 0u);
    // A connection held from before is gone after a failed accept.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd other(sv[1]);
    s.SetSocket(sv[0]);
    auto t0 = Clock::now();
    EXPECT_EQ(s.Accept(), mox::kSockAcceptTimeout);
    long long ms = MsSince(t0);
    EXPECT_GE(ms, 4900);
    EXPECT_LT(ms, 9000);
    EXPECT_EQ(s.GetSocket(), -1);
    EXPECT_NE(s.m_hServerSock[0], -1);  // the listener stays for another try
    s.ServerClose();
}

// The listening descriptors never block; the connections they give do, as
// every other connection of the process.
TEST(CMoxSocketListenTest, ListenersNeverBlockConnectionsDo) {
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "ipv6" : "ipv4");
        CMoxSocket s(ipv6);
        unsigned short port = 0;
        ASSERT_EQ(s.Server(&port), 0u);
        for (int fd : s.m_hServerSock) {
            if (fd == -1) continue;
            EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "listener " << fd;
        }
        Fd client = Connect4(port);
        ASSERT_GE(client.get(), 0);
        ASSERT_EQ(s.Accept(), 0u);
        EXPECT_EQ(fcntl(s.GetSocket(), F_GETFL) & O_NONBLOCK, 0);
        s.Close();
        s.ServerClose();
    }
}

// Several waiters on one listener and one connection: poll() wakes them all,
// one takes the connection, and the others find nothing left to accept. They
// go on waiting and time out after the usual 5 s instead of sitting in
// accept() until some later connection comes.
TEST(CMoxSocketListenTest, AcceptThatFindsTheConnectionGoneKeepsWaiting) {
    CMoxSocket server(false);
    unsigned short port = 0;
    ASSERT_EQ(server.Server(&port), 0u);
    const int listenFd = server.m_hServerSock[0];

    constexpr int kWaiters = 10;
    std::vector<std::unique_ptr<CMoxSocket>> socks;
    std::vector<MoxResult> results(kWaiters, 1);
    std::atomic<int> finished{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        socks.push_back(std::make_unique<CMoxSocket>(false));
        socks[i]->m_hServerSock[0] = listenFd;
    }
    auto t0 = Clock::now();
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&, i] {
            results[i] = socks[i]->Accept();
            ++finished;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them in poll()
    Fd client = Connect4(port);
    ASSERT_GE(client.get(), 0);

    while (finished.load() < kWaiters && MsSince(t0) < 9000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int endedInTime = finished.load();
    long long ms = MsSince(t0);
    if (endedInTime < kWaiters) {
        // Release waiters stuck in accept() so that the test can end.
        shutdown(listenFd, SHUT_RDWR);
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(endedInTime, kWaiters) << "waiters still in accept() after " << ms << " ms";
    int accepted = 0, timedOut = 0;
    for (int i = 0; i < kWaiters; ++i) {
        accepted += results[i] == 0u;
        timedOut += results[i] == mox::kSockAcceptTimeout;
        socks[i]->m_hServerSock[0] = -1;  // the server object owns it
        socks[i]->Close();
    }
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(timedOut, kWaiters - 1);
    EXPECT_GE(ms, 4900);
    server.ServerClose();
}

TEST(CMoxSocketListenTest, AcceptWithoutListenerTimesOut) {
    CMoxSocket s(true);
    auto t0 = Clock::now();
    EXPECT_EQ(s.Accept(), mox::kSockAcceptTimeout);
    EXPECT_GE(MsSince(t0), 4900);
}

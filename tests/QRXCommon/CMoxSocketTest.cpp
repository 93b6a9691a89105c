// CMoxSocket on real loopback sockets: connects, time-outs, exact receives,
// gathered sends, abort callbacks, SIGPIPE, high descriptor numbers.
#include "CMoxSocket.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netdb.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CMoxLog.h"
#include "CMoxProxy.h"
#include "IMoxConnector.h"
#include "LogTestSupport.h"
#include "SockTestUtil.h"

using namespace socktest;

// Stand-ins for two system calls, for the cases loopback never shows. They
// pass every call through unless a test switches them on.
namespace hook {
// connect() finishes the connection before it returns, as a connect to a near
// host can, instead of reporting EINPROGRESS.
std::atomic<bool> connectAtOnce{false};
// getnameinfo() fails with EAI_FAMILY and leaves errno at an unrelated value.
std::atomic<bool> nameInfoFails{false};
}  // namespace hook

// Being defined in the test program, this takes the place of libc's connect for calls made here
// and in the code under test alike. Only a would-be EINPROGRESS is altered, and only while
// hook::connectAtOnce is set: the wait happens in here and the caller gets the final result.
extern "C" int connect(int fd, const sockaddr* addr, socklen_t len) {
    using Fn = int (*)(int, const sockaddr*, socklen_t);
    // RTLD_NEXT finds the next definition after this one, which is libc's. Calling connect by name
    // would recurse. The lookup is done once and kept in the static.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "connect"));
    int rc = real(fd, addr, len);
    // errno means something only after a failure, hence rc is tested first. A blocking socket
    // finishes in the real call and leaves here too.
    if (rc == 0 || errno != EINPROGRESS || !hook::connectAtOnce.load()) return rc;
    pollfd p{fd, POLLOUT, 0};
    // Anything but one ready descriptor, a poll error included, is reported as ETIMEDOUT.
    if (poll(&p, 1, 5000) != 1) {
        errno = ETIMEDOUT;
        return -1;
    }
    int err = 0;
    socklen_t n = sizeof err;
    // Writable does not yet mean connected: a refused connect wakes poll as well. SO_ERROR tells
    // the two apart and is handed on as errno, where callers of connect look for it.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &n);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 0;
}

// Takes the place of libc's getnameinfo in the same way as connect above.
extern "C" int getnameinfo(const sockaddr* sa, socklen_t salen, char* host, socklen_t hostlen, char* serv,
                           socklen_t servlen, int flags) {
    using Fn = int (*)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getnameinfo"));
    if (hook::nameInfoFails.load()) {
        // ENOTTY is a marker that no resolver failure would explain.
        // NameInfoFailureLogsTheResolverCode checks that it does not turn up in the log in place
        // of EAI_FAMILY.
        errno = ENOTTY;
        return EAI_FAMILY;
    }
    return real(sa, salen, host, hostlen, serv, servlen, flags);
}

namespace {

const wchar_t* kLoop = L"127.0.0.1";

// A connected pair: `sock` (the object under test) and the raw peer.
struct Pair {
    // One thread can do both ends because the kernel completes the handshake from the listen queue
    // before anyone accepts. The time-out has to be set before ConnectHost, which also picks the
    // descriptor's blocking mode by it. Nothing is asserted here, so each test checks rc before it
    // goes on.
    explicit Pair(bool ipv6 = false, uint32_t connTimeout = 3500) : sock(ipv6) {
        listener = Listen4();
        sock.m_nConnTimeout = connTimeout;
        rc = sock.ConnectHost(kLoop, LocalPort(listener.get()));
        peer = AcceptOne(listener.get());
    }
    // CMoxSocket's own destructor leaves the descriptor open (see DestructorClosesNothing), so the
    // pair has to close it.
    ~Pair() { sock.Close(); }
    Fd listener;
    CMoxSocket sock;
    Fd peer;
    // What ConnectHost returned; 0 is success.
    MoxResult rc;
};

// Fills n bytes so that lost, doubled or shifted data shows. The i / 251 term breaks the period of
// 256 that i * 131 has alone: byte 0 is 0 and byte 1 is 131, while byte 256 is 1, not 0 again.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return s;
}

}  // namespace

// Tests that set no time-out of their own run with these values, so a changed default also shifts
// what they measure.
TEST(CMoxSocketTest, ConstructorDefaults) {
    CMoxSocket s(false);
    EXPECT_EQ(s.m_nSendBufSize, 65536u);
    EXPECT_EQ(s.m_nRecvBufSize, 65536u);
    EXPECT_EQ(s.m_nSendTimeout, 5000u);
    EXPECT_EQ(s.m_nRecvTimeout, 3000u);
    EXPECT_EQ(s.m_nConnTimeout, 3500u);
    EXPECT_EQ(s.m_nWaitTimeout, 500u);
    // The proxy object is shared by all sockets, so a test that changes its settings has to put
    // them back, as ConnectorServesConnectsAndAccepts does.
    EXPECT_EQ(s.m_pProxy, CMoxProxy::Instance());
    EXPECT_FALSE(s.IsValid());
    for (int fd : s.m_hServerSock) EXPECT_EQ(fd, -1);
}

// The codes are spelled out as literals, so that a change to a constant fails here instead of
// being followed silently. They differ in the upper 16 bits, which name the failed operation, and
// share the lower 16.
TEST(CMoxSocketTest, TimeoutCodesKeepTheirValues) {
    EXPECT_EQ(mox::kSockAcceptTimeout, 0xE101003Cu);
    EXPECT_EQ(mox::kSockConnectTimeout, 0xE102003Cu);
    EXPECT_EQ(mox::kSockRecvTimeout, 0xE103003Cu);
    EXPECT_EQ(mox::kSockSendTimeout, 0xE104003Cu);
}

TEST(CMoxSocketTest, WouldBlockSet) {
    for (int e : {EINTR, EAGAIN, EWOULDBLOCK, EINPROGRESS, EALREADY}) EXPECT_TRUE(CMoxSocket::WouldBlock(e)) << e;
    // ETIMEDOUT belongs here: it is a final failure, and taking it for "try again" would keep a
    // wait going. 0 stands for no error at all.
    for (int e : {0, ESRCH, ERANGE, ENOTSOCK, ETIMEDOUT, ECONNREFUSED, EPIPE}) EXPECT_FALSE(CMoxSocket::WouldBlock(e)) << e;
}

// Both rounds talk to 127.0.0.1. The constructor flag picks the code path inside CMoxSocket, not
// the address that is reached.
TEST(CMoxSocketTest, ConnectSendReceiveBothPaths) {
    for (bool ipv6 : {false, true}) {
        Pair p(ipv6);
        ASSERT_EQ(p.rc, 0u) << "ipv6=" << ipv6;
        ASSERT_GE(p.peer.get(), 0);
        EXPECT_TRUE(CloseOnExec(p.sock.GetSocket()));
        const unsigned char msg[] = "hello";
        // The length leaves out the literal's closing NUL: msg has 6 bytes and 5 are sent.
        EXPECT_EQ(p.sock.SendData(msg, 5, 0), 0u);
        EXPECT_EQ(ReadN(p.peer.get(), 5), "hello");
        ASSERT_TRUE(WriteAll(p.peer.get(), "world"));
        unsigned char in[5];
        // The result is a status, not a count: 0 means that all 5 bytes have arrived.
        EXPECT_EQ(p.sock.RecvData(in, 5, 0), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 5), "world");
    }
}

TEST(CMoxSocketTest, ConnectRefusedSavesErrno) {
    unsigned short port = FreePort();  // nothing listens there now
    for (bool ipv6 : {false, true}) {
        CMoxSocket s(ipv6);
        MoxResult rc = s.ConnectHost(kLoop, port);
        // SockCode joins the operation's family code with the errno, so the caller can read both
        // from one value.
        EXPECT_EQ(rc, mox::SockCode(mox::kSockConnect, ECONNREFUSED)) << std::hex << rc;
        EXPECT_FALSE(s.IsValid());
        // A refusal counts as trouble with the connection, while a plain time-out does not
        // (ConnectTimesOutOnFullBacklog expects false).
        EXPECT_TRUE(s.IsConnInTrouble());
        EXPECT_EQ(s.GetSavedError(), ECONNREFUSED);
    }
}

TEST(CMoxSocketTest, UnresolvableHostFailsWithResolveFamily) {
    for (bool ipv6 : {false, true}) {
        CMoxSocket s(ipv6);
        // The top-level name "invalid" is reserved and never resolves, with or without a network.
        MoxResult rc = s.ConnectHost(L"no-such-host.invalid", 80);
        // Only the upper half, the family, is compared, because the detail in the low 16 bits
        // depends on how the local resolver fails.
        EXPECT_EQ(rc & 0xFFFF0000u, mox::kSockResolve) << std::hex << rc;
        EXPECT_FALSE(s.IsValid());
    }
}

// Fills a listener's accept queue so that the next SYN is dropped and a
// connect can only time out; all on loopback.
class FullBacklog {
public:
    // Eight connects are started and none is accepted. The first ones fill the tiny queue and the
    // rest stay pending, as a later connect from the test will.
    FullBacklog() {
        listener = Listen4(0, 0);
        port = LocalPort(listener.get());
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, or the first connect that finds the queue full would hang the
            // constructor.
            Fd c(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa.sin_port = htons(port);
            // The result is ignored on purpose: both a finished connect and one in progress serve
            // to fill the queue.
            connect(c.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
            fillers.push_back(std::move(c));
        }
        // Lets the handshakes settle, so the queue is full before the test's own connect starts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Fd listener;
    unsigned short port = 0;
    // Kept open as long as the object lives, so that the pending connects go on pressing on the
    // queue.
    std::vector<Fd> fillers;
};

TEST(CMoxSocketTest, ConnectTimesOutOnFullBacklog) {
    FullBacklog full;
    for (bool ipv6 : {false, true}) {
        CMoxSocket s(ipv6);
        s.m_nConnTimeout = 300;
        auto t0 = Clock::now();
        MoxResult rc = s.ConnectHost(kLoop, full.port);
        long long ms = MsSince(t0);
        EXPECT_EQ(rc, mox::kSockConnectTimeout) << std::hex << rc;
        // 20 ms below the time-out allows for rounding in timers and clock. The upper bound is
        // wide so that a busy machine does not fail the test.
        EXPECT_GE(ms, 280);
        EXPECT_LT(ms, 2500);
        EXPECT_FALSE(s.IsValid());
        EXPECT_EQ(s.GetSavedError(), ETIMEDOUT);
        // The time-out is saved as ETIMEDOUT, yet it does not mark the connection as in trouble.
        EXPECT_FALSE(s.IsConnInTrouble());
    }
}

struct CallCounter {
    std::atomic<int> calls{0};
    // So high that the callback never aborts unless a test lowers it.
    int abortAfter = 1 << 30;
    static int Cb(void* p) {
        auto* c = static_cast<CallCounter*>(p);
        // Counts first, then compares: with abortAfter = 2 the first call gives 1 >= 2, so 0 and
        // the wait goes on, and the second gives 2 >= 2, so 7 and the wait ends. Any non-zero
        // value should abort; the value 7 shows that 1 is not required.
        return ++c->calls >= c->abortAfter ? 7 : 0;
    }
};

TEST(CMoxSocketTest, ConnectWithCallbackTimesOutAndPollsInSlices) {
    FullBacklog full;
    CMoxSocket s(false);
    s.m_nConnTimeout = 400;
    CallCounter cc;
    auto t0 = Clock::now();
    MoxResult rc = s.ConnectHostWithCB(kLoop, full.port, &cc, &CallCounter::Cb);
    long long ms = MsSince(t0);
    EXPECT_EQ(rc, mox::kSockConnectTimeout);
    EXPECT_GE(ms, 380);
    EXPECT_LT(ms, 3000);
    // 400 ms in 50 ms slices: the callback is asked after every empty slice
    // but the last; a loaded machine makes slices longer, so fewer (that it
    // is asked while the wait goes on: CallbackAbortsConnectWait).
    EXPECT_LE(cc.calls.load(), 8);
}

TEST(CMoxSocketTest, CallbackAbortsConnectWait) {
    FullBacklog full;
    for (bool ipv6 : {false, true}) {
        CMoxSocket s(ipv6);
        // Far above the bound checked below, so that only the callback can have ended the wait.
        s.m_nConnTimeout = 10000;
        CallCounter cc;
        cc.abortAfter = 2;
        auto t0 = Clock::now();
        MoxResult rc = s.ConnectHostWithCB(kLoop, full.port, &cc, &CallCounter::Cb);
        long long ms = MsSince(t0);
        // An abort gives the bare family code with no errno in its low half, which sets it apart
        // from both a time-out and a network error.
        EXPECT_EQ(rc, mox::kSockConnect) << std::hex << rc;
        // The second call comes after two empty slices of 50 ms, thus at about 100 ms.
        EXPECT_GE(ms, 80);
        EXPECT_LT(ms, 1500);
        EXPECT_FALSE(s.IsValid());
        // Exactly two: once the callback has asked to stop, it is not called again.
        EXPECT_EQ(cc.calls.load(), 2);
    }
}

TEST(CMoxSocketTest, CallbackEndsBlockingReceiveQuickly) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    p.sock.m_nRecvTimeout = 20000;
    std::atomic<bool> stop{false};
    // Without captures the lambda converts to a plain function pointer; the flag reaches it
    // through the parameter.
    auto cb = [](void* param) -> int { return static_cast<std::atomic<bool>*>(param)->load() ? 1 : 0; };
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop = true;
    });
    unsigned char buf[16];
    auto t0 = Clock::now();
    MoxResult rc = p.sock.RecvDataWithCB(buf, sizeof buf, 0, &stop, cb);
    long long ms = MsSince(t0);
    // Joined before the checks, since the thread refers to stop on this stack frame.
    stopper.join();
    EXPECT_EQ(rc, mox::kSockRecv);
    EXPECT_GE(ms, 90);
    EXPECT_LT(ms, 1000);  // noticed within a slice or two, not after 20 s
    EXPECT_TRUE(p.sock.IsValid());  // the owner decides what to do with the link
}

TEST(CMoxSocketTest, CallbackPolledEvenWithoutConnectTimeout) {
    // Blocking mode: no time-outs, but a stopping owner still ends the wait.
    Pair p(false, 0);
    ASSERT_EQ(p.rc, 0u);
    // Confirms the precondition: a connect time-out of 0 has left the descriptor in blocking mode,
    // where a plain recv would wait without end.
    EXPECT_EQ(fcntl(p.sock.GetSocket(), F_GETFL) & O_NONBLOCK, 0);
    CallCounter cc;
    cc.abortAfter = 3;
    unsigned char buf[4];
    auto t0 = Clock::now();
    // The peer never writes, so the third callback is the only way out of this call.
    EXPECT_EQ(p.sock.RecvDataWithCB(buf, 4, 0, &cc, &CallCounter::Cb), mox::kSockRecv);
    EXPECT_LT(MsSince(t0), 2000);
}

TEST(CMoxSocketTest, BlockingModeLeavesDescriptorBlocking) {
    Pair p(false, 0);
    ASSERT_EQ(p.rc, 0u);
    EXPECT_EQ(fcntl(p.sock.GetSocket(), F_GETFL) & O_NONBLOCK, 0);
    // Writes only after a pause, so that RecvData has to wait on the blocking descriptor instead
    // of finding the data ready.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        WriteAll(p.peer.get(), "abcd");
    });
    unsigned char buf[4];
    EXPECT_EQ(p.sock.RecvData(buf, 4, 0), 0u);
    writer.join();
    EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
    // Checked again after the receive: waiting must not switch the mode behind the caller's back.
    EXPECT_EQ(fcntl(p.sock.GetSocket(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(CMoxSocketTest, ReceiveTimesOut) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    p.sock.m_nRecvTimeout = 200;
    unsigned char buf[8];
    auto t0 = Clock::now();
    EXPECT_EQ(p.sock.RecvData(buf, 8, 0), mox::kSockRecvTimeout);
    long long ms = MsSince(t0);
    // The wait must really last the 200 ms, less a little for clock rounding.
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(p.sock.GetSavedError(), ETIMEDOUT);
}

TEST(CMoxSocketTest, ReceiveTimeOutBoundsEachStallNotTheWholeCall) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    // Chosen between the single gap of 250 ms and the total of 750 ms. A limit on the whole call
    // would strike at 400 ms with only the first two bytes in.
    p.sock.m_nRecvTimeout = 400;
    std::thread writer([&] {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            WriteAll(p.peer.get(), "xy");
        }
    });
    unsigned char buf[6];
    EXPECT_EQ(p.sock.RecvData(buf, 6, 0), 0u);  // 750 ms in all, no stall above 400
    writer.join();
}

TEST(CMoxSocketTest, ExactReceiveAssemblesPieces) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    const std::string data = Pattern(10000);
    // Without this the kernel may hold back small writes and merge them, and the receiver would
    // see fewer, larger pieces.
    NoDelay(p.peer.get());
    std::thread writer([&] {
        // The sizes add up to exactly 10000, the length asked for below. A sum that fell short
        // would leave RecvData waiting until its time-out.
        size_t sizes[] = {1, 2, 3, 500, 1, 4000, 7, 5486};
        size_t off = 0;
        for (size_t n : sizes) {
            WriteAll(p.peer.get(), data.data() + off, n);
            off += n;
            // The pause lets each piece arrive by itself, so that RecvData has to resume at a new
            // offset each time.
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    std::vector<unsigned char> buf(10000);
    EXPECT_EQ(p.sock.RecvData(buf.data(), 10000, 0), 0u);
    writer.join();
    EXPECT_EQ(std::memcmp(buf.data(), data.data(), data.size()), 0);
}

TEST(CMoxSocketTest, PeerClosesMidReceive) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    WriteAll(p.peer.get(), "abc");
    // Closes the peer's end. The three bytes already sent are still delivered, and the end of the
    // stream follows them.
    p.peer.reset();
    unsigned char buf[10] = {0};
    EXPECT_EQ(p.sock.RecvData(buf, 10, 0), mox::kSockClosed);
    // The bytes received before the close stay in the buffer, but the result does not tell how
    // many there were.
    EXPECT_EQ(std::memcmp(buf, "abc", 3), 0);
}

TEST(CMoxSocketTest, SendStallTimesOut) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    int small = 4096;
    setsockopt(p.peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    p.sock.m_nSendTimeout = 300;
    // 32 MiB is more than the socket buffers on both ends take while the peer never reads, so the
    // send gets stuck part of the way.
    std::vector<unsigned char> big(32 * 1024 * 1024, 0x5A);
    auto t0 = Clock::now();
    // Part of the data has gone out by now and the result does not say how much, so the stream
    // cannot be picked up again at a known point.
    EXPECT_EQ(p.sock.SendData(big.data(), static_cast<int>(big.size()), 0), mox::kSockSendTimeout);
    long long ms = MsSince(t0);
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(p.sock.GetSavedError(), ETIMEDOUT);

    // The buffers are still full, so the other two ways of sending run into the same stall on the
    // same connection, and each must obey m_nSendTimeout too.
    _BIN head{static_cast<uint32_t>(big.size()), big.data()};
    _BIN body{0, nullptr};
    EXPECT_EQ(p.sock.SendMsg(&head, &body, 0), mox::kSockSendTimeout);
    iovec halves[2] = {{big.data(), big.size() / 2}, {big.data() + big.size() / 2, big.size() / 2}};
    EXPECT_EQ(p.sock.SendGatherWithCB(halves, 2, nullptr, nullptr), mox::kSockSendTimeout);
}

TEST(CMoxSocketTest, NoSigpipeWhenPeerClosedFirst) {
    // SIGPIPE keeps its default disposition here: a send without
    // MSG_NOSIGNAL would end the test program.
    struct sigaction sa {};
    // A null new action only reads the current setting and changes nothing.
    sigaction(SIGPIPE, nullptr, &sa);
    ASSERT_EQ(sa.sa_handler, SIG_DFL);
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    p.peer.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<unsigned char> buf(256 * 1024, 1);
    MoxResult rc = 0;
    // The first send can still succeed, because the kernel learns of the closed peer only from its
    // answer to that data. Later sends fail, and the loop ends at the first error.
    for (int i = 0; i < 20 && rc == 0; ++i) rc = p.sock.SendData(buf.data(), static_cast<int>(buf.size()), 0);
    // Which of the two errors shows depends on when the peer's reset arrives, so both are
    // accepted.
    EXPECT_TRUE(rc == mox::SockCode(mox::kSockSend, EPIPE) || rc == mox::SockCode(mox::kSockSend, ECONNRESET))
        << std::hex << rc;
    _BIN head{4, buf.data()}, body{4, buf.data()};
    rc = p.sock.SendMsg(&head, &body, 0);
    EXPECT_TRUE(rc == mox::SockCode(mox::kSockSend, EPIPE) || rc == mox::SockCode(mox::kSockSend, ECONNRESET))
        << std::hex << rc;
}

TEST(CMoxSocketTest, SendMsgKeepsHeaderThenBodyInOrderAcrossPartialWrites) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    int small = 4096;
    // A small send buffer forces many partial writes, some ending inside the header, some inside
    // the body.
    setsockopt(p.sock.GetSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // Dropping the first byte leaves 700000 bytes that start with 131 where the header starts with
    // 0, so resuming in the wrong buffer shows in the comparison.
    std::string headText = Pattern(300000), bodyText = Pattern(700001).substr(1);
    _BIN head{static_cast<uint32_t>(headText.size()), reinterpret_cast<unsigned char*>(headText.data())};
    _BIN body{static_cast<uint32_t>(bodyText.size()), reinterpret_cast<unsigned char*>(bodyText.data())};
    std::string got;
    // The peer must read while SendMsg runs: a million bytes do not fit into the buffers, and the
    // send would time out.
    std::thread reader([&] { got = ReadN(p.peer.get(), headText.size() + bodyText.size(), 10000); });
    EXPECT_EQ(p.sock.SendMsg(&head, &body, 0), 0u);
    reader.join();
    // Compared inside EXPECT_TRUE, so a failure does not print a megabyte of binary data.
    EXPECT_TRUE(got == headText + bodyText);
}

// Many pieces of odd sizes (empty ones among them) through a small send
// buffer: every partial write resumes at the right byte of the right piece.
TEST(CMoxSocketTest, SendGatherKeepsEveryPieceInOrderAcrossPartialWrites) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    int small = 4096;
    setsockopt(p.sock.GetSocket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<std::string> texts;
    // Pieces 3, 10, 17 and so on are empty. The others have at least 5 bytes before up to 4 are
    // cut off, so none of them becomes empty by chance. For i = 4: 31676 % 90001 + 5 = 31681, less
    // 4, gives 31677 bytes.
    for (int i = 0; i < CMoxSocket::kMaxGather; ++i) texts.push_back(i % 7 == 3 ? "" : Pattern(size_t(5 + i * 7919 % 90001)).substr(i % 5));
    std::vector<iovec> iov;
    std::string all;
    // The pointers are taken only once texts is complete. Growing the vector afterwards could move
    // the strings and leave the iovecs pointing at freed memory.
    for (auto& t : texts) {
        // An empty piece may carry a null pointer; a null pointer with a length is refused (next
        // test).
        iov.push_back({t.empty() ? nullptr : t.data(), t.size()});
        all += t;
    }
    std::string got;
    std::thread reader([&] { got = ReadN(p.peer.get(), all.size(), 10000); });
    EXPECT_EQ(p.sock.SendGatherWithCB(iov.data(), int(iov.size()), nullptr, nullptr), 0u);
    reader.join();
    EXPECT_TRUE(got == all);
}

TEST(CMoxSocketTest, SendGatherRefusesWhatItCannotSend) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    char b[4] = {'a', 'b', 'c', 'd'};
    // One piece above the limit, each valid by itself, so that only the count can be the reason
    // for the refusal.
    std::vector<iovec> many(size_t(CMoxSocket::kMaxGather) + 1, iovec{b, 1});
    // The first piece is good. All pieces have to be checked before anything is written, or its
    // byte would already be on the wire.
    iovec nullPiece[2] = {{b, 1}, {nullptr, 3}};
    EXPECT_EQ(p.sock.SendGatherWithCB(nullptr, 1, nullptr, nullptr), mox::kErrInvalidArgument);
    EXPECT_EQ(p.sock.SendGatherWithCB(many.data(), 0, nullptr, nullptr), mox::kErrInvalidArgument);
    EXPECT_EQ(p.sock.SendGatherWithCB(many.data(), int(many.size()), nullptr, nullptr), mox::kErrInvalidArgument);
    EXPECT_EQ(p.sock.SendGatherWithCB(nullPiece, 2, nullptr, nullptr), mox::kErrInvalidArgument);
    // Nothing of the refused calls reached the peer.
    iovec one{b, 4};
    EXPECT_EQ(p.sock.SendGatherWithCB(&one, 1, nullptr, nullptr), 0u);
    // Had one 'a' slipped out earlier, these four bytes would read "aabc".
    EXPECT_EQ(ReadN(p.peer.get(), 4), "abcd");
}

TEST(CMoxSocketTest, SendMsgWithEmptyBodySendsHeaderAlone) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    unsigned char h[3] = {'h', 'd', 'r'};
    _BIN head{3, h}, body{0, nullptr};
    EXPECT_EQ(p.sock.SendMsg(&head, &body, 0), 0u);
    EXPECT_EQ(ReadN(p.peer.get(), 3), "hdr");
}

TEST(CMoxSocketTest, WriteVSkipsOffsetIntoEitherBuffer) {
    int sv[2];
    // A local socket pair is enough, as WriteV takes a raw descriptor. Eight bytes fit into its
    // empty buffer at once, so the returned count is exact.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd a(sv[0]), b(sv[1]);
    char h[] = "HEAD", d[] = "body";
    iovec iov[2] = {{h, 4}, {d, 4}};
    // The offset counts across both buffers: 2 ends inside the first, 4 is the exact border where
    // the first drops out, and 6 skips 4 bytes of the first and 2 of the second.
    struct Case {
        int offset;
        const char* expect;
    } cases[] = {{0, "HEADbody"}, {2, "ADbody"}, {4, "body"}, {6, "dy"}};
    for (const Case& c : cases) {
        // The same iov array serves every round, so the skipping must not alter the caller's
        // entries: an entry moved on for offset 2 would spoil the case for 4.
        ssize_t n = CMoxSocket::WriteV(a.get(), iov, 2, c.offset);
        ASSERT_EQ(n, static_cast<ssize_t>(std::strlen(c.expect)));
        EXPECT_EQ(ReadN(b.get(), static_cast<size_t>(n)), c.expect) << c.offset;
    }
}

TEST(CMoxSocketTest, InvalidArgumentsTouchNothing) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    // Taken before the refused calls and compared after them: arguments are to be checked before
    // the descriptor's mode is touched.
    int flags = fcntl(p.sock.GetSocket(), F_GETFL);
    unsigned char b[1];
    EXPECT_EQ(p.sock.SendData(nullptr, 5, 0), mox::kErrInvalidArgument);
    EXPECT_EQ(p.sock.SendData(b, 0, 0), mox::kErrInvalidArgument);
    EXPECT_EQ(p.sock.RecvData(nullptr, 1, 0), mox::kErrInvalidArgument);
    EXPECT_EQ(p.sock.RecvData(b, -1, 0), mox::kErrInvalidArgument);
    EXPECT_EQ(p.sock.SendMsg(nullptr, nullptr, 0), mox::kErrInvalidArgument);
    EXPECT_EQ(p.sock.DoGracefulTermination(nullptr, 4, 0), mox::kErrInvalidArgument);
    EXPECT_EQ(fcntl(p.sock.GetSocket(), F_GETFL), flags);
}

TEST(CMoxSocketTest, GracefulTermination) {
    {  // nothing queued: the time-out code at once
        Pair p;
        ASSERT_EQ(p.rc, 0u);
        unsigned char scratch[1024];
        auto t0 = Clock::now();
        EXPECT_EQ(p.sock.DoGracefulTermination(scratch, sizeof scratch, 0), mox::kSockRecvTimeout);
        // Far below the default receive time-out of 3000 ms: with nothing queued the call does not
        // wait for data to come.
        EXPECT_LT(MsSince(t0), 500);
    }
    {  // data then the peer's close: drained, 0
        Pair p;
        ASSERT_EQ(p.rc, 0u);
        WriteAll(p.peer.get(), Pattern(5000));
        p.peer.reset();
        // Gives both the data and the end of the stream time to arrive, since the call would not
        // wait for them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        unsigned char scratch[1024];
        // 5000 bytes take at least five reads into a 1024-byte scratch buffer before the end of
        // the stream is seen; the contents are thrown away.
        EXPECT_EQ(p.sock.DoGracefulTermination(scratch, sizeof scratch, 0), 0u);
    }
}

TEST(CMoxSocketTest, GracefulTerminationDoesNotSpinOnFastSender) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    std::atomic<bool> stop{false};
    std::thread sender([&] {
        std::vector<char> chunk(65536, 'z');
        while (!stop) {
            // MSG_DONTWAIT keeps the thread from getting stuck in send, where it would never look
            // at stop. MSG_NOSIGNAL is needed because the other end is closed while the thread may
            // still be sending.
            if (send(p.peer.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                if (errno != EAGAIN) break;
                std::this_thread::yield();
            }
        }
    });
    // Lets the queue fill up first, so that draining starts against a sender already ahead.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    unsigned char scratch[1024];
    auto t0 = Clock::now();
    MoxResult rc = p.sock.DoGracefulTermination(scratch, sizeof scratch, 0);
    long long ms = MsSince(t0);
    // The flag goes up and the socket is closed before the join, so the sender ends by one or the
    // other.
    stop = true;
    p.sock.Close();
    sender.join();
    // With the peer still sending, the end of the stream never shows, and the call gives up with
    // the time-out code instead of 0.
    EXPECT_EQ(rc, mox::kSockRecvTimeout);
    EXPECT_LT(ms, 5000);
}

TEST(CMoxSocketTest, ConnectClosesDescriptorStillHeld) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd other(sv[1]);
    Fd listener = Listen4();
    CMoxSocket s(false);
    // sv[0] now belongs to the socket and is not wrapped in an Fd, as a second close could hit a
    // descriptor that has since taken the same number.
    s.SetSocket(sv[0]);
    ASSERT_EQ(s.ConnectHost(kLoop, LocalPort(listener.get())), 0u);
    // The new number may well equal the old one, because the kernel hands out the lowest free one.
    // Comparing numbers proves nothing about the close, so the other end is asked below.
    EXPECT_NE(s.GetSocket(), -1);
    char c;
    EXPECT_EQ(recv(other.get(), &c, 1, MSG_DONTWAIT), 0);  // the old end was closed
    s.Close();
}

TEST(CMoxSocketTest, SetSocketAndClose) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    Fd keep(sv[1]);
    CMoxSocket s(false);
    // Closing a socket that holds no descriptor succeeds.
    EXPECT_EQ(s.Close(), 0);
    s.SetSocket(sv[0]);
    EXPECT_EQ(s.GetSocket(), sv[0]);
    EXPECT_EQ(s.Close(), 0);
    EXPECT_EQ(s.GetSocket(), -1);
    // The number itself is probed to show that the kernel closed it. This works only while nothing
    // opens a descriptor in between and takes the number over.
    EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);
}

TEST(CMoxSocketTest, CreateConnectedSockStartsWithoutWaiting) {
    Fd listener = Listen4();
    CMoxSocket s(false);
    // 0 here means only that the connect was started without error. It may still be under way, and
    // finding out how it ended is left to the caller, as the steps below do.
    ASSERT_EQ(s.CreateConnectedSock(kLoop, LocalPort(listener.get())), 0u);
    ASSERT_NE(s.GetSocket(), -1);
    EXPECT_NE(fcntl(s.GetSocket(), F_GETFL) & O_NONBLOCK, 0);
    pollfd pfd{s.GetSocket(), POLLOUT, 0};
    EXPECT_EQ(poll(&pfd, 1, 2000), 1);
    // Starts at -1, so a getsockopt that fails and writes nothing cannot pass for success.
    int err = -1;
    socklen_t len = sizeof err;
    getsockopt(s.GetSocket(), SOL_SOCKET, SO_ERROR, &err, &len);
    EXPECT_EQ(err, 0);
    s.Close();
}

TEST(CMoxSocketTest, StaticHelpers) {
    EXPECT_EQ(CMoxSocket::CloseAll(nullptr, 3), -1);
    int fds[1] = {-1};
    EXPECT_EQ(CMoxSocket::CloseAll(fds, 0), 0);

    CStdStr<wchar_t> ip;
    // An address from the range set aside for documentation: a numeric host comes back as it is,
    // with nothing needing to answer there.
    EXPECT_EQ(CMoxSocket::GetAvailableHostIPV4(L"192.0.2.7", ip), 0u);
    EXPECT_EQ(ip, L"192.0.2.7");
    EXPECT_EQ(CMoxSocket::GetAvailableHostIPV4(L"localhost", ip), 0u);
    EXPECT_EQ(ip, L"127.0.0.1");

    CStdStr<wchar_t> v4, v6;
    EXPECT_EQ(CMoxSocket::GetAvailableHostIPEx(L"127.0.0.1", v4, v6), 0u);
    EXPECT_EQ(v4, L"127.0.0.1");
    EXPECT_EQ(CMoxSocket::GetAvailableHostIPEx(L"", v4, v6), mox::kErrNoAddress);

    CStdStr<wchar_t> addr;
    unsigned short port = 0;
    EXPECT_EQ(CMoxSocket::GetPeerName(-1, addr, &port), mox::kErrInvalidArgument);

    char text[INET_ADDRSTRLEN];
    // in_addr holds the address in network byte order, hence the htonl.
    in_addr a{htonl(0x7F000001)};
    EXPECT_STREQ(CMoxSocket::Inet_Ntop(AF_INET, &a, text, sizeof text), "127.0.0.1");
}

TEST(CMoxSocketTest, GetPeerNameAndShutdownBoth) {
    Pair p;
    ASSERT_EQ(p.rc, 0u);
    CStdStr<wchar_t> addr, v4, v6;
    unsigned short port = 0;
    ASSERT_EQ(CMoxSocket::GetPeerName(p.peer.get(), addr, &port), 0u);
    EXPECT_EQ(addr, L"127.0.0.1");
    EXPECT_EQ(CMoxSocket::GetPeerName(p.peer.get(), v4, v6, &port), 0u);
    EXPECT_EQ(v4, L"127.0.0.1");
    // This overload sorts the address by family, so an IPv4 peer leaves the IPv6 text empty.
    EXPECT_TRUE(v6.empty());

    // how 7 shuts both directions: the peer sees EOF and our send fails.
    EXPECT_EQ(CMoxSocket::Shutdown(p.sock.GetSocket(), static_cast<QRX_SOCK_SHUTDOWN_HOW>(7)), 0);
    EXPECT_EQ(ReadN(p.peer.get(), 1, 1000), "");
    unsigned char b = 1;
    EXPECT_EQ(p.sock.SendData(&b, 1, 0), mox::SockCode(mox::kSockSend, EPIPE));
}

TEST(CMoxSocketTest, DescriptorsAbove1024Work) {
    // Holds the limits as they were. They apply to the whole process and are put back at the end
    // for the tests that follow.
    rlimit rl{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < 2048) GTEST_SKIP() << "hard RLIMIT_NOFILE below 2048";
    rlimit raised = rl;
    if (raised.rlim_cur < 2048) raised.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);

    // Take every descriptor number up to 1100, so that the sockets made
    // below land above 1024 (a select()-based wait would fail on them).
    std::vector<Fd> fillers;
    Fd devnull(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(devnull.get(), 0);
    for (;;) {
        // Each duplicate takes the lowest free number, so the loop leaves no gap below its end,
        // and the next descriptor opened lands above 1024.
        int fd = fcntl(devnull.get(), F_DUPFD_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        fillers.emplace_back(fd);
        if (fd >= 1100) break;
    }
    Fd dummy(fcntl(devnull.get(), F_DUPFD_CLOEXEC, 1500));
    ASSERT_GE(dummy.get(), 1500);

    Fd listener = Listen4();
    CMoxSocket s(false);
    s.m_nRecvTimeout = 2000;
    ASSERT_EQ(s.ConnectHost(kLoop, LocalPort(listener.get())), 0u);
    EXPECT_GT(s.GetSocket(), 1024);
    Fd peer = AcceptOne(listener.get());
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        WriteAll(peer.get(), "late");
    });
    unsigned char buf[4];
    // The data comes after 100 ms, so success needs a working wait on the high descriptor, not
    // just a read.
    EXPECT_EQ(s.RecvData(buf, 4, 0), 0u);  // waits on the descriptor first
    writer.join();
    EXPECT_EQ(std::memcmp(buf, "late", 4), 0);
    s.m_nRecvTimeout = 100;
    // The time-out path waits on the high descriptor as well and must report time-out, not an
    // error.
    EXPECT_EQ(s.RecvData(buf, 4, 0), mox::kSockRecvTimeout);
    s.Close();

    // Listening and accepting above 1024 too.
    CMoxSocket server(false);
    unsigned short port = 0;
    // Called with port 0, it reports the port really chosen, which the client needs below.
    ASSERT_EQ(server.Server(&port), 0u);
    EXPECT_GT(server.m_hServerSock[0], 1024);
    // The connect completes from the listen queue, so the client can go first and Accept finds it
    // waiting.
    Fd client = Connect4(port);
    EXPECT_EQ(server.Accept(), 0u);
    EXPECT_GT(server.GetSocket(), 1024);
    // Close ends the accepted connection only; the listening descriptors need ServerClose.
    server.Close();
    server.ServerClose();

    fillers.clear();
    setrlimit(RLIMIT_NOFILE, &rl);
}

// A connect that succeeds at once leaves the descriptor in the mode a connect
// that had to be waited for leaves it in: blocking without a connect time-out
// (also when a callback made the wait non-blocking), non-blocking with one or
// when the caller polls the connect itself.
TEST(CMoxSocketTest, ConnectLeavesTheSameModeWhetherItSucceedsAtOnceOrLater) {
    // The three ways to start a connect: waited for, waited for with a callback, and left to the
    // caller to poll.
    enum Kind { kPlain, kWithCB, kPolled };
    struct Case {
        Kind kind;
        uint32_t connTimeout;
        bool nonBlocking;
    } cases[] = {
        {kPlain, 0, false},   {kWithCB, 0, false},   {kPolled, 0, true},
        {kPlain, 3500, true}, {kWithCB, 3500, true}, {kPolled, 3500, true},
    };
    Fd listener = Listen4();
    const unsigned short port = LocalPort(listener.get());
    for (bool ipv6 : {false, true}) {
        // Every row runs with and without the hook against one expected mode. With the time-out 0
        // and a callback, the descriptor has to be turned back to blocking on the path that never
        // waits, too.
        for (const Case& c : cases) {
            for (bool atOnce : {false, true}) {
                SCOPED_TRACE(testing::Message() << "ipv6=" << ipv6 << " kind=" << c.kind << " timeout="
                                                << c.connTimeout << " atOnce=" << atOnce);
                CMoxSocket s(ipv6);
                s.m_nConnTimeout = c.connTimeout;
                CallCounter cc;
                // Switched on only around the connect under test and off again before the first
                // ASSERT, which returns from the test and would otherwise leave it on for later
                // ones.
                hook::connectAtOnce = atOnce;
                MoxResult rc = c.kind == kPlain    ? s.ConnectHost(kLoop, port)
                               : c.kind == kWithCB ? s.ConnectHostWithCB(kLoop, port, &cc, &CallCounter::Cb)
                                                   : s.CreateConnectedSock(kLoop, port);
                hook::connectAtOnce = false;
                ASSERT_EQ(rc, 0u);
                // Accepting every connection keeps the shared listener's queue empty for the next
                // round.
                Fd peer = AcceptOne(listener.get());
                ASSERT_NE(peer.get(), -1);
                EXPECT_EQ((fcntl(s.GetSocket(), F_GETFL) & O_NONBLOCK) != 0, c.nonBlocking);
                s.Close();
            }
        }
    }
}

// A failing getnameinfo is logged with its own code and text, not with an
// errno that it never set.
TEST(CMoxSocketTest, NameInfoFailureLogsTheResolverCode) {
    logtest::RunIsolated([] {
        logtest::TempDir dir;
        std::string path = dir.file("sock.log");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_INFO);
        Fd listener = Listen4();
        const unsigned short port = LocalPort(listener.get());

        // From here until it is reset, every getnameinfo in the process fails, so both calls below
        // go through their error branches.
        hook::nameInfoFails = true;
        CStdStr<wchar_t> v4, v6;
        // The failed lookup leaves no address text to return, so here the failure decides the
        // result.
        EXPECT_EQ(CMoxSocket::GetAvailableHostIPEx(kLoop, v4, v6), mox::kErrNoAddress);
        CMoxSocket s(true);
        EXPECT_EQ(s.ConnectHostEx(kLoop, port), 0u);  // only the log line is lost
        hook::nameInfoFails = false;
        s.Close();

        // The log is flushed before the file is read back, so that lines still held in memory are
        // not missed.
        g_pLog->flush();
        std::string text = logtest::ReadFile(path);
        // family=2 is AF_INET, and the text is the resolver's own from gai_strerror; strerror of
        // errno would describe something unrelated.
        std::string expected = std::string("]:getnameinfo(127.0.0.1,family=2):") + gai_strerror(EAI_FAMILY);
        EXPECT_NE(text.find("error[" + std::to_string(EAI_FAMILY) + expected), std::string::npos) << text;
        EXPECT_NE(text.find("error[" + std::to_string(EAI_FAMILY) + "]:getnameinfo("), std::string::npos) << text;
        // ENOTTY is what the hook left in errno. Finding it here would mean that the logging took
        // errno for the cause.
        EXPECT_EQ(text.find("error[" + std::to_string(ENOTTY) + "]:getnameinfo"), std::string::npos) << text;
    });
}

TEST(CMoxSocketTest, DestructorClosesNothing) {
    int fd = -1;
    Fd listener = Listen4();
    {
        CMoxSocket s(false);
        ASSERT_EQ(s.ConnectHost(kLoop, LocalPort(listener.get())), 0u);
        fd = s.GetSocket();
    }
    // The object is gone and its descriptor still works: whoever connects has to call Close or
    // take the number over with GetSocket.
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    // The test took the descriptor over, so it closes it itself.
    close(fd);
}

namespace {

// A connector that hands out one end of a socket pair per connection, keeps
// the other, and records what it was asked; or fails with failErrno.
class PairConnector : public IMoxConnector {
public:
    // While this is non-zero, connects and accepts both fail with it as errno.
    int failErrno = 0;
    std::vector<std::string> hosts;
    std::vector<unsigned short> ports;
    // The kept ends, newest last. They stay open with the connector, or the socket under test
    // would see the end of the stream.
    std::vector<Fd> far;
    int accepts = 0;

    // The request is recorded before Make can fail, so refused connects are counted in hosts as
    // well.
    int Connect(const char* host, unsigned short port) override {
        hosts.emplace_back(host);
        ports.push_back(port);
        return Make();
    }
    int Accept() override {
        ++accepts;
        return Make();
    }

private:
    int Make() {
        if (failErrno != 0) {
            // Set right before the return, since the caller reads the reason from errno.
            errno = failErrno;
            return -1;
        }
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
        far.emplace_back(fds[1]);
        // The near end passes to the caller, who has to close it; the far end stays in the
        // connector's list.
        return fds[0];
    }
};

// Installs a connector for one test and removes it again, whatever happens.
struct Installed {
    explicit Installed(IMoxConnector* c) { CMoxSocket::SetConnector(c); }
    // Also runs when an ASSERT leaves the test early. The connector is a static setting, and later
    // tests would otherwise call into a destroyed object.
    ~Installed() { CMoxSocket::SetConnector(nullptr); }
};

}  // namespace

// An installed connector makes every connect and accept: no name is looked
// up, no proxy asked, and the bytes travel over its descriptor both ways.
TEST(CMoxSocketTest, ConnectorServesConnectsAndAccepts) {
    PairConnector c;
    // Nothing is expected to listen on port 1, so a connect that did ask the proxy would fail.
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_SOCKS5, L"127.0.0.1", 1, L"", L"");  // never asked
    {
        // Declared after the connector and in an inner scope, so it is removed before the
        // connector is destroyed.
        Installed in(&c);
        for (bool ipv6 : {false, true}) {
            CMoxSocket s(ipv6);
            // The name cannot be resolved, so success shows that it went to the connector without
            // a lookup.
            ASSERT_EQ(s.ConnectHost(L"no-such-host.invalid", 4321), 0u) << "ipv6=" << ipv6;
            const unsigned char msg[] = "ping";
            EXPECT_EQ(s.SendData(msg, 4, 0), 0u);
            EXPECT_EQ(ReadN(c.far.back().get(), 4), "ping");
            ASSERT_TRUE(WriteAll(c.far.back().get(), "pong"));
            unsigned char in[4];
            EXPECT_EQ(s.RecvData(in, 4, 0), 0u);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(in), 4), "pong");
            s.Close();
        }
        CMoxSocket l(false);
        // No listening socket was ever opened on l; with a connector installed, the accept does
        // not need one.
        EXPECT_EQ(l.AcceptWithCB(nullptr, nullptr), 0u);
        EXPECT_TRUE(l.IsValid());
        EXPECT_EQ(c.accepts, 1);
        l.Close();
    }
    // The proxy settings are shared by the process, so they go back to none before other tests
    // connect.
    CMoxProxy::Instance()->SetProxyInfo(PROXY_TYPE_NONE, L"", 0, L"", L"");
    // The host arrives as narrow text, otherwise unchanged, once for each of the two rounds.
    EXPECT_EQ(c.hosts, (std::vector<std::string>{"no-such-host.invalid", "no-such-host.invalid"}));
    EXPECT_EQ(c.ports, (std::vector<unsigned short>{4321, 4321}));
}

// A connector's failure is the connect's or accept's error, as the network's
// would be; removed, the network serves the connects again.
TEST(CMoxSocketTest, ConnectorFailuresAndRemoval) {
    PairConnector c;
    c.failErrno = ECONNREFUSED;
    {
        Installed in(&c);
        CMoxSocket s(false);
        EXPECT_EQ(s.ConnectHost(kLoop, 4321), mox::SockCode(mox::kSockConnect, ECONNREFUSED));
        EXPECT_FALSE(s.IsValid());
        EXPECT_TRUE(s.IsConnInTrouble());
        // A second, different errno shows that the accept reports the connector's current reason
        // and not one left over from the connect.
        c.failErrno = EMFILE;
        EXPECT_EQ(s.AcceptWithCB(nullptr, nullptr), mox::SockCode(mox::kSockAccept, EMFILE));
        EXPECT_FALSE(s.IsValid());
    }
    Pair p;  // a real listener and connect
    EXPECT_EQ(p.rc, 0u);
    EXPECT_GE(p.peer.get(), 0);
    // Accepts add no host, so the one entry is the refused connect. The pair's connect came after
    // the removal and did not reach the connector.
    EXPECT_EQ(c.hosts.size(), 1u);
}

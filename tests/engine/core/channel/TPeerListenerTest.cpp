// The peer listener of both generations on real loopback sockets: the port
// it moves to when its port is taken, the port the channel announces and
// holds, the hand-over of accepted connections (up to a peer-service answer),
// stop and restart, the bounded retries of a port race, IPv4 and IPv6 on one
// port, and descriptors above 1024.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CQRXChannel.h"
#include "CQRXListener.h"
#include "ListenerTestUtil.h"
#include "core/wire/TMsgViewerStart.h"
#include "core/wire/TPeerSvcRequest.h"
#include "engine/FakeMsgOwner.h"
#include "engine/FakePeerOwners.h"
#include "engine/PeerMsgTestUtil.h"
#include "mox/CZVPChannel.h"
#include "mox/CZVPListener.h"
#include "support/ChildProcess.h"
#include "support/LoopbackNetns.h"

using namespace listentest;

namespace {

template <class C>
struct ListenerOf;
template <>
struct ListenerOf<CQRXChannel> {
    using type = CQRXListener;
};
template <>
struct ListenerOf<CZVPChannel> {
    using type = CZVPListener;
};

// Port finders of a race that never ends, and of a range with no port left.
std::atomic<int> g_finds{0};
std::atomic<uint16_t> g_takenPort{0};
MoxResult AlwaysTaken(bool, unsigned short* port)
{
    ++g_finds;
    *port = g_takenPort.load();
    return 0;
}
constexpr MoxResult kAllPortsBound = 0xE1080000;
MoxResult NoneFree(bool, unsigned short*)
{
    ++g_finds;
    return kAllPortsBound;
}

template <class C>
class PeerListenerTest : public ::testing::Test {
protected:
    using G = typename C::Generation;
    using Listener = typename ListenerOf<C>::type;
    static constexpr bool kQrx = G::kIndex == 0;

    // A channel whose parts are the listener under test and a recording
    // children set (raw pointers valid while the channel lives).
    struct Rig {
        std::unique_ptr<C> ch;
        Listener* listener = nullptr;
        RecordingChilds<G>* childs = nullptr;
    };
    Rig Make()
    {
        Rig r;
        r.ch = std::make_unique<C>();
        r.ch->SetChannelID(77);
        auto childs = std::make_unique<RecordingChilds<G>>();
        auto listener = std::make_unique<Listener>(*r.ch);
        r.childs = childs.get();
        r.listener = listener.get();
        TChannelParts<G> parts;
        parts.childs = std::move(childs);
        parts.listener = std::move(listener);
        r.ch->AttachParts(std::move(parts));
        return r;
    }

    void SetUp() override
    {
        if (ports.first == 0) GTEST_SKIP() << "no block of free ports found";
    }

    // Waits up to ms for the accept worker to end.
    static bool WorkerEnds(TChannelListener<G>& l, int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (l.GetWorkerCount() > 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // IPv4 and IPv6 listen on one port, on separate sockets: "ok" or what failed.
    std::string DualStackCase()
    {
        Rig r = Make();
        const MoxResult rc = r.listener->StartEx();
        if (rc != 0) return "StartEx failed: " + std::to_string(rc);
        const uint16_t port = r.ch->GetListenPort();
        if (port == 0 || port != r.listener->GetPort()) return "no port held";
        if (BindErrno(AF_INET, port) != EADDRINUSE) return "no IPv4 socket on the port";
        if (BindErrno(AF_INET6, port) != EADDRINUSE) return "no IPv6 socket on the port";
        Fd a = Connect(AF_INET, port);
        Fd b = Connect(AF_INET6, port);
        if (!a.ok() || !b.ok()) return "a connection was refused";
        if (!r.childs->WaitCount(2)) return "connections not handed over";
        std::vector<int> families;
        for (const auto& t : r.childs->TakenList()) families.push_back(t.family);
        std::sort(families.begin(), families.end());
        if (families != std::vector<int>{AF_INET, AF_INET6})
            return "an IPv4 connection came through the IPv6 socket (not IPv6-only)";
        return "ok";
    }

    ScopedConfig<G> config;
    PortBlock ports;
};
using ChannelKinds = ::testing::Types<CQRXChannel, CZVPChannel>;
TYPED_TEST_SUITE(PeerListenerTest, ChannelKinds);

// The channel's port is tried first; taken, the listener moves to the next
// free port of the range, and the channel holds the port really bound.
TYPED_TEST(PeerListenerTest, TakenPortMovesToTheNextFreeOneAndTheChannelHoldsIt)
{
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "StartEx" : "StartV4");
        Fd taken = Hold(AF_INET, this->ports.first);
        ASSERT_TRUE(taken.ok());
        auto r = this->Make();
        r.ch->SetListenPort(this->ports.first);
        EXPECT_EQ(0u, ipv6 ? r.listener->StartEx() : r.listener->StartV4());
        const uint16_t port = r.ch->GetListenPort();
        EXPECT_NE(this->ports.first, port);
        EXPECT_TRUE(this->ports.Contains(port)) << port;
        EXPECT_EQ(port, r.listener->GetPort());
        EXPECT_TRUE(r.listener->IsRunning());
        Fd c = Connect(AF_INET, port);
        ASSERT_TRUE(c.ok());
        EXPECT_TRUE(r.childs->WaitCount(1));
    }
}

// The viewer start binds and announces the port; the accept worker starts
// later on those very sockets. A channel stopped before that closes them.
TYPED_TEST(PeerListenerTest, BindHoldsTheAnnouncedPortAndStartAcceptsThere)
{
    using G = typename TestFixture::G;
    auto r = this->Make();
    const uint16_t port = r.ch->BindListener(false);
    ASSERT_NE(0, port);
    EXPECT_TRUE(this->ports.Contains(port));
    EXPECT_EQ(port, r.ch->GetListenPort());
    EXPECT_EQ(port, TMsgViewerStart<G>::ListenPort(*r.ch)) << "bound once, announced as bound";
    EXPECT_FALSE(r.listener->IsRunning());
    EXPECT_EQ(0, r.listener->GetWorkerCount());
    Fd early = Connect(AF_INET, port);  // queued before anything accepts
    ASSERT_TRUE(early.ok());
    EXPECT_EQ(0u, r.listener->Start());
    EXPECT_EQ(port, r.ch->GetListenPort());
    EXPECT_TRUE(r.childs->WaitCount(1));
    EXPECT_EQ(0u, r.listener->Start()) << "a running listener starts nothing more";
    EXPECT_EQ(port, r.ch->BindListener(true));
    EXPECT_EQ(1, r.listener->GetWorkerCount());

    auto s = this->Make();
    const uint16_t held = s.ch->BindListener(false);
    ASSERT_NE(0, held);
    s.ch->Stop(0);
    EXPECT_FALSE(Connect(AF_INET, held).ok()) << "bound sockets never started are closed by the stop";
    EXPECT_EQ(0, s.ch->BindListener(false)) << "a stopped channel binds nothing";
    EXPECT_EQ(0xE0000101u, s.listener->Start());
    EXPECT_EQ(0, s.listener->GetWorkerCount());
}

// Stop gives up the port at once (QRX clears the channel's port, ZVP keeps it
// to try first again); the worker ends within about one poll time-out.
TYPED_TEST(PeerListenerTest, StopGivesUpThePortAtOnceAndTheWorkerEndsWithinOnePoll)
{
    auto r = this->Make();
    ASSERT_EQ(0u, r.listener->Start());
    const uint16_t port = r.ch->GetListenPort();
    ASSERT_TRUE(this->ports.Contains(port));
    ASSERT_EQ(1, r.listener->GetWorkerCount());
    {
        // A connection handed over: the worker is in its loop, back in poll.
        Fd c = Connect(AF_INET, port);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(r.childs->WaitCount(1));
    }
    const auto t0 = std::chrono::steady_clock::now();
    r.listener->Stop();
    EXPECT_EQ(TestFixture::kQrx ? 0 : port, r.ch->GetListenPort());
    EXPECT_EQ(0, r.listener->GetPort());
    EXPECT_FALSE(r.listener->IsRunning());
    ASSERT_TRUE(this->WorkerEnds(*r.listener, 3000));
    // One poll time-out is 500 ms; the bound leaves room for slow builds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_FALSE(Connect(AF_INET, port).ok());
}

// A later start: ZVP tries its kept port first (free again: no connection
// holds it), QRX picks one from the range. A start right after a stop waits
// for the old worker and runs a new one.
TYPED_TEST(PeerListenerTest, StartAfterStop)
{
    auto r = this->Make();
    ASSERT_EQ(0u, r.listener->Start());
    const uint16_t port = r.ch->GetListenPort();
    r.listener->Stop();
    ASSERT_TRUE(this->WorkerEnds(*r.listener, 3000));
    ASSERT_EQ(0u, r.listener->Start());
    const uint16_t again = r.ch->GetListenPort();
    if (TestFixture::kQrx)
        EXPECT_TRUE(this->ports.Contains(again)) << again;
    else
        EXPECT_EQ(port, again);

    r.listener->Stop();
    ASSERT_EQ(0u, r.listener->Start());
    EXPECT_TRUE(r.listener->IsRunning());
    EXPECT_EQ(1, r.listener->GetWorkerCount());
    Fd c = Connect(AF_INET, r.ch->GetListenPort());
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(r.childs->WaitCount(1));
}

// A connection accepted once the channel has stopped is closed at once and
// never reaches the children.
TYPED_TEST(PeerListenerTest, ConnectionAfterTheChannelStoppedIsClosedAtOnce)
{
    using Listener = typename TestFixture::Listener;
    auto r = this->Make();
    Listener extra(*r.ch);  // not the channel's part: the channel's stop leaves it running
    ASSERT_EQ(0u, extra.Start());
    r.ch->Stop(0);
    ASSERT_TRUE(extra.IsRunning());
    Fd c = Connect(AF_INET, extra.GetPort());
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(ClosedWithin(c.get(), 3000));
    EXPECT_TRUE(r.childs->TakenList().empty());
}

// A port that every retry finds taken again: the retries end, nothing stays
// open or announced. A finder without a port ends the start with its code.
TYPED_TEST(PeerListenerTest, PortRaceThatKeepsFailingEndsAfterTheBoundedRetries)
{
    using Listener = typename TestFixture::Listener;
    for (bool ipv6 : {false, true}) {
        SCOPED_TRACE(ipv6 ? "StartEx" : "StartV4");
        Fd taken = Hold(AF_INET, this->ports.first);
        ASSERT_TRUE(taken.ok());
        g_takenPort = this->ports.first;
        auto r = this->Make();
        auto start = [&] { return ipv6 ? r.listener->StartEx() : r.listener->StartV4(); };
        const int fds = FdCount();
        r.listener->SetPortFinder(&AlwaysTaken);
        g_finds = 0;
        EXPECT_EQ(0xE1080000u + EADDRINUSE, start());
        EXPECT_EQ(1 + Listener::kMaxPortRetries, g_finds.load());
        EXPECT_EQ(0, r.ch->GetListenPort());
        EXPECT_EQ(0, r.listener->GetPort());
        EXPECT_EQ(0, r.listener->GetWorkerCount());
        EXPECT_EQ(fds, FdCount()) << "a socket of the retries left open";

        r.listener->SetPortFinder(&NoneFree);
        g_finds = 0;
        EXPECT_EQ(kAllPortsBound, start());
        EXPECT_EQ(1, g_finds.load());
        r.ch->SetListenPort(this->ports.first);  // tried first, taken, then no port left
        g_finds = 0;
        EXPECT_EQ(kAllPortsBound, start());
        EXPECT_EQ(1, g_finds.load());
        EXPECT_EQ(0, r.listener->GetWorkerCount());
        EXPECT_EQ(fds, FdCount());
    }
}

// The accepted socket goes to the children set, whose child link answers the
// peer's service request on it.
TYPED_TEST(PeerListenerTest, TheAcceptedSocketCarriesThePeersServiceExchange)
{
    using G = typename TestFixture::G;
    using Codec = typename GenOf<G>::Codec;
    Codec serving{false}, asking{false};
    FakePeerChannel<G> server, viewer;
    FakeChildLink<G> child;
    FakeParentLink<G> parent;
    viewer.sid = 0x51;
    parent.subStreams = 0x3;
    parent.reqSeq = 1200;
    std::atomic<uint16_t> servedType{0};
    std::atomic<MoxResult> servedRc{1};
    auto r = this->Make();
    r.childs->serve = [&](int fd) {
        TMsgHeader<G> h;
        std::vector<uint8_t> body;
        if (!RecvAll(fd, h.raw, sizeof h.raw) || serving.CheckMsg(-1, &h) != 0) return;
        body.resize(h.BodyLength());
        if (!RecvAll(fd, body.data(), body.size())) return;
        servedType = h.Type();
        servedRc = serving.Process(&server, h.Type(), body.data(), static_cast<unsigned>(body.size()), &child);
        _BIN bin{0, nullptr};
        if (serving.Create(&server, 0x54, &bin, &child) == 0) SendAll(fd, bin.data, bin.size);
        BINReset(&bin);
    };
    ASSERT_EQ(0u, r.listener->Start());
    Fd peer = Connect(AF_INET, r.ch->GetListenPort());
    ASSERT_TRUE(peer.ok());
    _BIN bin{0, nullptr};
    ASSERT_EQ(0u, TPeerSvcRequest<G>::Create(asking, &viewer, &parent, nullptr, &bin));
    ASSERT_TRUE(SendAll(peer.get(), bin.data, bin.size));
    BINReset(&bin);
    TMsgHeader<G> h;
    ASSERT_TRUE(RecvAll(peer.get(), h.raw, sizeof h.raw));
    ASSERT_EQ(0u, asking.CheckMsg(-1, &h));
    std::vector<uint8_t> body(h.BodyLength());
    ASSERT_TRUE(RecvAll(peer.get(), body.data(), body.size()));
    EXPECT_EQ(0x54, h.Type());
    parent.st.resCode = 0xFF;
    EXPECT_EQ(0u, asking.Process(&viewer, h.Type(), body.data(), static_cast<unsigned>(body.size()), &parent));
    EXPECT_EQ(0u, parent.st.resCode) << "admitted";
    ASSERT_TRUE(r.childs->WaitCount(1));
    EXPECT_EQ(TPeerSvcRequest<G>::kType, servedType.load());
    EXPECT_EQ(0u, servedRc.load());
    EXPECT_EQ(0x51, child.st.requesterId);
    EXPECT_EQ(0x3u, child.st.subStreams);
}

// The restart (the UPnP check's) moves a running listener: QRX picks a port
// of the range in force now, ZVP tries its kept port again. A listener that
// never ran, or whose channel stopped, stays without a worker.
TYPED_TEST(PeerListenerTest, RestartMovesOnlyARunningListener)
{
    auto r = this->Make();
    ASSERT_EQ(0u, r.listener->Start());
    const uint16_t before = r.ch->GetListenPort();
    PortBlock other;  // now the range in force
    ASSERT_NE(0, other.first);
    r.ch->RestartListener();
    const uint16_t after = r.ch->GetListenPort();
    if (TestFixture::kQrx)
        EXPECT_TRUE(other.Contains(after)) << after;
    else
        EXPECT_EQ(before, after);
    EXPECT_TRUE(r.listener->IsRunning());
    EXPECT_EQ(after, r.listener->GetPort());
    Fd c = Connect(AF_INET, after);
    ASSERT_TRUE(c.ok());
    EXPECT_TRUE(r.childs->WaitCount(1));
    if (TestFixture::kQrx) {
        EXPECT_FALSE(Connect(AF_INET, before).ok());
    }

    auto idle = this->Make();
    idle.ch->RestartListener();
    EXPECT_EQ(0, idle.listener->GetWorkerCount());
    EXPECT_EQ(0, idle.ch->GetListenPort());

    r.ch->Stop(0);
    ASSERT_TRUE(this->WorkerEnds(*r.listener, 3000));
    r.ch->RestartListener();
    EXPECT_EQ(0, r.listener->GetWorkerCount());
    EXPECT_FALSE(r.listener->IsRunning());
}

// A channel freed with its listener still running: the worker ends before
// the listener goes, and every socket is closed.
TYPED_TEST(PeerListenerTest, DestroyingTheChannelEndsARunningWorker)
{
    { auto warm = this->Make(); }  // anything opened once per process
    const int fds = FdCount();
    uint16_t port = 0;
    {
        auto r = this->Make();
        ASSERT_EQ(0u, r.listener->Start());
        port = r.ch->GetListenPort();
        Fd c = Connect(AF_INET, port);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(r.childs->WaitCount(1));
    }
    EXPECT_EQ(fds, FdCount());
    EXPECT_FALSE(Connect(AF_INET, port).ok());
}

// With QRX_SUPPORT_IPV6 set, one socket per family on the same port, the IPv6
// one IPv6-only. Where this host has no ::1, in a namespace of the test's own.
TYPED_TEST(PeerListenerTest, IPv4AndIPv6ListenOnOnePortOnSeparateSockets)
{
    if (HasLoopback6()) {
        EXPECT_EQ("ok", this->DualStackCase());
        return;
    }
    if (!testsupport::CanMakeNetns()) GTEST_SKIP() << "no ::1 on this host and no root to make a network namespace";
    std::string verdict;
    const bool ran = testsupport::RunInChildProcess(
        [&]() -> std::string {
            if (!HasLoopback6()) return "skip: no ::1 in a fresh network namespace either";
            return this->DualStackCase();
        },
        &verdict, [] { return testsupport::EnterLoopbackOnlyNetns(); });
    ASSERT_TRUE(ran) << verdict;
    if (verdict.rfind("skip:", 0) == 0) GTEST_SKIP() << verdict;
    EXPECT_EQ("ok", verdict);
}

using PeerListenerQrxTest = PeerListenerTest<CQRXChannel>;

// Listening and accepted descriptors above 1024 work (poll, not select).
TEST_F(PeerListenerQrxTest, DescriptorsAbove1024)
{
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    constexpr rlim_t kNeeded = 1200;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kNeeded)
        GTEST_SKIP() << "the descriptor limit (" << saved.rlim_max << ") is below " << kNeeded;
    rlimit raised = saved;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < kNeeded) raised.rlim_cur = kNeeded;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &raised));
    {
        std::vector<Fd> filler;
        for (;;) {
            Fd f(open("/dev/null", O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(f.ok());
            const bool enough = f.get() > 1024;
            filler.push_back(std::move(f));
            if (enough) break;
        }
        auto r = this->Make();
        ASSERT_EQ(0u, r.listener->Start());
        Fd c = Connect(AF_INET, r.ch->GetListenPort());
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(r.childs->WaitCount(1));
        EXPECT_GT(r.childs->TakenList()[0].fd, 1024);
    }
    EXPECT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
}

}  // namespace

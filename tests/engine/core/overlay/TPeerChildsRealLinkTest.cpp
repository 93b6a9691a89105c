// The children collection of both generations with the real child links,
// over loopback connections driven by the test service's peer client (its own
// encoder): serving children through the collection (backlog, then the live
// units of their sub-streams), the stop reason passed down, request-only links
// collected once their thread left, the connection cap with the thread count
// bounded, and a ThreadSanitizer run of children joining, adding, deleting and
// leaving while units flow and messages are broadcast, ended by the
// collection's destruction.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CTestSvcPeerClient.h"
#include "ChildsHostOverFake.h"
#include "core/overlay/TPeerChildsCollection.h"
#include "core/services/CEngineClock.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "support/LoopbackSockets.h"

namespace {

using Client = testsvc::CTestSvcPeerClient;
using childtest::FakeChildChannel;

template <class G>
struct Gen;
template <>
struct Gen<QRXGeneration> {
    static constexpr testsvc::Generation kGen = testsvc::Generation::QRX;
    static constexpr bool kEx = true;
};
template <>
struct Gen<ZVPGeneration> {
    static constexpr testsvc::Generation kGen = testsvc::Generation::ZVP;
    static constexpr bool kEx = false;
};

template <class Pred>
bool WaitUntil(Pred p, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int ThreadCount()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n;
}

template <class G>
class ChildsRealLinkTest : public ::testing::Test {
protected:
    using Coll = TPeerChildsCollection<G>;
    using Unit = TOverlayUnit<G>;

    void SetUp() override
    {
        lfd_ = testsupport::ListenLoopback(&port_, 128);
        ASSERT_GE(lfd_, 0);
        coll_ = std::make_unique<Coll>(std::make_unique<ChildsHostOverFake<G>>(ch_));
        for (int64_t s = 100; s < 200; ++s) Queue(s);
    }
    void TearDown() override
    {
        coll_.reset();
        if (lfd_ >= 0) ::close(lfd_);
    }
    Unit* Make(int64_t seq) { return qtest::Make<Unit>(qtest::V, uint64_t(seq), uint64_t(seq), 0, seq * qtest::kSec / 30); }
    void Queue(int64_t seq)
    {
        Unit* u = Make(seq);
        if (ch_.queue.AddData(u) != 0) delete u;
    }
    // The gathering thread's step: to the children, then into the queue.
    void Deliver(int64_t seq)
    {
        std::unique_ptr<Unit> u(Make(seq));
        EXPECT_EQ(0u, coll_->BroadcastData(*u));
        if (ch_.queue.AddData(u.get()) == 0) (void)u.release();
    }
    std::unique_ptr<Client> NewClient() { return std::make_unique<Client>(Gen<G>::kGen, ch_.chid); }
    // Connects the client; the accepted connection goes to the collection.
    MoxResult Connect(Client& c)
    {
        EXPECT_TRUE(c.Connect("127.0.0.1", port_)) << c.LastError();
        pollfd p{lfd_, POLLIN, 0};
        EXPECT_EQ(1, ::poll(&p, 1, 5000));
        const int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(fd, 0);
        return coll_->ProcessChild(fd);
    }
    // Asks for service and acknowledges; true once the child is listed and filled.
    bool Grant(Client& c, int64_t peerId, uint32_t mask, int64_t start, size_t children)
    {
        if (!c.SendServiceReq(Gen<G>::kEx, peerId, mask, start, 2, 0)) return false;
        Client::ServiceAnswer a;
        if (c.ReadServiceAnswer(&a) != Client::kOk || a.code != 0) return false;
        if (!c.SendAck(0)) return false;
        return WaitUntil([&] {
            const auto kids = coll_->GetChildren();
            return kids.size() == children && !kids.back()->IsFillPending();
        });
    }
    // Sequence numbers of the next n media units.
    std::vector<int64_t> Media(Client& c, size_t n)
    {
        std::vector<int64_t> got;
        while (got.size() < n) {
            Client::Message m;
            if (c.ReadNext(&m, 3000) != Client::kOk) {
                ADD_FAILURE() << "after " << got.size() << " units: " << c.LastError();
                break;
            }
            if (m.media) got.push_back(int64_t(m.unit.seq));
        }
        return got;
    }

    ScopedConfig<G> config_;
    FakeChildChannel<G> ch_;
    std::unique_ptr<Coll> coll_;
    int lfd_ = -1;
    uint16_t port_ = 0;
};
using Gens = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(ChildsRealLinkTest, Gens);

TYPED_TEST(ChildsRealLinkTest, ChildrenGetTheirBacklogThenTheirLiveUnits)
{
    auto a = this->NewClient();
    auto b = this->NewClient();
    ASSERT_EQ(0u, this->Connect(*a));
    ASSERT_TRUE(this->Grant(*a, 501, 0x5, 190, 1));
    ASSERT_EQ(0u, this->Connect(*b));
    ASSERT_TRUE(this->Grant(*b, 502, 0x2, 195, 2));
    for (int64_t s = 200; s < 212; ++s) this->Deliver(s);
    std::vector<int64_t> wantA, wantB;
    for (int64_t s = 190; s < 212; ++s)
        if (s % 4 == 0 || s % 4 == 2) wantA.push_back(s);
    for (int64_t s = 195; s < 212; ++s)
        if (s % 4 == 1) wantB.push_back(s);
    EXPECT_EQ(wantA, this->Media(*a, wantA.size()));
    EXPECT_EQ(wantB, this->Media(*b, wantB.size()));
    EXPECT_EQ(3, this->coll_->GetTotalStreams());
    std::string text;
    this->coll_->GetChildsStatus(text);
    EXPECT_NE(std::string::npos, text.find("child=501@[127.0.0.1()]"));
    EXPECT_NE(std::string::npos, text.find(";child=502@[127.0.0.1()]"));
    EXPECT_EQ(3, this->ch_.booked.load());
}

TYPED_TEST(ChildsRealLinkTest, TheStopReasonReachesEveryChild)
{
    auto a = this->NewClient();
    ASSERT_EQ(0u, this->Connect(*a));
    ASSERT_TRUE(this->Grant(*a, 501, 0x1, 196, 1));
    this->coll_->Stop(1);
    std::vector<uint16_t> types;
    for (;;) {
        Client::Message m;
        const auto r = a->ReadNext(&m, 3000);
        if (r != Client::kOk) {
            EXPECT_EQ(Client::kClosed, r) << a->LastError();
            break;
        }
        if (!m.media) types.push_back(m.h.type);
    }
    EXPECT_EQ((std::vector<uint16_t>{0x42, 0x5B}), types);
    EXPECT_TRUE(WaitUntil([&] { return this->ch_.booked.load() == 0; }));
}

TYPED_TEST(ChildsRealLinkTest, RequestOnlyLinksAreFreedOnceTheirThreadLeft)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(this->NewClient());
        ASSERT_EQ(0u, this->Connect(*clients.back()));
        ASSERT_TRUE(clients.back()->SendInfoReq(0, 0));
        Client::InfoAnswer info;
        EXPECT_EQ(Client::kOk, clients.back()->ReadInfoRes(&info)) << clients.back()->LastError();
        EXPECT_EQ(Client::kOk, clients.back()->WaitClosed(3000));
    }
    EXPECT_TRUE(WaitUntil([&] {
        this->coll_->gcPeerList();
        this->coll_->gcChildList();
        return this->coll_->GetLinkCount() == 0;
    }));
    EXPECT_TRUE(this->coll_->GetChildren().empty());
}

TYPED_TEST(ChildsRealLinkTest, ABurstPastTheCapIsClosedAndTheThreadsStayBounded)
{
    this->coll_->SetMaxLinks(4);
    const int before = ThreadCount();
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<MoxResult> results;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(this->NewClient());
        results.push_back(this->Connect(*clients.back()));
    }
    for (int i = 0; i < 16; ++i) EXPECT_EQ(i < 4 ? 0u : childs::kErrTooManyLinks, results[size_t(i)]) << i;
    for (int i = 4; i < 16; ++i) EXPECT_EQ(Client::kOk, clients[size_t(i)]->WaitClosed(1000)) << i;
    // One thread per listed link at most (a sanitizer's runtime may start a
    // thread of its own meanwhile); unbounded, the burst would add 16.
    EXPECT_LE(ThreadCount(), before + 4 + 2);
    EXPECT_EQ(4u, this->coll_->GetLinkCount());
    // The first four still get their answers.
    Client::InfoAnswer info;
    ASSERT_TRUE(clients[0]->SendInfoReq(0, 0));
    EXPECT_EQ(Client::kOk, clients[0]->ReadInfoRes(&info)) << clients[0]->LastError();
}

// The engine clock held still, so the whole burst falls in one filler window
// however slowly the machine runs it.
class StillClock {
public:
    StillClock() { CEngineClock::SetForTest(&Now); }
    ~StillClock() { CEngineClock::SetForTest(nullptr); }
    StillClock(const StillClock&) = delete;
    StillClock& operator=(const StillClock&) = delete;
    static uint64_t Now() { return 5000000; }
};

// One requester reconnecting as fast as it can, each time asking for filler:
// only its first probe is answered with filler, the others with the figures
// alone, so a few bytes of request never buy the node's uplink. (Loopback
// requesters are not limited by default: the test counts them as remote.)
TYPED_TEST(ChildsRealLinkTest, ABurstOfFillerRequestsFromOneAddressGetsOneFiller)
{
    constexpr int kBurst = 50;
    StillClock clock;
    this->coll_->SetMaxLinks(kBurst + 1);
    this->coll_->CountLoopbackFillersForTest();  // the requester stands for a remote host
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kBurst; ++i) {
        clients.push_back(this->NewClient());
        ASSERT_EQ(0u, this->Connect(*clients.back()));
        ASSERT_TRUE(clients.back()->SendInfoReq(0x01, 0));
    }
    int fillers = 0;
    uint64_t fillerBytes = 0;
    for (auto& c : clients) {
        Client::InfoAnswer a;
        ASSERT_EQ(Client::kOk, c->ReadInfoRes(&a)) << c->LastError();
        EXPECT_EQ(a.payloadLen, a.payloadBytes);
        EXPECT_FALSE(a.text.empty()) << "every probe still gets the figures";
        if (a.payloadBytes != 0) ++fillers;
        fillerBytes += a.payloadBytes;
    }
    EXPECT_EQ(1, fillers);
    EXPECT_EQ(65536u, fillerBytes);
}

// Children join, add and delete sub-streams and leave (goodbye or a dropped
// connection) while units flow and messages are broadcast; the collection is
// destroyed with links still running. Each child's units come in order, once.
TYPED_TEST(ChildsRealLinkTest, ChildrenComeAndGoWhileUnitsAndMessagesFlow)
{
    ASSERT_EQ(0u, this->coll_->StartMonitor());
    std::atomic<int64_t> next{200};
    std::atomic<bool> done{false};
    std::mutex acceptLock;
    std::thread gather([&] {
        while (!done) {
            this->Deliver(next.fetch_add(1));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::thread messages([&] {
        TMsgHeader<TypeParam> h;
        h.Fill(TypeParam::kVersion, 0, 0x41, this->ch_.chid, 0);
        _BIN b{0, nullptr};
        while (!done) {
            this->coll_->BroadcastMsg(h, nullptr, 0);
            (void)this->coll_->RandomBroadcastMsgEx(&h, &b, &h, &b, nullptr, 1);
            std::string text;
            this->coll_->GetChildsStatus(text);
            (void)this->coll_->GetTotalStreams();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::atomic<int> served{0};
    auto child = [&](int id) {
        for (int round = 0; round < 3; ++round) {
            auto c = this->NewClient();
            {
                std::lock_guard<std::mutex> g(acceptLock);  // one accept per connect
                if (this->Connect(*c) != 0) continue;
            }
            const int64_t peer = id * 100 + round;
            if (!c->SendServiceReq(Gen<TypeParam>::kEx, peer, 0x3, next.load() - 5, 2, 0)) continue;
            Client::ServiceAnswer a;
            if (c->ReadServiceAnswer(&a) != Client::kOk || a.code != 0 || !c->SendAck(0)) continue;
            // An added sub-stream's backlog goes ahead of what is queued, so
            // the order holds per sub-stream; before the add, the units of
            // sub-streams 0 and 1 come without a gap from the first on.
            int64_t last[4] = {-1, -1, -1, -1};
            int64_t prev = -1;
            int units = 0;
            for (int i = 0; i < 40; ++i) {
                Client::Message m;
                if (c->ReadNext(&m, 3000) != Client::kOk) break;
                if (!m.media) continue;
                const int64_t seq = int64_t(m.unit.seq);
                EXPECT_GT(seq, last[seq % 4]) << "child " << peer;
                last[seq % 4] = seq;
                if (units < 10 && prev >= 0) {
                    EXPECT_EQ(prev % 4 == 0 ? prev + 1 : prev + 3, seq) << "child " << peer;
                }
                prev = seq;
                ++units;
                if (units == 10) (void)c->SendAdd(Gen<TypeParam>::kEx, peer, 0x4, seq, 0);
                if (units == 20) (void)c->SendDel(Gen<TypeParam>::kEx, peer, 0x1, 0);
            }
            if (units > 0) served.fetch_add(1);
            if (round == 1) (void)c->SendViewerStop(Gen<TypeParam>::kEx, peer, 0);
            c->Close();
        }
    };
    std::vector<std::thread> children;
    for (int i = 1; i <= 4; ++i) children.emplace_back(child, i);
    for (auto& t : children) t.join();
    // Links still serving when the collection goes.
    auto late = this->NewClient();
    {
        std::lock_guard<std::mutex> g(acceptLock);
        ASSERT_EQ(0u, this->Connect(*late));
    }
    (void)late->SendServiceReq(Gen<TypeParam>::kEx, 999, 0xF, next.load() - 5, 2, 0);
    done = true;
    gather.join();
    messages.join();
    this->coll_.reset();
    EXPECT_GT(served.load(), 6);
}

}  // namespace

// The children collection of both generations over links that record what
// they got (the test plays each link's server thread) and a real media queue:
// the status text, the copies per sub-stream, a new child's backlog and the
// join boundary, the gossip picks, the media wishes, the garbage collection
// and its zombies, the connection cap over real loopback connections, the
// broadcasts, and a ThreadSanitizer run of children joining, changing and
// leaving while units and messages flow.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AskingChild.h"
#include "ChildsRig.h"
#include "core/overlay/TPeerChildsCollection.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "support/LoopbackSockets.h"

namespace {

using namespace childsrig;

template <class G>
class ChildsTest : public ::testing::Test {
protected:
    using Link = FakeChildLink<G>;
    using LinkPtr = std::shared_ptr<Link>;
    using Coll = TPeerChildsCollection<G, Link>;
    using H = TOverlayUnit<G>;
    using Seq = typename G::Seq;

    void SetUp() override
    {
        NextStartResult() = 0;
        listen_ = testsupport::ListenLoopback(&port_, 128);
        ASSERT_GE(listen_, 0);
        Make();
    }
    void TearDown() override
    {
        coll_.reset();
        for (int fd : clients_) ::close(fd);
        if (listen_ >= 0) ::close(listen_);
        EXPECT_EQ(0, LinksAlive().load()) << "a link outlived its collection";
        NextStartResult() = 0;
    }
    void Make()
    {
        coll_.reset();
        auto h = std::make_unique<FakeChildsHost<G>>();
        host_ = h.get();
        coll_ = std::make_unique<Coll>(std::move(h));
    }

    // One accepted loopback connection: the server end (for ProcessChild);
    // the client end is kept in *client when asked, else closed at teardown.
    int Accepted(int* client = nullptr)
    {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port_);
        EXPECT_EQ(0, ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a));
        const int s = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(s, 0);
        clients_.push_back(c);
        if (client != nullptr) *client = c;
        return s;
    }
    // A link of the request phase, made by ProcessChild.
    LinkPtr NewPeer()
    {
        EXPECT_EQ(0u, coll_->ProcessChild(Accepted()));
        const auto peers = coll_->GetPeers();
        return peers.empty() ? nullptr : peers.back();
    }
    // A granted child with its sub-streams and start; filled from the media
    // queue by its own call unless `fill` is false (its fill stays pending).
    LinkPtr NewChild(int64_t peerId, uint32_t mask, int64_t start = 0, bool fill = true)
    {
        LinkPtr l = NewPeer();
        l->SetIds(host_->chid, peerId);
        l->mask = mask;
        l->start = Seq(start);
        coll_->RemovePeerLink(l.get());
        l->state = childs::kStateServing;
        coll_->AddChildLink(l.get());
        if (fill) coll_->FillNewChildLink(l.get());
        return l;
    }
    H* Unit(int64_t seq, uint32_t attr = 0)
    {
        return qtest::Make<H>(qtest::V, uint64_t(seq), uint64_t(seq), attr, seq * qtest::kSec / 30);
    }
    void Queue(int64_t seq, uint32_t attr = 0) { ASSERT_EQ(0u, host_->queue.AddData(Unit(seq, attr))); }
    // The gathering thread's step: to the children first, then into the queue.
    void Deliver(int64_t seq)
    {
        std::unique_ptr<H> u(Unit(seq));
        ASSERT_EQ(0u, coll_->BroadcastData(*u));
        ASSERT_EQ(0u, host_->queue.AddData(u.get()));
        (void)u.release();
    }
    static std::vector<int64_t> Range(int64_t from, int64_t to, int64_t step = 1)
    {
        std::vector<int64_t> v;
        for (int64_t s = from; s <= to; s += step) v.push_back(s);
        return v;
    }

    ScopedConfig<G> config_;
    FakeChildsHost<G>* host_ = nullptr;
    std::unique_ptr<Coll> coll_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::vector<int> clients_;
};
using Gens = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(ChildsTest, Gens);

// True when the peer closed its end within 2 s (recv sees the end).
bool SeesEnd(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, 0) == 0;
}

TYPED_TEST(ChildsTest, ProcessChildTakesTheAddressAndListsThePeerBeforeStart)
{
    int client = -1;
    ASSERT_EQ(0u, this->coll_->ProcessChild(this->Accepted(&client)));
    const auto peers = this->coll_->GetPeers();
    ASSERT_EQ(1u, peers.size());
    sockaddr_in own{};
    socklen_t len = sizeof own;
    ASSERT_EQ(0, ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &len));
    EXPECT_EQ("127.0.0.1", peers[0]->GetIPv4());
    EXPECT_EQ(ntohs(own.sin_port), peers[0]->GetPort());
    EXPECT_EQ(77, peers[0]->GetChannelID());
    EXPECT_GE(peers[0]->Fd(), 0);
    EXPECT_TRUE(this->coll_->GetChildren().empty());
}

TYPED_TEST(ChildsTest, AStartFailureFreesTheLinkAndItsSocket)
{
    NextStartResult() = 0xE0000006;
    int client = -1;
    EXPECT_EQ(0xE0000006u, this->coll_->ProcessChild(this->Accepted(&client)));
    EXPECT_TRUE(this->coll_->GetPeers().empty());
    EXPECT_EQ(0, this->coll_->GetZombieCount());
    EXPECT_EQ(0, LinksAlive().load());
    EXPECT_TRUE(SeesEnd(client));
}

TYPED_TEST(ChildsTest, StatusTextWithNoAndTwoChildren)
{
    std::string out = "old";
    this->coll_->GetChildsStatus(out);
    EXPECT_EQ("prgmid=77", out);

    auto a = this->NewChild(501, 0x5);
    a->curBw = 1200;
    a->totalSent = (3u << 20) + 5;  // MiB, rounded down
    auto b = this->NewChild(502, 0x1);
    b->SetAddress("", "::1", 4001);
    b->totalSent = (1u << 20) - 1;
    this->coll_->GetChildsStatus(out);
    EXPECT_EQ("prgmid=77&child=" + a->GetString() + "&stream=2&curbw=1200&totalsent=3;child=" + b->GetString() +
                  "&stream=1&curbw=0&totalsent=0",
              out);
    EXPECT_EQ("502@[(::1)]:4001", b->GetString());

    // A stopped collection leaves the text as it was.
    this->coll_->Stop(0);
    std::string kept = "kept";
    this->coll_->GetChildsStatus(kept);
    EXPECT_EQ("kept", kept);
}

TYPED_TEST(ChildsTest, EachChildGetsCopiesOfItsSubStreamsOnly)
{
    auto even = this->NewChild(1, 0x5);  // sub-streams 0 and 2 of 4
    auto one = this->NewChild(2, 0x2);
    auto none = this->NewChild(3, 0x0);
    std::vector<std::unique_ptr<TOverlayUnit<TypeParam>>> units;
    for (int64_t s = 0; s < 12; ++s) {
        units.emplace_back(this->Unit(s));
        ASSERT_EQ(0u, this->coll_->BroadcastData(*units.back()));
    }
    EXPECT_EQ((std::vector<int64_t>{0, 2, 4, 6, 8, 10}), even->Seqs());
    EXPECT_EQ((std::vector<int64_t>{1, 5, 9}), one->Seqs());
    EXPECT_TRUE(none->Seqs().empty());
    // Copies of their own, byte for byte; the caller's units stay its own.
    const auto got = even->Drain();
    ASSERT_EQ(6u, got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The record's fields by value (it is packed).
        const unsigned char* a = units[2 * i]->GetUnit()->data;
        const unsigned char* b = got[i]->GetUnit()->data;
        const uint32_t aLen = units[2 * i]->GetUnit()->size, bLen = got[i]->GetUnit()->size;
        EXPECT_NE(units[2 * i].get(), got[i].get());
        ASSERT_EQ(aLen, bLen);
        EXPECT_NE(a, b);
        EXPECT_EQ(0, std::memcmp(a, b, aLen));
    }
    EXPECT_EQ(3, this->coll_->GetTotalStreams());  // 2 + 1 + 0 sub-streams served
}

TYPED_TEST(ChildsTest, DeadChildrenGetNoUnitsAndNoMessages)
{
    auto ended = this->NewChild(1, 0xF);
    auto closed = this->NewChild(2, 0xF);
    auto fine = this->NewChild(3, 0xF);
    ended->state = childs::kStateEnded;
    closed->socketValid = false;
    this->Deliver(1);
    TMsgHeader<TypeParam> h;
    h.Fill(TypeParam::kVersion, 0, 0x41, 77, 3);
    const unsigned char body[3] = {1, 2, 3};
    this->coll_->BroadcastMsg(h, body, 3);
    EXPECT_TRUE(ended->Seqs().empty());
    EXPECT_TRUE(closed->Seqs().empty());
    EXPECT_TRUE(ended->Msgs().empty());
    EXPECT_TRUE(closed->Msgs().empty());
    EXPECT_EQ((std::vector<int64_t>{1}), fine->Seqs());
    ASSERT_EQ(1u, fine->Msgs().size());
    EXPECT_EQ(0x41, fine->Msgs()[0].type);
    EXPECT_EQ(3u, fine->Msgs()[0].len);
}

TYPED_TEST(ChildsTest, BroadcastMsgSkipsTheExceptedPeer)
{
    auto a = this->NewChild(1, 0x1);
    auto b = this->NewChild(2, 0x1);
    TMsgHeader<TypeParam> h;
    h.Fill(TypeParam::kVersion, 0, 0x43, 77, 0);
    const MsgPeerRecord except = b->ToRecord();
    this->coll_->BroadcastMsgExcept(h, nullptr, 0, &except);
    EXPECT_EQ(1u, a->Msgs().size());
    EXPECT_TRUE(b->Msgs().empty());
    // Another port is the same peer; another peer id is not.
    MsgPeerRecord other = a->ToRecord();
    other.port = 1;
    this->coll_->BroadcastMsgExcept(h, nullptr, 0, &other);
    EXPECT_EQ(1u, a->Msgs().size());
    other.peerId = 999;
    this->coll_->BroadcastMsgExcept(h, nullptr, 0, &other);
    EXPECT_EQ(2u, a->Msgs().size());
}

// A child that joins while units flow: its backlog from the media queue, then
// the live units, none lost or doubled at the join, whichever call fills it.
TYPED_TEST(ChildsTest, BacklogFirstThenLiveUnitsWithNoGapOrDouble)
{
    for (int64_t s = 1; s <= 20; ++s) this->Queue(s);
    // Both pending children are filled by the gathering thread's call: the
    // unit of that call is not in the queue yet, and a child that takes it
    // gets it right after its backlog; one that does not take it does not.
    auto byBroadcast = this->NewChild(1, 0xF, 10, false);
    auto other = this->NewChild(2, 0x5, 10, false);  // sub-streams 0 and 2; 21 is not its
    this->Deliver(21);
    EXPECT_EQ(this->Range(10, 21), byBroadcast->Seqs());
    EXPECT_EQ(1, byBroadcast->endFills.load());
    // Its own fill call that comes later finds nothing left to do.
    this->coll_->FillNewChildLink(other.get());
    EXPECT_EQ(this->Range(10, 20, 2), other->Seqs());
    for (int64_t s = 22; s <= 25; ++s) this->Deliver(s);
    EXPECT_EQ(this->Range(10, 25), byBroadcast->Seqs());
    EXPECT_EQ(this->Range(10, 24, 2), other->Seqs());
    EXPECT_EQ(1, other->endFills.load());

    // A start ahead of the queue: nothing from the backlog, and not the unit
    // of the filling call (older than the start); the units after the fill
    // go as they come.
    auto ahead = this->NewChild(3, 0xF, 28, false);
    for (int64_t s = 26; s <= 30; ++s) this->Deliver(s);
    EXPECT_EQ(this->Range(10, 30), byBroadcast->Seqs());
    EXPECT_EQ((std::vector<int64_t>{27, 28, 29, 30}), ahead->Seqs());
}

// The link's own fill call races the gathering thread: the unit of the last
// BroadcastData may reach the media queue before or after the fill starts.
TYPED_TEST(ChildsTest, AFillByTheLinkWaitsForTheUnitInFlight)
{
    struct Row {
        const char* name;
        int landAfterMs;  // -1: in the queue before the fill is asked for
    };
    for (const Row& row : {Row{"landed before", -1}, Row{"lands during the fill", 30}}) {
        SCOPED_TRACE(row.name);
        this->Make();
        for (int64_t s = 1; s <= 20; ++s) this->Queue(s);
        std::unique_ptr<TOverlayUnit<TypeParam>> inFlight(this->Unit(21));
        ASSERT_EQ(0u, this->coll_->BroadcastData(*inFlight));  // no child yet
        if (row.landAfterMs < 0) {
            ASSERT_EQ(0u, this->host_->queue.AddData(inFlight.release()));
        }
        auto child = this->NewChild(1, 0xF, 15, false);
        std::thread link([&] { this->coll_->FillNewChildLink(child.get()); });
        if (row.landAfterMs >= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(row.landAfterMs));
            ASSERT_EQ(0u, this->host_->queue.AddData(inFlight.release()));
        }
        link.join();
        this->Deliver(22);
        EXPECT_EQ(this->Range(15, 22), child->Seqs());
        EXPECT_FALSE(child->IsFillPending());
    }
}

TYPED_TEST(ChildsTest, AKeyFrameRequestStartsTheBacklogAtTheKeyFrameBefore)
{
    for (int64_t s = 1; s <= 20; ++s) this->Queue(s, s == 12 ? qtest::kKey : 0);
    auto child = this->NewChild(1, 0xF, 15, false);
    child->keyFrame = true;
    this->coll_->FillNewChildLink(child.get());
    EXPECT_EQ(this->Range(12, 20), child->Seqs());
    EXPECT_FALSE(child->IsKeyFrameRequested());
}

TYPED_TEST(ChildsTest, RandomBroadcastPicksAtMostNChildrenAndSkipsExcludedOnes)
{
    static std::atomic<uint32_t> seed{1};
    this->coll_->SetSeedSourceForTest([] { return seed.load(); });
    std::vector<std::shared_ptr<FakeChildLink<TypeParam>>> kids;
    for (int i = 0; i < 5; ++i) kids.push_back(this->NewChild(100 + i, 0x1));
    TMsgHeader<TypeParam> h1, h2;
    h1.Fill(TypeParam::kVersion, 0, 0x5A, 77, 2);
    h2.Fill(TypeParam::kVersion, 0, 0x69, 77, 3);
    unsigned char d1[2] = {}, d2[3] = {};
    _BIN b1{2, d1}, b2{3, d2};
    const uint16_t expectType = TPeerChildsNames<TypeParam>::kGossipExtended ? 0x69 : 0x5A;

    // Who got a message in one call.
    auto call = [&](int n, const std::vector<MsgPeerRecord>* excluded) {
        std::vector<size_t> before;
        for (auto& k : kids) before.push_back(k->Msgs().size());
        EXPECT_EQ(0u, this->coll_->RandomBroadcastMsgEx(&h1, &b1, &h2, &b2, excluded, n));
        std::set<int64_t> got;
        for (size_t i = 0; i < kids.size(); ++i) {
            const auto m = kids[i]->Msgs();
            if (m.size() == before[i]) continue;
            EXPECT_EQ(before[i] + 1, m.size());
            EXPECT_EQ(expectType, m.back().type);
            got.insert(kids[i]->GetPeerID());
        }
        return got;
    };
    const std::set<int64_t> all{100, 101, 102, 103, 104};
    EXPECT_EQ(all, call(5, nullptr));
    EXPECT_EQ(all, call(9, nullptr));
    EXPECT_TRUE(call(0, nullptr).empty());
    EXPECT_TRUE(call(-1, nullptr).empty());
    // An excluded peer that is no child changes nothing; an excluded child is skipped.
    MsgPeerRecord stranger = kids[0]->ToRecord();
    stranger.peerId = 7;
    std::vector<MsgPeerRecord> ex{stranger};
    EXPECT_EQ(all, call(5, &ex));
    ex.push_back(kids[2]->ToRecord());
    EXPECT_EQ((std::set<int64_t>{100, 101, 103, 104}), call(5, &ex));
    // The same second picks the same children.
    const auto first = call(2, nullptr);
    EXPECT_EQ(2u, first.size());
    EXPECT_EQ(first, call(2, nullptr));
    // Other seconds pick other pairs, sooner or later.
    std::set<std::set<int64_t>> seen;
    for (uint32_t s = 2; s < 40; ++s) {
        seed = s;
        seen.insert(call(2, nullptr));
    }
    EXPECT_GT(seen.size(), 3u);
}

TYPED_TEST(ChildsTest, AnEndedChildIsReportedUntilCollectedButNotCounted)
{
    auto a = this->NewChild(1, 0x3);
    auto b = this->NewChild(2, 0x4);
    EXPECT_EQ(3, this->coll_->GetTotalStreams());
    b->state = childs::kStateEnded;
    std::string text;
    this->coll_->GetChildsStatus(text);
    EXPECT_NE(std::string::npos, text.find("child=" + b->GetString()));
    EXPECT_EQ(2, this->coll_->GetTotalStreams());
    this->coll_->GetChildsStatus(text);
    EXPECT_EQ(std::string::npos, text.find("child=" + b->GetString()));
    EXPECT_EQ(1u, this->coll_->GetChildren().size());
    EXPECT_FALSE(this->coll_->FindChild(b->ToRecord()));
    EXPECT_EQ(a, this->coll_->FindChild(a->ToRecord()));
}

// Garbage collection frees a link only once none of its threads runs, with
// lazy release or without, from the child list and from the peer list.
TYPED_TEST(ChildsTest, CollectionFreesOnlyClearLinks)
{
    struct Row {
        int lazy;
        bool servedChild;  // else a request-only link of the peer list
    };
    for (const Row& row : {Row{1, true}, Row{0, true}, Row{1, false}, Row{0, false}}) {
        SCOPED_TRACE(std::string(row.servedChild ? "child" : "peer") + " lazy=" + std::to_string(row.lazy));
        this->config_.SetParam(ESysParam::QRX_PEER_LAZY_RELEASE, row.lazy);
        this->Make();
        std::weak_ptr<FakeChildLink<TypeParam>> busyW, clearW;
        {
            auto busy = row.servedChild ? this->NewChild(1, 0x1) : this->NewPeer();
            auto done = row.servedChild ? this->NewChild(2, 0x1) : this->NewPeer();
            busy->clear = false;
            busy->state = childs::kStateEnded;
            done->state = childs::kStateEnded;
            busyW = busy;
            clearW = done;
        }
        this->coll_->gcChildList();
        this->coll_->gcPeerList();
        EXPECT_TRUE(this->coll_->GetChildren().empty());
        EXPECT_TRUE(this->coll_->GetPeers().empty());
        EXPECT_FALSE(busyW.expired()) << "freed while its thread runs";
        // The clear one goes at once without lazy release, at the next
        // collection with it.
        if (row.lazy) {
            EXPECT_FALSE(clearW.expired());
            EXPECT_EQ(2, this->coll_->GetZombieCount());
        }
        this->coll_->gcChildList();
        EXPECT_TRUE(clearW.expired());
        EXPECT_EQ(1, this->coll_->GetZombieCount());
        busyW.lock()->clear = true;
        EXPECT_EQ(0, this->coll_->RemoveZombies());
        EXPECT_TRUE(busyW.expired());
        EXPECT_EQ(0, LinksAlive().load());
    }
}

TYPED_TEST(ChildsTest, ConnectionsPastTheCapAreClosedAtOnce)
{
    this->coll_->SetMaxLinks(3);
    std::vector<int> clients(5, -1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0u, this->coll_->ProcessChild(this->Accepted(&clients[i])));
    for (int i = 3; i < 5; ++i)
        EXPECT_EQ(childs::kErrTooManyLinks, this->coll_->ProcessChild(this->Accepted(&clients[i])));
    EXPECT_EQ(3u, this->coll_->GetPeers().size());
    EXPECT_EQ(3, LinksAlive().load());
    EXPECT_TRUE(SeesEnd(clients[3]));
    EXPECT_TRUE(SeesEnd(clients[4]));
    // Parked links count too, until they are freed.
    std::weak_ptr<FakeChildLink<TypeParam>> parked;
    {
        auto peers = this->coll_->GetPeers();
        peers[0]->state = childs::kStateEnded;
        peers[0]->clear = false;
        parked = peers[0];
    }
    this->coll_->gcPeerList();
    EXPECT_EQ(1, this->coll_->GetZombieCount());
    int late = -1;
    EXPECT_EQ(childs::kErrTooManyLinks, this->coll_->ProcessChild(this->Accepted(&late)));
    EXPECT_TRUE(SeesEnd(late));
    // Once its threads left, there is room again (collected on the way).
    parked.lock()->clear = true;
    EXPECT_EQ(0u, this->coll_->ProcessChild(this->Accepted(&late)));
    EXPECT_TRUE(parked.expired());
    EXPECT_EQ(3u, this->coll_->GetPeers().size());
}

TYPED_TEST(ChildsTest, StopEndsServingChildrenWithTheReasonOnce)
{
    auto a = this->NewChild(1, 0x1);
    auto b = this->NewChild(2, 0x1);
    auto asking = this->NewPeer();
    ASSERT_EQ(0u, this->coll_->StartMonitor());
    this->coll_->Stop(22);
    this->coll_->Stop(1);
    EXPECT_EQ((std::vector<int>{22}), a->Stops());
    EXPECT_EQ((std::vector<int>{22}), b->Stops());
    EXPECT_TRUE(asking->Stops().empty()) << "a request-phase link ends with its request";
    EXPECT_TRUE(this->coll_->IsAlreadyStopped());
    EXPECT_EQ(mox::kErrAlreadyStopped, this->coll_->StartMonitor());
    // A link granted after the stop is stopped at once with the same reason.
    this->coll_->RemovePeerLink(asking.get());
    asking->state = childs::kStateServing;
    this->coll_->AddChildLink(asking.get());
    EXPECT_EQ((std::vector<int>{22}), asking->Stops());
}

TYPED_TEST(ChildsTest, UpdateAllChildsStopsOnlyChildrenWithoutTheWish)
{
    auto plain = this->NewChild(1, 0x1);
    auto audio = this->NewChild(2, 0x1);
    auto video = this->NewChild(3, 0x1);
    auto ended = this->NewChild(4, 0x1);
    audio->audioOnly = true;
    video->videoOnly = true;
    ended->state = childs::kStateEnded;
    struct Row {
        bool chAudio, chVideo;
        std::vector<int> plain, audio, video;
    };
    const bool has = TPeerChildsNames<TypeParam>::kHasUpdateAll;
    const std::vector<int> none, zero{0};
    for (const Row& row : {Row{false, false, none, none, none}, Row{true, false, zero, none, zero},
                           Row{false, true, zero, zero, none}}) {
        SCOPED_TRACE("audio=" + std::to_string(row.chAudio) + " video=" + std::to_string(row.chVideo));
        for (auto* l : {plain.get(), audio.get(), video.get()}) {
            l->Drain();
        }
        const size_t p0 = plain->Stops().size(), a0 = audio->Stops().size(), v0 = video->Stops().size();
        this->host_->audioOnly = row.chAudio;
        this->host_->videoOnly = row.chVideo;
        this->coll_->UpdateAllChilds();
        auto tail = [](const std::vector<int>& all, size_t from) { return std::vector<int>(all.begin() + long(from), all.end()); };
        EXPECT_EQ(has ? row.plain : none, tail(plain->Stops(), p0));
        EXPECT_EQ(has ? row.audio : none, tail(audio->Stops(), a0));
        EXPECT_EQ(has ? row.video : none, tail(video->Stops(), v0));
        EXPECT_TRUE(ended->Stops().empty());
    }
}

TYPED_TEST(ChildsTest, IsPeerFindsAServedChildBySameAddressAndPeerId)
{
    auto child = this->NewChild(42, 0x1);
    auto asking = this->NewPeer();
    AskingChild<TypeParam> same("127.0.0.1", 42), otherId("127.0.0.1", 43), otherIp("127.0.0.9", 42);
    EXPECT_TRUE(this->coll_->IsPeer(same));
    EXPECT_FALSE(this->coll_->IsPeer(otherId));
    EXPECT_FALSE(this->coll_->IsPeer(otherIp));
    child->state = childs::kStateEnded;
    EXPECT_FALSE(this->coll_->IsPeer(same));
}

TYPED_TEST(ChildsTest, TheMonitorCollectsEndedLinksEverySecond)
{
    auto child = this->NewChild(1, 0x1);
    auto peer = this->NewPeer();
    std::weak_ptr<FakeChildLink<TypeParam>> c = child, p = peer;
    child->state = childs::kStateEnded;
    peer->state = childs::kStateEnded;
    child.reset();
    peer.reset();
    ASSERT_EQ(0u, this->coll_->StartMonitor());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((!c.expired() || !p.expired()) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(c.expired());
    EXPECT_TRUE(p.expired());
    this->coll_->Stop(0);
}

// Children join (some filled by the gathering thread, some by their own
// call), change their sub-streams, take their units and leave while units
// flow and messages are broadcast; every child that kept its sub-streams got
// each of its units once and in order from its first on.
TYPED_TEST(ChildsTest, ChildrenComeAndGoWhileUnitsAndMessagesFlow)
{
    using Link = FakeChildLink<TypeParam>;
    ASSERT_EQ(0u, this->coll_->StartMonitor());
    constexpr int kJoiners = 4;
    constexpr int kRounds = 8;
    for (int64_t s = 1; s <= 50; ++s) this->Queue(s);
    std::atomic<int64_t> delivered{50};
    std::atomic<int> joinersLeft{kJoiners};
    std::atomic<bool> done{false};
    std::atomic<int> checked{0};

    std::thread gather([&] {
        for (int64_t s = 51; joinersLeft.load() > 0; ++s) {
            std::unique_ptr<TOverlayUnit<TypeParam>> u(this->Unit(s));
            EXPECT_EQ(0u, this->coll_->BroadcastData(*u));
            if (this->host_->queue.AddData(u.get()) == 0) (void)u.release();
            delivered = s;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        done = true;
    });
    std::thread messages([&] {
        TMsgHeader<TypeParam> h;
        h.Fill(TypeParam::kVersion, 0, 0x41, 77, 0);
        _BIN b{0, nullptr};
        while (!done) {
            this->coll_->BroadcastMsg(h, nullptr, 0);
            (void)this->coll_->RandomBroadcastMsgEx(&h, &b, &h, &b, nullptr, 2);
            std::string text;
            this->coll_->GetChildsStatus(text);
            (void)this->coll_->GetTotalStreams();
            this->coll_->UpdateAllChilds();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    auto joiner = [&](int id) {
        for (int round = 1; round <= kRounds; ++round) {
            std::shared_ptr<Link> l;
            {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                if (this->coll_->ProcessChild(fd) != 0) continue;
                for (auto& p : this->coll_->GetPeers())
                    if (p->Fd() == fd) l = p;
            }
            if (!l) continue;
            l->SetIds(77, id * 1000 + round);
            const uint32_t mask = (round % 3 == 0) ? 0xF : 1u << (round % 4);
            l->mask = mask;
            l->start = typename TypeParam::Seq(std::max<int64_t>(1, delivered.load() - 20));
            this->coll_->RemovePeerLink(l.get());
            l->state = childs::kStateServing;
            this->coll_->AddChildLink(l.get());
            if (round % 2 == 0) this->coll_->FillNewChildLink(l.get());
            const bool changes = round % 5 == 0;
            std::vector<int64_t> got;
            for (int i = 0; i < 20; ++i) {
                for (auto& u : l->Drain()) got.push_back(int64_t(TQueueUnit<TypeParam>::GetSeq(u.get())));
                if (changes && i == 10) {
                    l->LockSendList();
                    l->mask = l->mask.load() ^ 0x3;
                    l->UnlockSendList();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            for (auto& u : l->Drain()) got.push_back(int64_t(TQueueUnit<TypeParam>::GetSeq(u.get())));
            if (!changes && !l->IsFillPending() && !got.empty()) {
                // From its first unit on: each unit of its sub-streams, once.
                std::vector<int64_t> want;
                for (int64_t s = got.front(); s <= got.back(); ++s)
                    if (TStreamIndex<TypeParam>::IsMyStream(typename TypeParam::Seq(s), mask, 4)) want.push_back(s);
                EXPECT_EQ(want, got) << "child " << l->GetPeerID();
                checked.fetch_add(1);
            }
            l->clear = false;
            l->state = childs::kStateEnded;  // its server thread ends ...
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            l->clear = true;  // ... and leaves
        }
        joinersLeft.fetch_sub(1);
    };
    std::vector<std::thread> joiners;
    for (int i = 1; i <= kJoiners; ++i) joiners.emplace_back(joiner, i);
    gather.join();
    for (auto& t : joiners) t.join();
    messages.join();
    this->coll_->Stop(1);
    EXPECT_GT(checked.load(), kJoiners * kRounds / 2);
}

}  // namespace

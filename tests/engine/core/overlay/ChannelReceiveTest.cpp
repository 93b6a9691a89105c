// A real channel of both generations hosting real in-streams and a real
// parent link to the loopback test service's parent-link role: the units
// the service serves reach the channel's in-streams whole, and the channel's
// Stop ends the link and the in-streams' monitors.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "CQRXChannel.h"
#include "CQRXInStream.h"
#include "CQRXPeerParent.h"
#include "CTestService.h"
#include "core/channel/TChannelParts.h"
#include "core/overlay/TPeerParents.h"
#include "core/wire/TMediaRecord.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/overlay/EmptyCandidatePool.h"
#include "mox/CZVPChannel.h"
#include "mox/CZVPInStream.h"
#include "mox/CZVPPeerParent.h"

namespace {

using namespace testsvc;
using Clock = std::chrono::steady_clock;
constexpr int64_t kChannel = 4343;
constexpr int kSubStreams = 4;
constexpr uint32_t kUnits = 40;
constexpr uint32_t kPayload = 64;

template <class Channel>
struct Gen;
template <>
struct Gen<CQRXChannel> {
    using G = QRXGeneration;
    using InStream = CQRXInStream;
    using Link = CQRXPeerParent;
    static constexpr Generation kGen = Generation::QRX;
};
template <>
struct Gen<CZVPChannel> {
    using G = ZVPGeneration;
    using InStream = CZVPInStream;
    using Link = CZVPPeerParent;
    static constexpr Generation kGen = Generation::ZVP;
};

// The channel's parents part holding the one link (the parents collection
// proper is not under test): the channel's Stop reaches the link through it.
template <class G, class Link>
class OneLinkParents : public TPeerParents<G> {
public:
    explicit OneLinkParents(std::unique_ptr<Link> l) : link(std::move(l)) {}
    void Start() override {}
    void Stop(int reason) override { link->Stop(reason); }
    MoxResult RestoreParent(TInStream<G>&, const std::vector<MsgPeerRecord>&) override { return 0xE0000703; }
    void UpdateAllParents() override {}
    int GetCount() override { return 1; }
    bool IsPeer(TPeerChildOps<G>&) override { return false; }
    std::unique_ptr<Link> link;
};

template <class Channel>
class ChannelReceiveTest : public ::testing::Test {
protected:
    using G = typename Gen<Channel>::G;
    using InStream = typename Gen<Channel>::InStream;
    using Link = typename Gen<Channel>::Link;

    void SetUp() override
    {
        // A stop ends a blocked read at once, not at the receive time-out.
        config_.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
        ServiceConfig cfg;
        cfg.gen = Gen<Channel>::kGen;
        cfg.channelId = kChannel;
        cfg.subStreams = kSubStreams;
        svc_ = std::make_unique<CTestService>(cfg);
        ASSERT_EQ(0u, svc_->Start());
        svc_->AddUnits(kChannel, kUnits, kPayload);

        ch_ = std::make_unique<Channel>();
        ch_->SetChannelID(kChannel);
        ch_->SetSid(1001);
        ch_->SetSubStreamCount(kSubStreams);
        ch_->SetServer("127.0.0.1", "", svc_->Port());
        for (int i = 0; i < kSubStreams; ++i) {
            auto s = std::make_unique<InStream>(*ch_, i);
            s->Start();
            streams_.push_back(s.get());
            ch_->AddInStream(std::move(s));
        }
        MsgPeerRecord server = ch_->GetServerPeer();
        auto link = std::make_unique<Link>(server, *ch_);
        link_ = link.get();
        TChannelParts<G> parts;
        parts.parents = std::make_unique<OneLinkParents<G, Link>>(std::move(link));
        auto pool = std::make_unique<EmptyCandidatePool<G>>();
        pool_ = pool.get();
        parts.candidates = std::move(pool);
        ch_->AttachParts(std::move(parts));
    }
    void TearDown() override
    {
        ch_.reset();
        svc_->Stop();
    }

    ScopedConfig<G> config_;
    std::unique_ptr<CTestService> svc_;
    std::unique_ptr<Channel> ch_;
    std::vector<InStream*> streams_;
    Link* link_ = nullptr;
    TCandidatePool<G>* pool_ = nullptr;
};

using Channels = ::testing::Types<CQRXChannel, CZVPChannel>;
TYPED_TEST_SUITE(ChannelReceiveTest, Channels);

TYPED_TEST(ChannelReceiveTest, ServedUnitsArriveWholeAndStopEndsLinkAndMonitors)
{
    using G = typename TestFixture::G;
    // The in-streams and the link see the channel's own pool.
    EXPECT_EQ(this->pool_, this->ch_->GetCandidatePool());
    for (int i = 0; i < kSubStreams; ++i) ASSERT_EQ(0u, this->link_->AttachSubStream(this->streams_[i]));
    ASSERT_EQ(0u, this->link_->Start(1));
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            for (auto* s : this->streams_)
                if (s->GetQueueLength() < static_cast<int>(kUnits / kSubStreams) - 1) return false;
            return true;
        },
        5000));

    // Every unit sits in the in-stream of its sub-stream, in order, with the
    // record the service built: its sequence number and payload unchanged.
    size_t received = 0;
    for (int i = 0; i < kSubStreams; ++i) {
        SCOPED_TRACE(i);
        int64_t last = -1;
        while (auto u = this->streams_[i]->PopHead()) {
            const auto seq = static_cast<int64_t>(u->GetSeqNum());
            EXPECT_EQ(i, static_cast<int>(seq % kSubStreams));
            EXPECT_GT(seq, last);
            EXPECT_LE(seq, static_cast<int64_t>(kUnits));
            last = seq;
            typename TMediaRecord<G>::View v;
            ASSERT_EQ(0u, TMediaRecord<G>::Parse(u->GetUnit()->data, u->GetUnit()->size, &v));
            EXPECT_EQ(static_cast<uint64_t>(seq), static_cast<uint64_t>(v.seq));
            ASSERT_EQ(kPayload, v.payloadLen);
            for (uint32_t b = 0; b < v.payloadLen; ++b)
                ASSERT_EQ(static_cast<uint8_t>(seq), v.payload[b]) << "payload byte " << b;
            ++received;
        }
        EXPECT_EQ(static_cast<int64_t>(kUnits - (kUnits - i) % kSubStreams), last);  // up to the newest unit
    }
    EXPECT_GE(received, static_cast<size_t>(kUnits - kSubStreams));
    EXPECT_TRUE(this->svc_->Violations().empty())
        << (this->svc_->Violations().empty() ? "" : this->svc_->Violations()[0]);

    // The channel's Stop ends the link (its goodbye reaches the service) and,
    // with the channel freed, the in-streams' monitors, each within a second.
    const auto t0 = Clock::now();
    this->ch_->Close();
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->link_->IsClear(); }, 1000));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
    EXPECT_EQ(0u, this->link_->GetSubStreams());
    const auto t1 = Clock::now();
    this->ch_.reset();
    EXPECT_LT(Clock::now() - t1, std::chrono::milliseconds(1000));
    // The channel's viewer stop to its server and the link's goodbye share
    // one message type: one of each.
    const uint16_t goodbye = std::is_same_v<TypeParam, CQRXChannel> ? 0x4D : 0x3B;
    EXPECT_TRUE(CTestService::WaitUntil([&] { return this->svc_->Requests(goodbye).size() == 2; }, 1000));
    EXPECT_TRUE(this->svc_->Violations().empty());
}

TYPED_TEST(ChannelReceiveTest, AStoppedChannelRefusesRepairs)
{
    // What a link reads of the channel: its own id and the origin server as
    // a server record. Once stopped, an in-stream's repair gets the stop code.
    EXPECT_EQ(1001, this->ch_->GetOwnPeerId());
    const MsgPeerRecord server = this->ch_->GetServerPeer();
    EXPECT_EQ("127.0.0.1", server.ipv4);
    EXPECT_EQ(this->svc_->Port(), server.port);
    EXPECT_EQ(0, server.peerId);
    this->ch_->Close();
    EXPECT_EQ(0xE0000101u, this->ch_->RestoreChannel(*this->streams_[0], 0, {}));
}

}  // namespace

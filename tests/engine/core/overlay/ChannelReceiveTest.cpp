// A real channel of both generations hosting real in-streams and its real
// parents collection, which opens one link to the loopback test service's
// parent-link role: the units the service serves reach the channel's
// in-streams whole, and the channel's Stop ends the link and the in-streams'
// monitors.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "CQRXChannel.h"
#include "CQRXInStream.h"
#include "CQRXPeerParents.h"
#include "CTestService.h"
#include "CTestSvcSource.h"
#include "core/channel/TChannelParts.h"
#include "core/wire/TMediaRecord.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/overlay/EmptyCandidatePool.h"
#include "mox/CZVPChannel.h"
#include "mox/CZVPInStream.h"
#include "mox/CZVPPeerParents.h"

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
    using Parents = CQRXPeerParents;
    static constexpr Generation kGen = Generation::QRX;
};
template <>
struct Gen<CZVPChannel> {
    using G = ZVPGeneration;
    using InStream = CZVPInStream;
    using Parents = CZVPPeerParents;
    static constexpr Generation kGen = Generation::ZVP;
};

template <class Channel>
class ChannelReceiveTest : public ::testing::Test {
protected:
    using G = typename Gen<Channel>::G;
    using InStream = typename Gen<Channel>::InStream;
    using Parents = typename Gen<Channel>::Parents;
    using Link = TPeerParent<G>;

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
        TChannelParts<G> parts;
        auto parents = std::make_unique<Parents>(*ch_);
        parents_ = parents.get();
        parts.parents = std::move(parents);
        auto pool = std::make_unique<EmptyCandidatePool<G>>();
        pool_ = pool.get();
        parts.candidates = std::move(pool);
        ch_->AttachParts(std::move(parts));
    }
    void TearDown() override
    {
        link_.reset();  // a link never outlives its channel
        ch_.reset();
        svc_->Stop();
    }

    ScopedConfig<G> config_;
    std::unique_ptr<CTestService> svc_;
    std::unique_ptr<Channel> ch_;
    std::vector<InStream*> streams_;
    Parents* parents_ = nullptr;
    std::shared_ptr<Link> link_;
    TCandidatePool<G>* pool_ = nullptr;
};

using Channels = ::testing::Types<CQRXChannel, CZVPChannel>;
TYPED_TEST_SUITE(ChannelReceiveTest, Channels);

TYPED_TEST(ChannelReceiveTest, ServedUnitsArriveWholeAndStopEndsLinkAndMonitors)
{
    using G = typename TestFixture::G;
    // The in-streams and the link see the channel's own pool.
    EXPECT_EQ(this->pool_, this->ch_->GetCandidatePool());
    // Every sub-stream from the server: one link carries them all.
    const MsgPeerRecord server = this->ch_->GetServerPeer();
    std::vector<TInStream<G>*> all(this->streams_.begin(), this->streams_.end());
    ASSERT_EQ(0u, this->parents_->OpenAllStreams(all, std::vector<MsgPeerRecord>(kSubStreams, server), 1));
    this->link_ = this->parents_->FindParent(server);
    ASSERT_TRUE(this->link_);
    EXPECT_EQ(1, this->parents_->GetCount());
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
        const int64_t newest = static_cast<int64_t>(kUnits - (kUnits - i) % kSubStreams);
        // The wait above may end one unit short of the newest: drain until it arrives.
        const auto until = Clock::now() + std::chrono::seconds(5);
        for (;;) {
            auto u = this->streams_[i]->PopHead();
            if (!u) {
                if (last >= newest || Clock::now() > until) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            const auto seq = static_cast<int64_t>(u->GetSeqNum());
            EXPECT_EQ(i, static_cast<int>(seq % kSubStreams));
            EXPECT_GT(seq, last);
            EXPECT_LE(seq, static_cast<int64_t>(kUnits));
            last = seq;
            typename TMediaRecord<G>::View v;
            ASSERT_EQ(0u, TMediaRecord<G>::Parse(u->GetUnit()->data, u->GetUnit()->size, &v));
            EXPECT_EQ(static_cast<uint64_t>(seq), static_cast<uint64_t>(v.seq));
            // The service's synthetic source: a video or an audio payload of its pattern.
            const auto typeSeq = static_cast<int64_t>(v.typeSeq);
            ASSERT_GT(v.payloadLen, 0u);
            EXPECT_TRUE(CTestSvcSource::CheckPayload(1, msg::kVideoData, typeSeq, v.payload, v.payloadLen) ||
                        CTestSvcSource::CheckPayload(1, msg::kAudioData, typeSeq, v.payload, v.payloadLen))
                << "seq " << seq;
            ++received;
        }
        EXPECT_EQ(newest, last);  // up to the newest unit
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
    this->link_.reset();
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

// The port that the viewer start announces is the one the channel's listener
// holds; operation-mode bit 0 and a failed bind, per generation.
#include <gtest/gtest.h>

#include <memory>

#include "CMoxSocket.h"
#include "engine/ChannelMsgGolden.h"

namespace {

// A socket that closes what it holds when it goes (CMoxSocket leaves that to its owner).
class Sock : public CMoxSocket {
public:
    Sock() : CMoxSocket(false) {}
    ~Sock() override
    {
        Close();
        ServerClose();
    }
};

// A channel whose listener is a real listening socket.
template <class G>
class ListeningChannel : public FakeChannelOps<G> {
public:
    uint16_t BindListener(bool v6) override
    {
        this->bindAsked.push_back(v6);
        if (!listener) {
            listener = std::make_unique<Sock>();
            unsigned short p = 0;
            if (listener->ServerV4(&p) != 0) return 0;
            this->listenPort = p;
        }
        return this->listenPort;
    }
    std::unique_ptr<Sock> listener;
};

template <class G>
class ViewerStartPort : public ::testing::Test {
protected:
    using L = ChanLayout<G>;
    typename L::Codec codec{false};
    ScopedConfig<G> svc;
    static constexpr uint16_t kType = G::kIndex == 0 ? 0x49 : 0x45;
    // No auth data, so the port lies at body offset 20.
    static uint16_t PortOf(const std::vector<unsigned char>& m)
    {
        return static_cast<uint16_t>(m.at(L::kHdr + 20) << 8 | m.at(L::kHdr + 21));
    }
};
TYPED_TEST_SUITE(ViewerStartPort, ChanGenerations);

TYPED_TEST(ViewerStartPort, AnnouncesThePortTheListenerHolds)
{
    using G = TypeParam;
    ListeningChannel<G> ch;
    ch.hasUser = false;
    const auto m = BuildMsg<G>(this->codec, &ch, TestFixture::kType, nullptr);
    ASSERT_FALSE(m.empty());
    const uint16_t port = TestFixture::PortOf(m);
    ASSERT_NE(0, port);
    EXPECT_EQ(ch.listenPort, port);
    // Somebody listens there: a connection to the announced port is accepted.
    Sock client;
    EXPECT_EQ(0u, client.ConnectHostV4(L"127.0.0.1", port));
    EXPECT_EQ(0u, ch.listener->AcceptV4());
    // Built again, the same listener and port.
    EXPECT_EQ(port, TestFixture::PortOf(BuildMsg<G>(this->codec, &ch, TestFixture::kType, nullptr)));
    EXPECT_EQ(0u, ch.user.modes.size());
}

TYPED_TEST(ViewerStartPort, OpModeAndFailedBind)
{
    using G = TypeParam;
    FakeChannelOps<G> ch;
    ch.hasUser = false;
    ch.bindPort = 0;  // nothing can be bound
    ch.listenPort = 12007;
    this->svc.SetParam(ESysParam::QRX_SUPPORT_IPV6, 1);
    auto m = BuildMsg<G>(this->codec, &ch, TestFixture::kType, nullptr);
    // QRX sends 0; ZVP the listening port it had.
    EXPECT_EQ(G::kIndex == 0 ? 0 : 12007, TestFixture::PortOf(m));
    ASSERT_EQ(1u, ch.bindAsked.size());
    EXPECT_TRUE(ch.bindAsked[0]);  // the system parameter chose the dual-stack listener

    // Operation-mode bit 0: QRX sends 0 and binds nothing; ZVP binds anyway.
    this->svc.SetOpMode(1);
    ch.bindPort = 12011;
    m = BuildMsg<G>(this->codec, &ch, TestFixture::kType, nullptr);
    EXPECT_EQ(G::kIndex == 0 ? 0 : 12011, TestFixture::PortOf(m));
    EXPECT_EQ(G::kIndex == 0 ? 1u : 2u, ch.bindAsked.size());
}

TYPED_TEST(ViewerStartPort, FailedAuthDataBuildsNothing)
{
    using G = TypeParam;
    FakeChannelOps<G> ch;
    ch.user.rc = 0xE0000002;
    MoxResult rc = 0;
    EXPECT_TRUE(BuildMsg<G>(this->codec, &ch, TestFixture::kType, nullptr, &rc).empty());
    EXPECT_EQ(0xE0000002u, rc);
    EXPECT_EQ(0, ch.counter);  // no start message was built
}

}  // namespace

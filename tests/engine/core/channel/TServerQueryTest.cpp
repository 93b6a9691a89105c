// The channel's root-id query and position conversions against the loopback
// test service, both generations: the requests as the service decodes them
// with its own offsets, the answers stored in the generation's widths, the
// failures of the connection, the answer and the channel, and a stop that
// ends a conversion blocked on a silent server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "CTestService.h"
#include "ChannelTestUtil.h"
#include "engine/FakeMsgOwner.h"

namespace {

using testsvc::Action;
using testsvc::Fault;
namespace msg = testsvc::msg;

testsvc::Step MakeStep(Action action, Fault fault = Fault::None, uint32_t code = 0,
                       testsvc::Form form = testsvc::Form::AsRequest)
{
    testsvc::Step s;
    s.action = action;
    s.fault = fault;
    s.code = code;
    s.form = form;
    return s;
}

template <class C>
class ServerQueryTest : public ::testing::Test {
protected:
    using G = typename C::Generation;
    using Seq = typename G::Seq;
    static constexpr bool kQrx = G::kIndex == 0;
    static constexpr uint16_t kRootIdReq = kQrx ? msg::kChannelIdReqEx : msg::kChannelIdReq;

    ScopedConfig<G> config;
    testsvc::CTestService svc{ServiceCfg()};

    void SetUp() override { ASSERT_EQ(0u, svc.Start()); }
    void TearDown() override { svc.Stop(); }

    static testsvc::ServiceConfig ServiceCfg()
    {
        testsvc::ServiceConfig cfg;
        cfg.gen = kQrx ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
        // Past 32 bits for QRX; for ZVP the top bit set, which must not read as negative.
        cfg.rootIdAnswer = kQrx ? 0x123456789ALL : 0xFFFFFFF0LL;
        return cfg;
    }
    std::wstring Host() const { return std::wstring(svc.Host().begin(), svc.Host().end()); }
    // The service's requests of one type so far.
    size_t Seen(uint16_t type) const { return svc.Requests(type).size(); }
    // The newest request of a type, once the service has noted it.
    testsvc::RequestNote Last(uint16_t type, size_t before)
    {
        EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return Seen(type) > before; }, 5000));
        const auto notes = svc.Requests(type);
        return notes.empty() ? testsvc::RequestNote{} : notes.back();
    }
};
TYPED_TEST_SUITE(ServerQueryTest, ChannelTypes);

// CHANNEL_ID_REQ(_EX) as the service reads it, and the root id it answers
// (both answer forms) in the channel.
TYPED_TEST(ServerQueryTest, RootIdRequestAndAnswer)
{
    const testsvc::Form forms[] = {testsvc::Form::AsRequest, testsvc::Form::Plain, testsvc::Form::Ex};
    for (testsvc::Form form : forms) {
        SCOPED_TRACE(static_cast<int>(form));
        this->svc.Script(TestFixture::kRootIdReq, MakeStep(Action::Default, Fault::None, 0, form));
        TypeParam ch;
        ch.SetChannelID(4242);
        const size_t before = this->Seen(TestFixture::kRootIdReq);
        ASSERT_EQ(0u, ch.QueryRootChannelID(this->Host().c_str(), nullptr, this->svc.Port()));
        const bool plain = form == testsvc::Form::Plain || (form == testsvc::Form::AsRequest && !TestFixture::kQrx);
        // The plain answer is a 32-bit id, widened without a sign.
        const int64_t want =
            plain ? int64_t(uint32_t(this->svc.Config().rootIdAnswer)) : this->svc.Config().rootIdAnswer;
        EXPECT_EQ(want, ch.GetRootChannelID());

        const testsvc::RequestNote n = this->Last(TestFixture::kRootIdReq, before);
        EXPECT_EQ(TestFixture::kRootIdReq, n.type);
        EXPECT_EQ(4242, n.chid);
        EXPECT_EQ(0, n.depth);
        EXPECT_EQ(4u, n.length);
        EXPECT_EQ(0, n.fields.at("options"));
    }
    EXPECT_EQ(0u, this->Seen(TestFixture::kQrx ? msg::kChannelIdReq : msg::kChannelIdReqEx));
    EXPECT_TRUE(this->svc.Violations().empty());
}

// Of the two address texts the one the preference picks is asked; the other
// one may name nothing that answers.
TYPED_TEST(ServerQueryTest, RootIdAsksThePreferredAddress)
{
    this->config.SetParam(ESysParam::QRX_IPV4_V6_PREFER_OPTION, 1);  // IPv4 first
    TypeParam ch;
    EXPECT_EQ(0u, ch.QueryRootChannelID(this->Host().c_str(), L"::1", this->svc.Port()));
    EXPECT_EQ(1u, this->Seen(TestFixture::kRootIdReq));
}

// CONV_REQ of both kinds as the service reads it, and the service's value
// (input + its offset) stored through the out pointer in the generation's
// width: ZVP keeps the low 32 bits.
TYPED_TEST(ServerQueryTest, ConversionsStoreTheServiceValue)
{
    using Seq = typename TestFixture::Seq;
    constexpr bool qrx = TestFixture::kQrx;
    struct Case {
        const char* name;
        uint32_t kind;
        int64_t input;
        int64_t offset;
    };
    const Case cases[] = {
        {"time", 2, 123456789012LL, 7},
        {"time past 32 bits of result", 2, 5000000000LL, 0},
        {"video seq", 1, qrx ? 0x100000005LL : 0xFFFFFFF0LL, 0x20},
        {"video seq, small", 1, 77, -70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsvc::ServiceConfig cfg = TestFixture::ServiceCfg();
        cfg.convOffset = c.offset;
        testsvc::CTestService svc(cfg);
        ASSERT_EQ(0u, svc.Start());
        const std::wstring host(svc.Host().begin(), svc.Host().end());
        TypeParam ch;
        ch.SetChannelID(1000);
        Seq out = 3;
        const MoxResult rc = c.kind == 2 ? ch.ConvertVideoTimeToSeq(host.c_str(), svc.Port(), c.input, &out)
                                         : ch.ConvertVideoSeqToSeq(host.c_str(), svc.Port(), Seq(c.input), &out);
        ASSERT_EQ(0u, rc);
        EXPECT_EQ(Seq(c.input + c.offset), out);
        const auto notes = svc.Requests(msg::kConvReq);
        ASSERT_EQ(1u, notes.size());
        EXPECT_EQ(1000, notes[0].chid);
        EXPECT_EQ(12u, notes[0].length);
        EXPECT_EQ(int64_t(c.kind), notes[0].fields.at("kind"));
        EXPECT_EQ(c.input, notes[0].fields.at("value"));
        EXPECT_TRUE(svc.Violations().empty());
        svc.Stop();
    }
}

// A null out pointer: the exchange still runs and succeeds.
TYPED_TEST(ServerQueryTest, NullOutStillConverts)
{
    TypeParam ch;
    EXPECT_EQ(0u, ch.ConvertVideoTimeToSeq(this->Host().c_str(), this->svc.Port(), 99, nullptr));
    EXPECT_EQ(0u, ch.ConvertVideoSeqToSeq(this->Host().c_str(), this->svc.Port(), 99, nullptr));
    EXPECT_EQ(2u, this->Seen(msg::kConvReq));
}

// Every failure, for the root-id query and the time conversion: the code,
// the out value and the root id left alone, and what happened to the channel.
TYPED_TEST(ServerQueryTest, Failures)
{
    using Seq = typename TestFixture::Seq;
    enum class Host { Service, Empty, Closed };
    struct Case {
        const char* name;
        Host host;
        testsvc::Step step;   // for the root-id request and CONV_REQ alike
        uint16_t rootRetype;  // root-id row: the answer's type replaced by this (0: none)
        uint16_t convRetype;  // conversion row: the same
        bool stopFirst;
        MoxResult want;
        bool alerted;  // the channel stopped on the server's alert
    };
    const Case cases[] = {
        {"empty host", Host::Empty, MakeStep(Action::Default), 0, 0, false, 0xE0000001, false},
        {"refused connection", Host::Closed, MakeStep(Action::Default), 0, 0, false,
         mox::SockCode(mox::kSockConnect, ECONNREFUSED), false},
        {"closed before answering", Host::Service, MakeStep(Action::Close), 0, 0, false, mox::kSockClosed, false},
        {"body cut short", Host::Service, MakeStep(Action::Default, Fault::TruncatedBody), 0, 0, false,
         mox::kSockClosed, false},
        {"other version", Host::Service, MakeStep(Action::Default, Fault::WrongVersion), 0, 0, false, 0xE0000004,
         false},
        {"other channel", Host::Service, MakeStep(Action::Default, Fault::WrongChannel), 0, 0, false, 0xE0000202,
         false},
        {"length above the limit", Host::Service, MakeStep(Action::Default, Fault::OversizeLength), 0, 0, false,
         0xE0000202, false},
        // A 4-byte alert body under the answer's type: too short for a 64-bit answer.
        {"short answer", Host::Service, MakeStep(Action::Alert, Fault::None, 5), msg::kChannelIdResEx, msg::kConvRes,
         false, 0xE0000007, false},
        // Read fine, yet no answer: PEER_NOTIFY to the root-id query, a
        // root-id answer to the conversion.
        {"another message", Host::Service, MakeStep(Action::Default), msg::kPeerNotify, msg::kChannelIdResEx, false,
         0xE0000005, false},
        {"type without a reader", Host::Service, MakeStep(Action::Default), msg::kConvReq, msg::kConvReq, false,
         0xE0000005, false},
        {"alert", Host::Service, MakeStep(Action::Alert, Fault::None, 0xE0000123), 0, 0, false, 0xE0000123, true},
        {"alert with code 0", Host::Service, MakeStep(Action::Alert, Fault::None, 0), 0, 0, false, 0xE0000000, true},
        {"stopped channel", Host::Service, MakeStep(Action::Default), 0, 0, true, 0xE0000101, false},
    };
    uint16_t closedPort = 0;
    {
        testsvc::CTestService gone(TestFixture::ServiceCfg());
        ASSERT_EQ(0u, gone.Start());
        closedPort = gone.Port();
        gone.Stop();
    }
    for (const Case& c : cases) {
        for (const bool root : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (root ? " / root id" : " / conversion"));
            const uint16_t reqType = root ? TestFixture::kRootIdReq : msg::kConvReq;
            testsvc::Step step = c.step;
            const uint16_t retype = root ? c.rootRetype : c.convRetype;
            if (retype != 0) {
                step.fault = Fault::UnexpectedType;
                step.unexpectedType = retype;
            }
            this->svc.ClearScript();
            this->svc.Script(reqType, step);
            const uint64_t connections = this->svc.Stats().connections;
            TypeParam ch;
            ch.SetChannelID(1000);
            ch.SetRootChannelID(77);
            if (c.stopFirst) ch.Stop(15);
            const std::wstring host = c.host == Host::Empty ? L"" : this->Host();
            const uint16_t port = c.host == Host::Closed ? closedPort : this->svc.Port();
            Seq out = 3;
            const MoxResult rc = root ? ch.QueryRootChannelID(host.c_str(), nullptr, port)
                                      : ch.ConvertVideoTimeToSeq(host.c_str(), port, 1234, &out);
            EXPECT_EQ(c.want, rc);
            EXPECT_EQ(Seq(3), out);
            if (retype != msg::kChannelIdResEx) {
                EXPECT_EQ(77, ch.GetRootChannelID());
            }
            if (c.alerted) {
                EXPECT_TRUE(ch.IsAlreadyStopped());
                EXPECT_EQ(c.step.code, ch.GetError());
                EXPECT_EQ(int(EStopReason::Alert), ch.GetStopReason());
            } else if (!c.stopFirst) {
                EXPECT_EQ(-1, ch.GetStopReason());
            }
            if (c.host != Host::Service) {
                EXPECT_EQ(connections, this->svc.Stats().connections);
            }
        }
    }
}

// No address text at all: refused before any connection.
TYPED_TEST(ServerQueryTest, RootIdWithoutAnyAddress)
{
    TypeParam ch;
    EXPECT_EQ(0xE0000001u, ch.QueryRootChannelID(nullptr, nullptr, this->svc.Port()));
    EXPECT_EQ(0xE0000001u, ch.QueryRootChannelID(L"", L"", this->svc.Port()));
    EXPECT_EQ(0xE0000001u, ch.ConvertVideoSeqToSeq(nullptr, this->svc.Port(), 1, nullptr));
    EXPECT_EQ(0u, this->svc.Stats().connections);
}

// A light channel has no codec: every query is refused.
TYPED_TEST(ServerQueryTest, LightChannelRefused)
{
    TypeParam ch(false);
    EXPECT_EQ(0xE0000001u, ch.QueryRootChannelID(this->Host().c_str(), nullptr, this->svc.Port()));
    EXPECT_EQ(0xE0000001u, ch.ConvertVideoTimeToSeq(this->Host().c_str(), this->svc.Port(), 1, nullptr));
    EXPECT_EQ(0u, this->svc.Stats().connections);
}

// A conversion blocked on a server that never answers. With
// QRX_SOCK_USE_CALLBACK the time conversion polls the channel's abort
// callback every 50 ms slice, so Stop ends it with the bare receive family;
// without the switch, and for the video-sequence conversion always, it waits
// on until the server goes (or its 15 s time-out).
TYPED_TEST(ServerQueryTest, StopEndsBlockedConversion)
{
    using Seq = typename TestFixture::Seq;
    struct Case {
        const char* name;
        int useCallback;
        bool byTime;
        bool aborts;
    };
    const Case cases[] = {
        {"time, callback on", 1, true, true},
        {"time, callback off", 0, true, false},
        {"video seq, callback on", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        this->config.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, c.useCallback);
        testsvc::CTestService svc(TestFixture::ServiceCfg());
        ASSERT_EQ(0u, svc.Start());
        svc.Script(msg::kConvReq, MakeStep(Action::Ignore));
        const std::wstring host(svc.Host().begin(), svc.Host().end());
        TypeParam ch;
        Seq out = 3;
        std::atomic<bool> done{false};
        std::atomic<MoxResult> rc{0};
        std::thread caller([&] {
            rc = c.byTime ? ch.ConvertVideoTimeToSeq(host.c_str(), svc.Port(), 1, &out)
                          : ch.ConvertVideoSeqToSeq(host.c_str(), svc.Port(), 1, &out);
            done = true;
        });
        ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return svc.Requests(msg::kConvReq).size() == 1; }, 5000));
        const auto stopAt = std::chrono::steady_clock::now();
        ch.Stop(15);
        if (c.aborts) {
            // One slice is 50 ms; the margin is for sanitizer builds and stays
            // far below the 15 s receive time-out that would end it otherwise.
            EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return done.load(); }, 1000));
            const auto took = std::chrono::steady_clock::now() - stopAt;
            EXPECT_LT(took, std::chrono::milliseconds(1000));
            caller.join();
            EXPECT_EQ(mox::kSockRecv, rc.load());
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(done.load());
            svc.Stop();  // the server goes: the receive sees the close
            caller.join();
            EXPECT_EQ(mox::kSockClosed, rc.load());
        }
        EXPECT_EQ(Seq(3), out);
        svc.Stop();
    }
}

}  // namespace

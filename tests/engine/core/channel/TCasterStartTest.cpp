// The broadcast start and the uplink against the loopback test service, both
// generations, decoded by the service with its own offsets: the start
// message's fields, the replies to it (CHANNEL_ON with and without a body,
// ALERT, SYS_NOTIFY, a redirection, a loop of them, an unknown type), the
// units the service accepts, the broadcast information at the start and the
// stop message.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "CasterTestUtil.h"

namespace {

using namespace castertest;
using testsvc::Action;

template <class G>
class CasterStart : public CasterFixture<G> {};
TYPED_TEST_SUITE(CasterStart, Generations);

// The start as the service decodes it: root id, the mode-2 blob, the
// password field, the description with both media types, the cast token
// behind bit 0x20000000 and the sub-stream count in the depth byte.
TYPED_TEST(CasterStart, StartMessageFields)
{
    this->ch->SetRootChannelID(777);
    this->ch->SetSubStreamCount(6);
    ASSERT_EQ(0u, this->Start("pw11chars!!xyz", "TOKEN-123"));
    const auto starts = this->svc->Requests(Gen<TypeParam>::kStart);
    ASSERT_EQ(1u, starts.size());
    const testsvc::RequestNote& s = starts[0];
    EXPECT_EQ(-1, s.chid);
    EXPECT_EQ(6, s.depth);
    EXPECT_EQ(777, s.fields.at("root"));
    EXPECT_EQ("AUTH-BLOB-MODE-2", s.texts.at("auth"));
    EXPECT_EQ(std::vector<int>{2}, this->user.modes);
    EXPECT_EQ("pw11chars!!", s.texts.at("password"));  // 11 characters travel
    EXPECT_EQ("caster title", s.texts.at("title"));
    EXPECT_EQ("caster description", s.texts.at("desc"));
    EXPECT_EQ(2, s.fields.at("mediaTypes"));
    EXPECT_EQ(2000, s.fields.at("qV"));
    EXPECT_EQ("TOKEN-123", s.texts.at("extdata"));
    const uint64_t bropt = static_cast<uint64_t>(s.fields.at("bropt"));
    EXPECT_TRUE(bropt & ZORVQRX_BROPT_EXTDATA);
    // QRX marks the source hidden; ZVP does not.
    EXPECT_EQ(TestFixture::kQrx, (bropt & ZORVQRX_BROPT_SOURCE_HIDDEN) != 0);
    // The caller's record got the same bits.
    EXPECT_EQ(bropt & 0xFFFFFFFFu, this->desc.info.bropt & 0xFFFFFFFFu);
    EXPECT_TRUE(this->svc->Violations().empty()) << this->svc->Violations()[0];
}

// CHANNEL_ON, with and without a body: the channel takes the id, the units
// that follow go out numbered 1, 2, 3 with their lengths and, when
// peer-to-peer-mode bit 6 asks for it, a CRC the service checks itself.
TYPED_TEST(CasterStart, ChannelOnThenUnitsTheServiceAccepts)
{
    for (uint32_t body : {0u, 24u}) {
        for (bool crc : {false, true}) {
            SCOPED_TRACE(std::to_string(body) + (crc ? " crc" : " no crc"));
            this->config.SetP2PMode(crc ? p2pmode::kCrc : 0);
            // A service of its own: the numbering starts again with the broadcast.
            this->svc = std::make_unique<testsvc::CTestService>(ServiceConfig<TypeParam>());
            ASSERT_EQ(0u, this->svc->Start());
            testsvc::Step step;
            step.channelOnBody = body;
            ASSERT_TRUE(this->svc->Script(Gen<TypeParam>::kStart, step));
            this->NewChannel();
            ASSERT_EQ(0u, this->Start());
            EXPECT_EQ(1000, this->ch->GetChannelID());
            EXPECT_EQ(-2, this->ch->GetSid());
            const size_t sizes[] = {100, 3000, 1, 70000};
            const int64_t before = 0;
            for (size_t i = 0; i < 4; ++i)
                ASSERT_EQ(0u, this->Add(i % 2 ? MOX_MEDIA_AUDIO : MOX_MEDIA_VIDEO, sizes[i], int64_t(i) * 1000));
            ASSERT_TRUE(this->WaitUnits(before + 4));
            const auto units = this->Units();
            ASSERT_GE(units.size(), 4u);
            for (size_t i = 0; i < 4; ++i) {
                const auto& u = units[units.size() - 4 + i];
                EXPECT_EQ(before + int64_t(i) + 1, u.fields.at("seq"));
                EXPECT_EQ(int64_t(sizes[i]), u.fields.at("payloadLen"));
                EXPECT_EQ(int64_t(sizes[i] + Gen<TypeParam>::kRecordFixed), int64_t(u.length));
                EXPECT_EQ(i % 2 ? testsvc::msg::kAudioData : testsvc::msg::kVideoData, u.type);
                EXPECT_EQ(0, u.depth);
                EXPECT_EQ(1000, u.chid);
                EXPECT_EQ(crc, u.fields.at("crc") != 0);
            }
            this->ch->Close();
            ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->svc->Channel(1000).stopped; }, 3000));
            EXPECT_TRUE(this->svc->Violations().empty()) << this->svc->Violations()[0];
            this->svc->ClearViolations();
        }
    }
}

// Replies other than CHANNEL_ON, as a table: each fails the start with its
// code and leaves no uplink; a system notice reaches the channel first.
TYPED_TEST(CasterStart, RepliesThatRefuseTheStart)
{
    const struct {
        const char* name;
        Action action;
        testsvc::Fault fault;
        uint32_t code;
        MoxResult want;
    } cases[] = {
        {"alert with a code", Action::Alert, testsvc::Fault::None, 0xE0000123, 0xE0000123},
        {"alert with code 0", Action::Alert, testsvc::Fault::None, 0, 0xE0000000},
        {"system notice", Action::SysNotify, testsvc::Fault::None, 7, 0xE0000211},
        {"unknown type", Action::Default, testsvc::Fault::UnexpectedType, 0, 0xE0000005},
        {"other version", Action::Default, testsvc::Fault::WrongVersion, 0, 0xE0000004},
        {"cut-off body", Action::Alert, testsvc::Fault::TruncatedBody, 0xE0000124, 0xE1060000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsvc::Step step = MakeStep(c.action, c.code);
        step.fault = c.fault;
        step.text = "notice text";
        ASSERT_TRUE(this->svc->Script(Gen<TypeParam>::kStart, step));
        this->NewChannel();
        EXPECT_EQ(c.want, this->Start());
        EXPECT_EQ(c.action == Action::SysNotify ? 1u : 0u, this->events.Count(0x10C));
        EXPECT_FALSE(this->ch->IsStopped());  // the start's caller decides
        EXPECT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 10));  // queued, never sent
        EXPECT_EQ(1u, this->caster()->SendQueue().GetCount());
    }
    EXPECT_TRUE(this->svc->Requests(0x38).empty());
}

// An ALERT whose body is too short for the code fails with 0xE0000007 (the
// service sends 4 bytes; a 2-byte body is made by a raw answer).
TYPED_TEST(CasterStart, AlertBodyShorterThanACode)
{
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(lfd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(0, ::bind(lfd, reinterpret_cast<sockaddr*>(&a), len));
    ASSERT_EQ(0, ::listen(lfd, 1));
    ASSERT_EQ(0, ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len));
    std::thread server([&] {
        int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        unsigned char hdr[20] = {};
        const size_t hs = Gen<TypeParam>::kHeader;
        (void)::recv(fd, hdr, hs, MSG_WAITALL);  // the start's header; its body is left unread
        unsigned char reply[22] = {};
        reply[0] = hdr[0];
        reply[3] = 0x06;
        reply[hs - 1] = 2;  // body length 2
        (void)::send(fd, reply, hs + 2, MSG_NOSIGNAL);
        unsigned char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
        ::close(fd);
    });
    EXPECT_EQ(0xE0000007u, this->ch->StartCast(L"127.0.0.1", nullptr, ntohs(a.sin_port), &this->desc.info, "pw",
                                               nullptr, nullptr, nullptr));
    server.join();
    ::close(lfd);
}

// Bit 0x10000000: exactly one BROADCAST_INFO, with sequence 1 and the
// property text in its key order, right after CHANNEL_ON.
TYPED_TEST(CasterStart, InformationAtTheStart)
{
    this->desc.info.bropt = ZORVQRX_BROPT_INFO_AT_START;
    ASSERT_EQ(0u, this->Start("pw"));
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return !this->svc->Requests(0x38).empty(); }, 3000));
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 10));
    ASSERT_TRUE(this->WaitUnits(1));
    const auto infos = this->svc->Requests(0x38);
    ASSERT_EQ(1u, infos.size());
    EXPECT_EQ(1, infos[0].fields.at("seq"));
    EXPECT_EQ(1000, infos[0].chid);
    const std::string bopt = TestFixture::kQrx ? "268437504" : "268435456";  // QRX adds 0x800
    EXPECT_EQ("CAT=3;MV=50;MAXWARNING=2;BOPT=" + bopt +
                  ";RESHOR=1280;RESVER=720;QUALITYV=2000;FPS=30;PLAYLIST=9;TITLE=caster%20title;"
                  "DESC=caster%20description;PWD=pw",
              infos[0].texts.at("text"));
    EXPECT_EQ(std::vector<uint32_t>{1}, this->svc->Stats().uplinkInfos);
    EXPECT_EQ(1u, this->caster()->GetInfoSeq());
    // Without the bit nothing is sent at the start.
    this->ch->Close();
    this->NewChannel();
    this->desc.info.bropt = 0;
    ASSERT_EQ(0u, this->Start());
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->svc->Stats().uplinkInfos.size() == 2; }, 3000));
    EXPECT_EQ(0u, this->svc->Stats().uplinkInfos[1]);
}

// Bit 0x4000 with no root id: the root id is asked first (CHANNEL_ID_REQ(_EX))
// and travels in the start; a root id already known is not asked again.
TYPED_TEST(CasterStart, RootIdQueryForAMultiBitRateStart)
{
    this->desc.info.bropt = ZORVQRX_BROPT_MULTI_BITRATE;
    ASSERT_EQ(0u, this->Start());
    const uint16_t req = TestFixture::kQrx ? testsvc::msg::kChannelIdReqEx : testsvc::msg::kChannelIdReq;
    EXPECT_EQ(1u, this->svc->Requests(req).size());
    EXPECT_EQ(500, this->ch->GetRootChannelID());
    EXPECT_EQ(500, this->svc->Requests(Gen<TypeParam>::kStart).at(0).fields.at("root"));
    this->ch->Close();
    this->NewChannel();
    this->ch->SetRootChannelID(42);
    this->desc.info.bropt = ZORVQRX_BROPT_MULTI_BITRATE;
    ASSERT_EQ(0u, this->Start());
    EXPECT_EQ(1u, this->svc->Requests(req).size());
    EXPECT_EQ(42, this->svc->Requests(Gen<TypeParam>::kStart).at(1).fields.at("root"));
}

// A query the service refuses fails the start before any start message.
TYPED_TEST(CasterStart, RootIdQueryFailureFailsTheStart)
{
    const uint16_t req = TestFixture::kQrx ? testsvc::msg::kChannelIdReqEx : testsvc::msg::kChannelIdReq;
    ASSERT_TRUE(this->svc->Script(req, MakeStep(Action::Alert, 0xE0000333)));
    this->desc.info.bropt = ZORVQRX_BROPT_MULTI_BITRATE;
    EXPECT_EQ(0xE0000333u, this->Start());
    EXPECT_TRUE(this->svc->Requests(Gen<TypeParam>::kStart).empty());
}

// A redirection sends the start to a second service instance, where the
// broadcast then runs; a redirection loop ends with 0xE0000205.
TYPED_TEST(CasterStart, RedirectionToASecondServiceAndALoop)
{
    testsvc::CTestService second(ServiceConfig<TypeParam>());
    ASSERT_EQ(0u, second.Start());
    testsvc::PeerTarget t;
    t.port = second.Port();
    testsvc::Step redirect = MakeStep(Action::Redirect);
    redirect.targets = {t};
    ASSERT_TRUE(this->svc->Script(Gen<TypeParam>::kStart, redirect));
    ASSERT_EQ(0u, this->Start());
    EXPECT_EQ(second.Port(), this->ch->GetServer().port);
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 10));
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return second.Channel(1000).casterLastSeq == 1; }, 3000));
    EXPECT_EQ(0, this->svc->Channel(1000).casterLastSeq);
    this->ch->Close();
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return second.Channel(1000).stopped; }, 3000));

    // Every start is sent back to the same service.
    redirect.targets.clear();
    redirect.repeat = true;
    ASSERT_TRUE(this->svc->Script(Gen<TypeParam>::kStart, redirect));
    this->NewChannel();
    EXPECT_EQ(0xE0000205u, this->Start());
    EXPECT_EQ(size_t(1 + 8 + 1), this->svc->Requests(Gen<TypeParam>::kStart).size());  // 1 + 8 nested, 1 above
    this->svc->ClearScript();
}

// Peer-to-peer-mode bit 20: a qV of 1000 limits the sub-streams to 8, 500
// to 4; a smaller count stays, and without the bit nothing is limited.
TYPED_TEST(CasterStart, LowQualityLimitsTheSubStreams)
{
    const struct {
        uint32_t p2p;
        uint16_t qv;
        int count, want;
    } cases[] = {
        {p2pmode::kLimitSubStreams, 1000, 16, 8}, {p2pmode::kLimitSubStreams, 500, 16, 4},
        {p2pmode::kLimitSubStreams, 1001, 16, 16}, {p2pmode::kLimitSubStreams, 1000, 3, 3},
        {0, 500, 16, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.qv) + "/" + std::to_string(c.count));
        this->config.SetP2PMode(c.p2p);
        this->NewChannel();
        this->ch->SetSubStreamCount(c.count);
        this->desc.info.qV = c.qv;
        ASSERT_EQ(0u, this->Start());
        EXPECT_EQ(c.want, this->ch->GetSubStreamCount());
        EXPECT_EQ(c.want, this->svc->Requests(Gen<TypeParam>::kStart).back().depth);
        this->ch->Close();
    }
}

// A description the channel cannot copy fails the start with the copy's
// code, before anything is sent.
TYPED_TEST(CasterStart, UncopyableDescriptionFailsTheStart)
{
    this->desc.info.mediaTypes = nullptr;  // two records announced, none there
    EXPECT_EQ(0xE0000001u, this->Start());
    EXPECT_EQ(0u, this->svc->Stats().connections);
    EXPECT_TRUE(this->ch->IsCasting());  // the caster stays; the caller deletes the channel
    EXPECT_EQ(0xE0000001u, this->ch->StartCast(L"127.0.0.1", nullptr, this->svc->Port(), nullptr, "pw", nullptr,
                                               nullptr, nullptr));
}

// No valid host, a light channel, no caster: the refusals of the start and
// of a unit.
TYPED_TEST(CasterStart, Refusals)
{
    EXPECT_EQ(0xE0000007u, this->Add(MOX_MEDIA_VIDEO, 10));  // no caster yet
    EXPECT_EQ(0xE0000001u, this->ch->StartCast(nullptr, L"", this->svc->Port(), &this->desc.info, "pw", nullptr,
                                               nullptr, nullptr));
    typename TestFixture::Channel light(false);
    EXPECT_EQ(0xE0000001u, light.StartCast(L"127.0.0.1", nullptr, this->svc->Port(), &this->desc.info, "pw", nullptr,
                                           nullptr, nullptr));
    ASSERT_EQ(0u, this->Start());
    this->ch->Close();
    EXPECT_EQ(0xE0000007u, this->Add(MOX_MEDIA_VIDEO, 10));  // stopped
    TMediaDataEx<TypeParam>* none = nullptr;
    this->NewChannel();
    ASSERT_EQ(0u, this->Start());
    EXPECT_EQ(0xE0000001u, this->ch->AddMediaData(none));
}

// A second start keeps the first start's cast token when it gives none; the
// queue-size setting keeps its value for 0 and negative sizes.
TYPED_TEST(CasterStart, TokenKeptAndQueueSizeSetting)
{
    ASSERT_EQ(0u, this->Start("pw", "TOKEN-A"));
    this->desc.info.bropt = 0;
    ASSERT_EQ(0u, this->Start("pw", nullptr));
    const auto starts = this->svc->Requests(Gen<TypeParam>::kStart);
    ASSERT_EQ(2u, starts.size());
    EXPECT_EQ("TOKEN-A", starts[1].texts.at("extdata"));
    auto* c = this->caster();
    EXPECT_EQ(102400, c->GetQueueSize());
    c->SetQueueSize(0);
    c->SetQueueSize(-5);
    EXPECT_EQ(102400, c->GetQueueSize());
    c->SetQueueSize(7);
    EXPECT_EQ(7, c->GetQueueSize());
}

}  // namespace

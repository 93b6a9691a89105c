// The channel, broadcast, probe, admission, redirection and peer-list
// messages over real loopback sockets against the test service, which
// encodes and decodes with its own code. The test plays the socket work of
// the channel (connect, send, receive the header, check it, receive the body,
// Process); the codec builds and reads every message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CMoxSocket.h"
#include "core/wire/CMsgRedirectDepth.h"
#include "CTestService.h"
#include "engine/ChannelMsgGolden.h"

namespace {

using testsvc::Action;
using testsvc::Fault;

// Plays a client of both protocol generations against an in-process service and checks both ends:
// what the client decoded, and which requests the service recorded. A case starts the service with
// a configuration, may queue a scripted answer for a request type, then builds a message, sends
// it, receives the reply and hands the body to the codec. Scripts must be queued before the
// request they answer. Viewer cases go through a fake channel that opens real connections, so a
// redirection recurses into a further open. Whatever the service notes as a violation fails the
// case at tear-down unless the case clears it first.
template <class G>
testsvc::Generation GenOf()
{
    return G::kIndex == 0 ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A socket that closes what it holds when it goes (CMoxSocket leaves that to its owner).
class Sock : public CMoxSocket {
public:
    Sock() : CMoxSocket(false) {}
    ~Sock() override
    {
        // Both closes are needed because one Sock can listen and also carry the accepted
        // connection, as the probe's call-back listener does.
        Close();
        ServerClose();
    }
};

// A script step (designated initializers would leave members uninitialised in the warnings' eyes).
testsvc::Step MakeStep(Action action, Fault fault = Fault::None, uint32_t code = 0)
{
    // Members not set here keep what Step gives them; callers add repeat, form or targets to the
    // returned step.
    testsvc::Step s;
    s.action = action;
    s.fault = fault;
    s.code = code;
    return s;
}
testsvc::Step FaultStep(Fault fault) { return MakeStep(Action::Default, fault); }

// One request and its answer on a fresh connection (or on `sock`).
template <class G>
struct Exchange {
    using Codec = typename ChanLayout<G>::Codec;
    // Result of the last step tried; hdr and body are meaningful only as far as the receive got.
    MoxResult rc = 0;
    TMsgHeader<G> hdr{};
    std::vector<unsigned char> body;

    static MoxResult Send(CMoxSocket& s, const std::vector<unsigned char>& m)
    {
        return s.SendData(m.data(), static_cast<int>(m.size()), 0);
    }
    // Receives one message and checks its header against `chid` (-1: any).
    MoxResult Receive(Codec& codec, CMoxSocket& s, long long chid)
    {
        // The header has a fixed size per generation and is read first, because the body's length
        // is known only from it.
        rc = s.RecvData(hdr.raw, sizeof(hdr.raw), 0);
        if (rc != 0) return rc;
        // Checking before BodyLength is used means a refused header, for example one with an
        // oversize length, causes neither an allocation nor a wait for a body.
        rc = codec.CheckMsg(chid, &hdr);
        if (rc != 0) return rc;
        // The buffer gets its announced size before the receive and keeps it when the receive
        // fails. The truncated ISP query depends on that when it takes the first 20 bytes.
        body.assign(hdr.BodyLength(), 0);
        // A message without a body, such as the 0x32 answer to a broadcast start, skips this
        // receive and returns the 0 from the header check.
        if (!body.empty()) rc = s.RecvData(body.data(), static_cast<int>(body.size()), 0);
        return rc;
    }
};

// A viewer channel whose opens really connect: the viewer start goes to the
// target and the answer is handed to Process, so a redirection re-enters
// OpenRedirected from inside the reader as the channel's open does.
template <class G>
class LoopbackViewer : public FakeChannelOps<G> {
public:
    using Codec = typename ChanLayout<G>::Codec;
    Codec codec{false};
    // Created by the first BindListener and kept for the viewer's life, so a redirected start
    // announces the same port as the start before it.
    std::unique_ptr<Sock> listener;
    // Number of Open calls now on the stack; above 1 while a redirection is being followed.
    int nesting = 0;
    MoxResult lastAlert = 0;

    uint16_t BindListener(bool) override
    {
        if (!listener) {
            listener = std::make_unique<Sock>();
            unsigned short p = 0;
            if (listener->ServerV4(&p) != 0) return 0;
            this->listenPort = p;
        }
        return this->listenPort;
    }
    // The target is recorded before the connect, so opens counts attempts, including those that
    // fail.
    MoxResult OpenRedirected(const MsgPeerRecord& t, int64_t chid) override
    {
        this->opens.push_back(t.ipv4 + ":" + std::to_string(t.port));
        return Open(t.ipv4, t.port, chid, true);
    }
    // The open of a viewer (type 0) or of a redirection (type 1: the reply's id is adopted).
    MoxResult Open(const std::string& host, uint16_t port, int64_t chid, bool redirected)
    {
        // A redirection runs Open inside OpenOnce, so nesting goes 1, 2, and so on, and the
        // counter keeps rising until the outermost call returns. The reset does not look at rc, so
        // a failed open also leaves the counter at 0 for the next one.
        ++nesting;
        // Must be set before OpenOnce, which checks the reply to a first start against this id.
        this->chid = chid;
        MoxResult rc = OpenOnce(host, port, redirected);
        if (--nesting == 0) this->counter = 0;  // the counter counts the starts of one open
        return rc;
    }

private:
    // Makes one connection and one start, then acts on the type of the single reply. For a
    // redirection RunMsg does not return until the nested open has ended, so the result of the
    // last open in the chain travels back through the earlier ones.
    MoxResult OpenOnce(const std::string& host, uint16_t port, bool redirected)
    {
        Sock s;
        MoxResult rc = s.ConnectHostV4(Wide(host).c_str(), port);
        if (rc != 0) return rc;
        // Takes the builder's own error, as BuildMsg returns the message bytes; on an error
        // nothing is sent.
        MoxResult brc = 0;
        const auto m = BuildMsg<G>(codec, this, G::kIndex == 0 ? 0x49 : 0x45, nullptr, &brc);
        if (brc != 0) return brc;
        if ((rc = Exchange<G>::Send(s, m)) != 0) return rc;
        Exchange<G> x;
        // A first start insists on a reply for the channel it asked for, which is what the
        // wrong-channel fault trips over. A redirected one accepts any id, since it takes the id
        // from the reply.
        if ((rc = x.Receive(codec, s, redirected ? -1 : this->chid)) != 0) return rc;
        // Closed before the reply is processed: a redirection connects again inside RunMsg, and
        // this socket would otherwise stay open through the whole chain.
        s.Close();
        const uint16_t type = x.hdr.Type();
        if (type == 0x34 || type == 0x4A) {
            // Adopted before RunMsg, so the reader already works on a channel with the new id.
            if (redirected) this->chid = x.hdr.ChId64();
            return RunMsg<G>(codec, this, type, x.body);
        }
        if (type == 0x06) {
            rc = RunMsg<G>(codec, this, type, x.body);
            // A well-read alert makes the reader return 0, so the open takes its result from the
            // alert's code: a scripted 0xE0000123 comes back from Open as 0xE0000123.
            return rc != 0 ? rc : this->alerts.back();
        }
        if (type == 0x35 || type == 0x4B) return RunMsg<G>(codec, this, type, x.body);
        // A type that passes the header check but does not answer a start ends the open without
        // reaching the reader.
        return 0xE0000202;
    }
};

template <class G>
class ChannelMsgLoopback : public ::testing::Test {
protected:
    using L = ChanLayout<G>;
    using Codec = typename L::Codec;
    static constexpr bool kQrx = G::kIndex == 0;
    // Must stay equal to the type OpenOnce sends, since the cases use it both to script the answer
    // and to look up the recorded starts.
    static constexpr uint16_t kViewerStart = kQrx ? 0x49 : 0x45;

    void StartService(testsvc::ServiceConfig cfg = {})
    {
        // The configuration is a copy and its generation is overwritten here, so a case cannot
        // start a service that speaks another generation than its type parameter.
        cfg.gen = GenOf<G>();
        svc = std::make_unique<testsvc::CTestService>(cfg);
        ASSERT_EQ(0u, svc->Start());
    }
    void TearDown() override
    {
        // The service is null when a case never started it. It is stopped before the list is read,
        // so violations noted up to the stop are reported too.
        if (svc) {
            svc->Stop();
            for (const std::string& v : svc->Violations()) ADD_FAILURE() << "service: " << v;
        }
    }
    std::unique_ptr<testsvc::CTestService> svc;
};
TYPED_TEST_SUITE(ChannelMsgLoopback, ChanGenerations);

TYPED_TEST(ChannelMsgLoopback, ViewerStartRedirectedThenDescribed)
{
    using G = TypeParam;
    testsvc::ServiceConfig cfg;
    cfg.channel.bropt = 0x20000000;
    cfg.channel.extdata = "k=v";
    testsvc::MediaTypeRecord mt;
    mt.fixedSize = 1;
    mt.format = {1, 2, 3, 4, 5};
    // Two equal records with a 5-byte format: the second one reads back correctly only if the
    // reader stepped over the first by its exact length.
    cfg.channel.mediaTypes = {mt, mt};
    this->StartService(cfg);
    LoopbackViewer<G> ch;
    ch.hasUser = false;
    ch.password = "pw";
    // The first reply is a redirection, whose reader calls OpenRedirected and so Open again; the
    // second connection brings the description. The 0 seen here is the nested open's result passed
    // back.
    ASSERT_EQ(0u, ch.Open("127.0.0.1", this->svc->Port(), 1000, false));
    EXPECT_EQ(1u, ch.opens.size());  // one redirection, to the service itself
    EXPECT_EQ(1, ch.descriptions);
    EXPECT_STREQ("loopback channel", ch.record.title);
    EXPECT_EQ("k=v", ch.extdata);
    ASSERT_EQ(2u, ch.record.mediaTypes.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), ch.record.mediaTypes[1].format);
    EXPECT_EQ(1u, ch.record.mediaTypes[1].bFixedSizeSamples);
    // The nested open overwrote the id with the one in the reply's header, so this also shows that
    // the service answered for channel 1000.
    EXPECT_EQ(1000, ch.chid);
    // Two starts of one open: counters 0 and 1; each announced the listener's port.
    const auto starts = this->svc->Requests(TestFixture::kViewerStart);
    ASSERT_EQ(2u, starts.size());
    EXPECT_EQ(0, starts[0].depth);
    EXPECT_EQ(1, starts[1].depth);
    for (const auto& s : starts) EXPECT_EQ(ch.listenPort, s.fields.at("port"));
    // The comparison above would also hold if both sides were 0, the value BindListener returns
    // when it cannot bind.
    EXPECT_NE(0, ch.listenPort);
}

TYPED_TEST(ChannelMsgLoopback, ViewerStartFaults)
{
    using G = TypeParam;
    this->StartService();
    const uint16_t vs = TestFixture::kViewerStart;
    struct Row {
        const char* what;
        testsvc::Step step;
        MoxResult expect;
    };
    // The alert's code must come through unchanged, while the other rows expect the codes with
    // which the client itself refuses the reply.
    const Row rows[] = {
        {"alert", MakeStep(Action::Alert, Fault::None, 0xE0000123), 0xE0000123},
        {"wrong version", FaultStep(Fault::WrongVersion), 0xE0000004},
        {"wrong channel", FaultStep(Fault::WrongChannel), 0xE0000202},
        {"oversize length", FaultStep(Fault::OversizeLength), 0xE0000202},
        {"unexpected type", FaultStep(Fault::UnexpectedType), 0xE0000202},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(this->svc->Script(vs, row.step));
        // A new viewer for each row, so descriptions and the start counter begin afresh.
        LoopbackViewer<G> ch;
        ch.hasUser = false;
        EXPECT_EQ(row.expect, ch.Open("127.0.0.1", this->svc->Port(), 1000, false));
        EXPECT_EQ(0, ch.descriptions);
    }
    // A truncated redirection: the receive fails, nothing is opened.
    ASSERT_TRUE(this->svc->Script(vs, FaultStep(Fault::TruncatedBody)));
    LoopbackViewer<G> ch;
    ch.hasUser = false;
    // The failure comes from the socket receive, so any non-zero result will do.
    EXPECT_NE(0u, ch.Open("127.0.0.1", this->svc->Port(), 1000, false));
    EXPECT_TRUE(ch.opens.empty());
    // Without this, TearDown would turn those notes into failures.
    this->svc->ClearViolations();  // the service notes the refused connections
}

TYPED_TEST(ChannelMsgLoopback, RedirectionLoopEndsWithTheDepthError)
{
    using G = TypeParam;
    this->StartService();
    testsvc::Step loop = MakeStep(Action::Redirect);
    // A step that does not repeat is used up by one request, and the next start would get the
    // normal answer and end the loop.
    loop.repeat = true;
    ASSERT_TRUE(this->svc->Script(TestFixture::kViewerStart, loop));
    LoopbackViewer<G> ch;
    ch.hasUser = false;
    EXPECT_EQ(mox::kErrRedirectDepth, ch.Open("127.0.0.1", this->svc->Port(), 1000, false));
    // The first start is not a redirection, so there is one start more than there are opens. With
    // a limit of 2 there would be 3 starts and 2 opens, the third redirection being refused before
    // OpenRedirected is called.
    EXPECT_EQ(static_cast<size_t>(CMsgRedirectDepth::kMaxDepth), ch.opens.size());
    EXPECT_EQ(static_cast<size_t>(CMsgRedirectDepth::kMaxDepth + 1),
              this->svc->Requests(TestFixture::kViewerStart).size());
    EXPECT_EQ(0, ch.descriptions);
    EXPECT_EQ(0, ch.counter);
}

TYPED_TEST(ChannelMsgLoopback, PeerListWithNeighbourServers)
{
    using G = TypeParam;
    testsvc::ServiceConfig cfg;
    testsvc::PeerTarget viewer;
    viewer.ipv4 = "127.0.0.2";
    viewer.port = 12001;
    viewer.id = 1002;
    testsvc::PeerTarget server;
    server.port = 8001;
    server.attribute = 0x10;
    server.flags = 0x10;  // the ZVP long entry's attribute
    server.id = 77;
    cfg.peers = {viewer, server};
    cfg.listAttributePresent = true;
    cfg.listAttribute = 1;
    this->StartService(cfg);
    // Gives the channel units to report, which the comparison of seqFinal with seqFirst below
    // needs.
    this->svc->AddUnits(1000, 50);
    // The same peers are sent in three encodings, and the decoded result must not depend on which
    // one was used.
    for (testsvc::Form form : {testsvc::Form::AsRequest, testsvc::Form::Plain, testsvc::Form::Ex}) {
        SCOPED_TRACE(static_cast<int>(form));
        const uint16_t req = TestFixture::kQrx ? 0x67 : 0x51;
        testsvc::Step step;
        step.form = form;
        ASSERT_TRUE(this->svc->Script(req, step));
        FakeChannelOps<G> ch;
        ch.chid = 1000;
        ch.sid = 1001;
        typename TestFixture::Codec codec(false);
        Sock s;
        ASSERT_EQ(0u, s.ConnectHostV4(L"127.0.0.1", this->svc->Port()));
        ASSERT_EQ(0u, Exchange<G>::Send(s, BuildMsg<G>(codec, &ch, req, nullptr)));
        Exchange<G> x;
        ASSERT_EQ(0u, x.Receive(codec, s, 1000));
        MsgPeerListArg outArg;
        // A reference taken before the read, so it shows what RunMsg stores in outArg.
        const std::vector<MsgPeerRecord>& out = outArg.value;
        // The type is taken from the header rather than fixed, because the scripted form may
        // change it.
        ASSERT_EQ(0u, RunMsg<G>(codec, &ch, x.hdr.Type(), x.body, &outArg));
        EXPECT_GT(ch.seqFinal, ch.seqFirst);
        // The two configured peers are split by the reader: the viewer lands in the caller's list
        // and the server among the channel's neighbours.
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ("127.0.0.2", out[0].ipv4);
        EXPECT_EQ(1002, out[0].peerId);
        ASSERT_EQ(1u, ch.neighbors.size());
        // A server's id, 77, arrives as a channel id and its peer id stays 0, unlike the viewer,
        // whose id 1002 is a peer id.
        EXPECT_EQ(77, ch.neighbors[0].chid);
        EXPECT_EQ(0, ch.neighbors[0].peerId);
        EXPECT_EQ(8001, ch.neighbors[0].port);
        EXPECT_FALSE(ch.peerListFlag);
        // The last recorded request is this pass's own, as each pass sends one more.
        EXPECT_EQ(1001, this->svc->Requests(req).back().fields.at("sid"));
    }
    // A truncated answer never reaches the reader; an unexpected type is refused by it.
    const uint16_t req = TestFixture::kQrx ? 0x67 : 0x51;
    ASSERT_TRUE(this->svc->Script(req, FaultStep(Fault::TruncatedBody)));
    FakeChannelOps<G> ch;
    ch.chid = 1000;
    typename TestFixture::Codec codec(false);
    Sock s;
    // Bounds the wait for the bytes that the service holds back.
    s.m_nRecvTimeout = 2000;
    ASSERT_EQ(0u, s.ConnectHostV4(L"127.0.0.1", this->svc->Port()));
    ASSERT_EQ(0u, Exchange<G>::Send(s, BuildMsg<G>(codec, &ch, req, nullptr)));
    Exchange<G> x;
    EXPECT_NE(0u, x.Receive(codec, s, 1000));
    EXPECT_TRUE(ch.neighbors.empty());
}

TYPED_TEST(ChannelMsgLoopback, ProbeStartWithCallBackAndIspQuery)
{
    using G = TypeParam;
    this->StartService();
    typename TestFixture::Codec codec(true);
    // The probe's call-back listener.
    Sock listener;
    unsigned short cbPort = 0;
    // The listener must be up before the start is sent, as the service connects back to the port
    // named in it.
    ASSERT_EQ(0u, listener.ServerV4(&cbPort));
    {
        // The scope closes the first connection before the call-back is accepted.
        Sock s;
        ASSERT_EQ(0u, s.ConnectHostV4(L"127.0.0.1", this->svc->Port()));
        MsgU16Arg portArg{cbPort};
        const auto m = BuildMsg<G>(codec, nullptr, TestFixture::kQrx ? 0x26 : 0x11, &portArg);
        ASSERT_EQ(0u, Exchange<G>::Send(s, m));
        TMsgHeader<G> h;
        ASSERT_EQ(0u, s.RecvData(h.raw, sizeof(h.raw), 0));
        ASSERT_EQ(0x13, h.Type());  // the download sample: only its type is checked
        // The sample is read to its announced end, so a short one fails here although its bytes
        // are not compared.
        std::vector<unsigned char> sample(h.BodyLength());
        ASSERT_EQ(0u, s.RecvData(sample.data(), static_cast<int>(sample.size()), 0));
    }
    // From here on the listener object carries the accepted connection, and the remaining probe
    // messages go over it.
    ASSERT_EQ(0u, listener.AcceptV4());
    TMsgHeader<G> on;
    ASSERT_EQ(0u, listener.RecvData(on.raw, sizeof(on.raw), 0));
    ASSERT_EQ(0x12, on.Type());
    // The upload sample: 0xFF bytes; ZVP's header carries 0x25.
    std::vector<unsigned char> up(4096, 0xFF);
    TMsgHeader<G> uh;
    uh.Fill(TestFixture::kQrx ? 0x40 : 0x25, 0, 0x13, -1, static_cast<uint32_t>(up.size()));
    std::vector<unsigned char> um(uh.raw, uh.raw + sizeof(uh.raw));
    um.insert(um.end(), up.begin(), up.end());
    ASSERT_EQ(0u, Exchange<G>::Send(listener, um));
    TMsgHeader<G> ack;
    ASSERT_EQ(0u, listener.RecvData(ack.raw, sizeof(ack.raw), 0));
    ASSERT_EQ(0x14, ack.Type());
    // This acknowledgement needs no owner, body or argument, so the codec must accept nulls for
    // them.
    EXPECT_EQ(0u, codec.Process(nullptr, 0x14, nullptr, 0, nullptr));
    // Polled, because the service may update its count after the client has already received the
    // acknowledgement.
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->svc->Stats().probeCallbacks == 1; }, 3000));

    // The ISP and address query, then the same answer cut short.
    for (bool truncated : {false, true}) {
        if (truncated) {
            ASSERT_TRUE(this->svc->Script(0x3F, FaultStep(Fault::TruncatedBody)));
        }
        Sock s;
        ASSERT_EQ(0u, s.ConnectHostV4(L"127.0.0.1", this->svc->Port()));
        MsgU32Arg options{TestFixture::kQrx ? 3u : 1u};
        ASSERT_EQ(0u, Exchange<G>::Send(s, BuildMsg<G>(codec, nullptr, 0x3F, &options)));
        Exchange<G> x;
        FakeNetCapacity<G> cap;
        if (truncated) {
            // The receive fails, yet x.body has its announced size, so its first 20 bytes can
            // stand for a body that was cut off.
            EXPECT_NE(0u, x.Receive(codec, s, -1));
            // Handed what arrived, the reader refuses it and applies nothing.
            EXPECT_NE(0u, RunMsg<G>(codec, nullptr, 0x40, std::vector<unsigned char>(x.body.begin(),
                                                                                    x.body.begin() + 20), &cap));
            EXPECT_EQ(0, cap.ispCalls);
            // There is no whole answer to check in this pass, and it is the last one.
            break;
        }
        ASSERT_EQ(0u, x.Receive(codec, s, -1));
        ASSERT_EQ(0u, RunMsg<G>(codec, nullptr, 0x40, x.body, &cap));
        EXPECT_EQ("loopback-isp", cap.ispName);
        EXPECT_EQ(7, cap.ispCode);
        if (TestFixture::kQrx) {
            EXPECT_EQ("127.0.0.1", cap.v4);
        }
    }
    this->svc->ClearViolations();
}

TYPED_TEST(ChannelMsgLoopback, BroadcastStartChannelOnInfoStop)
{
    using G = TypeParam;
    this->StartService();
    typename TestFixture::Codec codec(false);
    FakeChannelOps<G> ch;
    // No channel id exists yet. The value -1 also lets Receive accept whatever id the service
    // assigns.
    ch.chid = -1;
    ch.root = 500;
    ch.streams = 8;
    ch.password = "secret";
    ch.user.auth = "cookie=1";
    std::strcpy(ch.record.title, "my broadcast");
    ch.record.bropt = 0x20000000;
    ch.extdata = "x=1";
    Sock s;
    ASSERT_EQ(0u, s.ConnectHostV4(L"127.0.0.1", this->svc->Port()));
    ASSERT_EQ(0u, Exchange<G>::Send(s, BuildMsg<G>(codec, &ch, TestFixture::kQrx ? 0x48 : 0x44, nullptr)));
    Exchange<G> x;
    ASSERT_EQ(0u, x.Receive(codec, s, ch.chid));
    ASSERT_EQ(0x32, x.hdr.Type());
    EXPECT_EQ(0u, x.hdr.BodyLength());
    ASSERT_EQ(0u, RunMsg<G>(codec, &ch, 0x32, x.body));
    ch.chid = x.hdr.ChId64();  // the caster takes the id from the header
    ASSERT_NE(-1, ch.chid);
    const auto start = this->svc->Requests(TestFixture::kQrx ? 0x48 : 0x44).at(0);
    // The stream count of 8 arrives in the field that the service records as depth, and shows up
    // again as subStreams in the snapshot below.
    EXPECT_EQ(8, start.depth);
    EXPECT_EQ("my broadcast", start.texts.at("title"));

    FakeCaster<G> caster;
    caster.seq = 1;
    caster.settings = "CAT=2;PWD=secret";
    // Built after the id was adopted, since this message and the stop must name the new channel.
    // Neither is answered, so the case goes on without a receive.
    ASSERT_EQ(0u, Exchange<G>::Send(s, BuildMsg<G>(codec, &ch, 0x38, &caster)));
    MsgU32Arg code{0xE0000042};
    ASSERT_EQ(0u, Exchange<G>::Send(s, BuildMsg<G>(codec, &ch, 0x42, &code)));
    // The stop is sent last on the same connection, so once it shows, the info message before it
    // has been handled and the snapshot holds both.
    EXPECT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->svc->Channel(ch.chid).stopped; }, 3000));
    const testsvc::ChannelSnapshot snap = this->svc->Channel(ch.chid);
    EXPECT_EQ(1u, snap.lastInfoSeq);
    EXPECT_EQ(caster.settings, snap.lastInfoText);
    EXPECT_EQ(0xE0000042u, snap.stopCode);
    EXPECT_EQ(8, snap.subStreams);
}

TYPED_TEST(ChannelMsgLoopback, BroadcastStartAnsweredByAlertOrRedirection)
{
    using G = TypeParam;
    this->StartService();
    const uint16_t bs = TestFixture::kQrx ? 0x48 : 0x44;
    typename TestFixture::Codec codec(false);
    {
        ASSERT_TRUE(this->svc->Script(bs, MakeStep(Action::Alert, Fault::None, 0xE0000777)));
        FakeChannelOps<G> ch;
        ch.chid = -1;
        Sock s;
        ASSERT_EQ(0u, s.ConnectHostV4(L"127.0.0.1", this->svc->Port()));
        ASSERT_EQ(0u, Exchange<G>::Send(s, BuildMsg<G>(codec, &ch, bs, nullptr)));
        Exchange<G> x;
        ASSERT_EQ(0u, x.Receive(codec, s, -1));
        ASSERT_EQ(0x06, x.hdr.Type());
        // Reading an alert is itself a success; the code it carries is found in alerts.
        EXPECT_EQ(0u, RunMsg<G>(codec, &ch, 0x06, x.body));
        EXPECT_EQ((std::vector<uint32_t>{0xE0000777}), ch.alerts);
    }
    {
        testsvc::PeerTarget t;
        t.port = 9;
        testsvc::Step redirect = MakeStep(Action::Redirect);
        redirect.targets = {t, t};
        ASSERT_TRUE(this->svc->Script(bs, redirect));
        FakeChannelOps<G> ch;
        ch.chid = -1;
        ch.hasCaster = true;
        // The first open fails and the second succeeds, so both targets must be tried in order and
        // the reader must return 0.
        ch.caster.openResults = {0xE1030000u + 111, 0};
        Sock s;
        ASSERT_EQ(0u, s.ConnectHostV4(L"127.0.0.1", this->svc->Port()));
        ASSERT_EQ(0u, Exchange<G>::Send(s, BuildMsg<G>(codec, &ch, bs, nullptr)));
        Exchange<G> x;
        ASSERT_EQ(0u, x.Receive(codec, s, -1));
        EXPECT_EQ(0u, RunMsg<G>(codec, &ch, x.hdr.Type(), x.body));
        EXPECT_EQ((std::vector<std::string>{"127.0.0.1|-|9", "127.0.0.1|-|9"}), ch.caster.opens);
    }
}

}  // namespace

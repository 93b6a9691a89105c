// Tests of the loopback test service itself, driven by a raw client whose
// message layouts are written out at their offsets here.
#include "CTestService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "RawPeer.h"

using namespace testsvc;
using rawpeer::Bytes;
using rawpeer::Conn;
using rawpeer::Msg;
using rawpeer::R16;
using rawpeer::R32;
using rawpeer::R64;
using rawpeer::RText;
using rawpeer::W16;
using rawpeer::W32;
using rawpeer::W64;

namespace {

// The channel that the fixture configures and that most requests name. Replies are checked against
// it, except where a test uses the alias 2000.
constexpr int64_t kChannel = 1000;

// VIEWER_START_EX: n@0 auth@4 password@4+n bw@16+n port@20+n 0@22+n attr@24+n
// (n+32 bytes). VIEWER_START (ZVP): the same up to the port, then u16 attr
// (n+24 bytes).
Bytes ViewerStart(bool qrx, const std::string& auth, uint16_t port) {
    const size_t n = auth.size();
    Bytes b(n + (qrx ? 32 : 24), 0);
    W32(&b[0], uint32_t(n));
    rawpeer::WText(&b[4], auth);
    rawpeer::WText(&b[4 + n], "secret");
    W32(&b[16 + n], 2048);
    W16(&b[20 + n], port);
    // The attribute is eight bytes at 24+n for QRX but two bytes at 22+n for ZVP, where it ends
    // exactly at the end of the body. Writing the wide form into a ZVP body would run past the
    // buffer.
    if (qrx)
        W64(&b[24 + n], 0x5);
    else
        W16(&b[22 + n], 0x5);
    return b;
}

// BROADCAST_START_EX: root@0 n@8 auth@12 password@12+n uniqid@24+n
// svctype@152+n bropt@216+n cat@224+n maxVw@226+n title@228+n desc@420+n
// profileID@924+n resH..qA@928+n media types@940+n, extdata when bropt has
// 0x20000000. ZVP BROADCAST_START: root@0 n@4 auth@8 password@8+n
// bropt@20+n cat@24+n maxVw@26+n device@28+n profileID@30+n
// maxWarning@31+n title@32+n desc@224+n resH..qA@728+n media types@740+n.
Bytes BroadcastStart(bool qrx, uint64_t bropt, const std::string& ext, uint32_t formatLen) {
    const std::string auth = "cookie=1";
    const size_t n = auth.size();
    const size_t fixed = qrx ? 940 : 740;
    // A count of 4 bytes, one fixed record of 68 bytes, then the format bytes, which stay zero.
    const size_t mt = 4 + 68 + formatLen;
    // The option bit alone decides whether the extdata block exists. With the bit set and an empty
    // ext, its 4-byte length is still sent.
    const size_t ex = (bropt & 0x20000000) ? 4 + ext.size() : 0;
    Bytes b(fixed + n + mt + ex, 0);
    uint8_t* p = b.data();
    if (qrx) {
        W64(p + 0, uint64_t(-1));
        W32(p + 8, uint32_t(n));
        rawpeer::WText(p + 12, auth);
        // From here p is moved past the variable text, so the offsets below are those of the
        // layout with n left out. Fields before this step must be written first.
        p += n;
        rawpeer::WText(p + 12, "pw");
        rawpeer::WText(p + 24, "uniq-1");
        rawpeer::WText(p + 152, "live");
        W64(p + 216, bropt);
        W16(p + 224, 3);
        W16(p + 226, 50);
        rawpeer::WText(p + 228, "my title");
        W32(p + 924, 9);
        W16(p + 928, 1280);
    } else {
        W32(p + 0, 0xFFFFFFFF);
        W32(p + 4, uint32_t(n));
        rawpeer::WText(p + 8, auth);
        p += n;
        rawpeer::WText(p + 8, "pw");
        W32(p + 20, uint32_t(bropt));
        W16(p + 24, 3);
        W16(p + 26, 50);
        rawpeer::WText(p + 32, "my title");
        W16(p + 728, 1280);
    }
    // p already includes n, so adding the fixed size lands on the media type list in both layouts.
    uint8_t* m = p + fixed;
    W32(m, 1);
    W32(m + 4 + 64, formatLen);  // one record: format length at record offset 64
    if (ex) {
        uint8_t* e = m + mt;
        W32(e, uint32_t(ext.size()));
        rawpeer::WText(e + 4, ext);
    }
    return b;
}

// SVC_REQ_EX (QRX): sid@0 mask@8 start@12 qtime@20. SVC_REQ: u32 sid, mask,
// start, qtime.
Bytes SvcReq(bool qrx, int64_t sid, uint32_t mask, int64_t start, uint32_t qtime) {
    if (qrx) {
        Bytes b(24, 0);
        W64(&b[0], uint64_t(sid));
        W32(&b[8], mask);
        W64(&b[12], uint64_t(start));
        W32(&b[20], qtime);
        return b;
    }
    Bytes b(16, 0);
    W32(&b[0], uint32_t(sid));
    W32(&b[4], mask);
    W32(&b[8], uint32_t(start));
    W32(&b[12], qtime);
    return b;
}

// SVC_ADD_EX (QRX): sid@0 mask@8 start@12. SVC_ADD: u32 sid, mask, start.
Bytes SvcAdd(bool qrx, int64_t sid, uint32_t mask, int64_t start) {
    if (qrx) {
        Bytes b(20, 0);
        W64(&b[0], uint64_t(sid));
        W32(&b[8], mask);
        W64(&b[12], uint64_t(start));
        return b;
    }
    Bytes b(12, 0);
    W32(&b[0], uint32_t(sid));
    W32(&b[4], mask);
    W32(&b[8], uint32_t(start));
    return b;
}

// A body of a single 32-bit value, as used for acknowledgements, stop codes and short queries.
Bytes U32Body(uint32_t v) {
    Bytes b(4);
    W32(b.data(), v);
    return b;
}

// The message types that differ between the two generations, plus the flag that selects layouts.
// Types that both share, such as 0x36 for a unit, are written as literals in the tests.
struct Gen {
    bool qrx;
    uint16_t viewerStart, redirect, channelInfo, broadcastStart, svcReq, svcAdd, viewerStop, negStart;
};
// The initialisers are positional, so their order must match the member declarations; a swapped
// pair would still compile and send the wrong request.
const Gen kQrx{true, 0x49, 0x4B, 0x4A, 0x48, 0x64, 0x65, 0x4D, 0x26};
const Gen kZvp{false, 0x45, 0x35, 0x34, 0x44, 0x53, 0x56, 0x3B, 0x11};

// Runs each TEST_P once per generation against a service of its own. A test adjusts cfg_ first,
// calls StartService, then talks through the helpers below, which pick types and layouts from the
// parameter.
class ServiceTest : public ::testing::TestWithParam<Gen> {
protected:
    // Only fills in the configuration. Starting is left to the test, so that it can still change
    // cfg_ before the service is built from it.
    void SetUp() override {
        cfg_.gen = GetParam().qrx ? Generation::QRX : Generation::ZVP;
        cfg_.channelId = kChannel;
    }
    void StartService() {
        svc_ = std::make_unique<CTestService>(cfg_);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(svc_->Start(), 0u);
    }
    // Opens a new connection that speaks the generation under test. It checks with EXPECT because
    // gtest's ASSERT macros need a function that returns void, so a failed connect is reported but
    // the Conn is still returned.
    Conn Connected() {
        Conn c(GetParam().qrx);
        EXPECT_TRUE(c.Connect(svc_->Port()));
        return c;
    }
    // A probe start naming the call-back port.
    Conn StartProbe(uint16_t callBackPort) {
        Conn c = Connected();
        // The port sits in the first two bytes in both generations; the rest of the 12 or 4 bytes
        // stays zero.
        Bytes body(GetParam().qrx ? 12 : 4, 0);
        W16(&body[0], callBackPort);
        EXPECT_TRUE(c.Send(GetParam().negStart, 0, -1, body));
        return c;
    }
    // A broadcaster connection past CHANNEL_ON on channel kChannel.
    Conn StartBroadcast(uint8_t streams) {
        // The sub-stream count travels in the depth field of the header, not in the body. Channel
        // -1 asks for a new channel, and reading the reply here leaves the connection ready for
        // units.
        Conn c = Connected();
        EXPECT_TRUE(c.Send(GetParam().broadcastStart, streams, -1, BroadcastStart(GetParam().qrx, 0, "", 0)));
        Msg m;
        EXPECT_TRUE(c.Recv(&m));
        EXPECT_EQ(m.type, 0x32);
        return c;
    }
    // Sends the units from..to, both ends included, each with a payload size of 100. The service
    // checks the sequence, so a further call on the same channel must go on from to + 1.
    void SendUnits(Conn& c, int64_t from, int64_t to, bool crc = true) {
        for (int64_t s = from; s <= to; ++s)
            ASSERT_TRUE(c.Send(0x36, 0, kChannel, rawpeer::Record(GetParam().qrx, s, 100, crc)));
    }
    // A parent link past SVC_RES and SVC_ACK.
    Conn ParentLink(uint32_t mask, int64_t start) {
        Conn c = Connected();
        EXPECT_TRUE(c.Send(GetParam().svcReq, 0x01, kChannel, SvcReq(GetParam().qrx, 1001, mask, start, 2)));
        Msg m;
        EXPECT_TRUE(c.Recv(&m));
        EXPECT_EQ(m.type, 0x54);
        EXPECT_EQ(m.chid, kChannel);
        EXPECT_EQ(m.body.size(), 4u);
        // The size check above is an EXPECT and does not stop the helper, so this guard keeps R32
        // from reading past a short body.
        if (m.body.size() == 4) {
            EXPECT_EQ(R32(m.body.data()), 0u);
        }
        EXPECT_TRUE(c.Send(0x55, 0, kChannel, U32Body(0)));
        return c;
    }
    // Reads up to count units and returns their sequences in order of arrival. It stops early when
    // a receive fails, so the caller's comparison shows which units did come. Asking for more than
    // the service will send makes it wait on Recv.
    std::vector<int64_t> ReadUnitSeqs(Conn& c, size_t count) {
        std::vector<int64_t> seqs;
        while (seqs.size() < count) {
            Msg m;
            if (!c.Recv(&m)) break;
            EXPECT_TRUE(m.type == 0x36 || m.type == 0x37) << m.type;  // the synthetic source's video or audio
            EXPECT_EQ(m.depth, 0);
            EXPECT_EQ(m.chid, kChannel);
            seqs.push_back(rawpeer::RecordSeq(GetParam().qrx, m.body));
        }
        return seqs;
    }
    // Polls for a recorded violation that contains text, since the service handles the offending
    // message while the test runs on. A false result comes only after the waiting time has run
    // out.
    bool ViolationsContain(const std::string& text) {
        return CTestService::WaitUntil(
            [&] {
                for (const auto& v : svc_->Violations())
                    if (v.find(text) != std::string::npos) return true;
                return false;
            },
            3000);
    }

    ServiceConfig cfg_;
    // Null until StartService has run. Declared after cfg_, so it is destroyed before it.
    std::unique_ptr<CTestService> svc_;
};

// Follows a viewer through both default answers: a start with header depth 0 is redirected to the
// service itself, and one with depth 1 gets the channel description. The sid 1001 handed out there
// must be the one the service logs as givenSid.
TEST_P(ServiceTest, ViewerStartIsRedirectedThenGivenTheChannelDescription) {
    const Gen g = GetParam();
    StartService();
    Conn a = Connected();
    ASSERT_TRUE(a.Send(g.viewerStart, 0, kChannel, ViewerStart(g.qrx, "tok", 12000)));
    Msg m;
    ASSERT_TRUE(a.Recv(&m));
    ASSERT_EQ(m.type, g.redirect);
    ASSERT_GE(m.body.size(), 4u);
    // One target follows the 4-byte count, hence 4 + 100 bytes for QRX and 4 + 12 for ZVP.
    ASSERT_EQ(R32(&m.body[0]), 1u);
    if (g.qrx) {
        // ipv4@0 ipv6@16 port@80 flags@82 attribute@84 id@92
        ASSERT_EQ(m.body.size(), 104u);
        const uint8_t* e = &m.body[4];
        EXPECT_EQ(RText(e, 16), "127.0.0.1");
        EXPECT_EQ(R16(e + 80), svc_->Port());
        EXPECT_EQ(R16(e + 82), 0);
        EXPECT_EQ(int64_t(R64(e + 92)), -1);  // keep the requested channel
    } else {
        // address@0 port@4 flags@6 id@8
        ASSERT_EQ(m.body.size(), 16u);
        const uint8_t* e = &m.body[4];
        EXPECT_EQ(e[0], 127);
        EXPECT_EQ(e[3], 1);
        EXPECT_EQ(R16(e + 4), svc_->Port());
        EXPECT_EQ(R32(e + 8), uint32_t(kChannel));
    }

    Conn b = Connected();
    ASSERT_TRUE(b.Send(g.viewerStart, 1, kChannel, ViewerStart(g.qrx, "tok", 12000)));
    ASSERT_TRUE(b.Recv(&m));
    ASSERT_EQ(m.type, g.channelInfo);
    EXPECT_EQ(m.depth, 4);  // the default sub-stream count
    EXPECT_EQ(m.chid, kChannel);
    if (g.qrx) {
        ASSERT_EQ(m.body.size(), 1024u);  // 1020 fixed bytes and an empty media-type list
        EXPECT_EQ(int64_t(R64(&m.body[16])), 1001);
        EXPECT_EQ(RText(&m.body[24], 16), "127.0.0.1");
        EXPECT_EQ(RText(&m.body[104], 128), "loopback-broadcast");
        EXPECT_EQ(RText(&m.body[308], 192), "loopback channel");
        EXPECT_EQ(R16(&m.body[1008]), 640);
        EXPECT_EQ(R32(&m.body[1020]), 0u);
    } else {
        // 736 fixed bytes and the 4-byte count of an empty media type list.
        ASSERT_EQ(m.body.size(), 740u);
        EXPECT_EQ(R32(&m.body[8]), 1001u);
        EXPECT_EQ(m.body[12], 127);
        EXPECT_EQ(RText(&m.body[28], 192), "loopback channel");
        EXPECT_EQ(R16(&m.body[724]), 640);
        EXPECT_EQ(R32(&m.body[736]), 0u);
    }
    auto starts = svc_->Requests(g.viewerStart);
    // The log holds both starts in order, so index 1 is the one that was given the description.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].fields["port"], 12000);
    EXPECT_EQ(starts[1].fields["givenSid"], 1001);
    EXPECT_TRUE(svc_->Violations().empty());
}

// Two services redirect to each other, and a client that follows them by hand is sent on at each
// of eight hops. This shows that a scripted redirect takes precedence over the header's hop
// counter, which by default brings the description at 1.
TEST_P(ServiceTest, RedirectionLoopBetweenTwoServicesNeverEnds) {
    const Gen g = GetParam();
    StartService();
    CTestService other(cfg_);
    ASSERT_EQ(other.Start(), 0u);
    Step toOther;
    toOther.action = Action::Redirect;
    // A step normally serves one request and leaves the queue; this one must answer four starts on
    // each service.
    toOther.repeat = true;
    toOther.targets.push_back(PeerTarget{});
    toOther.targets[0].port = other.Port();
    Step back = toOther;
    back.targets[0].port = svc_->Port();
    ASSERT_TRUE(svc_->Script(g.viewerStart, toOther));
    ASSERT_TRUE(other.Script(g.viewerStart, back));

    uint16_t port = svc_->Port();
    for (uint8_t counter = 0; counter < 8; ++counter) {
        Conn c(g.qrx);
        ASSERT_TRUE(c.Connect(port));
        ASSERT_TRUE(c.Send(g.viewerStart, counter, kChannel, ViewerStart(g.qrx, "", 0)));
        Msg m;
        ASSERT_TRUE(c.Recv(&m));
        ASSERT_EQ(m.type, g.redirect) << "hop " << int(counter);
        // The next port comes from the only target: after the 4-byte count, at entry offset 80 for
        // QRX and 4 for ZVP.
        const uint16_t next = g.qrx ? R16(&m.body[4 + 80]) : R16(&m.body[4 + 4]);
        // With two services the port has to change at each hop; the same port twice would mean
        // that a service redirected to itself.
        EXPECT_NE(next, port);
        port = next;
    }
    EXPECT_EQ(svc_->PendingSteps(g.viewerStart), 1u);  // a repeating step stays
    EXPECT_TRUE(svc_->Violations().empty());
    EXPECT_TRUE(other.Violations().empty());
}

// Walks through a whole probe: download sample, close, call-back, greeting 0x12, upload sample
// 0x13 and final 0x14. The sample size is configured before the start, so that 20000 bytes can be
// told from the default 65536.
TEST_P(ServiceTest, ProbeSendsTheSampleAndCallsBack) {
    const Gen g = GetParam();
    cfg_.probeDownloadBytes = 20000;
    StartService();
    // The listener must be open before the probe starts, because the request names its port.
    rawpeer::Listener l;
    ASSERT_NE(l.port(), 0);
    {
        Conn c = StartProbe(l.port());
        Msg m;
        ASSERT_TRUE(c.Recv(&m));
        EXPECT_EQ(m.type, 0x13);
        EXPECT_EQ(m.chid, -1);
        EXPECT_EQ(m.body.size(), 20000u);
    }  // closed: the service calls back now
    Conn back(g.qrx);
    // From here the roles are reversed: the service connected to the test, and the accepted socket
    // is wrapped so that the same framing helpers work on it.
    back.Adopt(l.Accept(5000));
    ASSERT_GE(back.fd(), 0);
    Msg m;
    ASSERT_TRUE(back.Recv(&m));
    EXPECT_EQ(m.type, 0x12);
    EXPECT_EQ(m.length, 0u);
    // The client's upload sample; the ZVP header of this one carries 0x25.
    ASSERT_TRUE(back.Send(0x13, 0, -1, Bytes(30000, 0xFF), g.qrx ? 0x40 : 0x25));
    ASSERT_TRUE(back.Recv(&m));
    EXPECT_EQ(m.type, 0x14);
    EXPECT_EQ(m.length, 0u);
    back.Close();
    // The service counts the call-back as it finishes handling it, so the counter is polled rather
    // than read once.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->Stats().probeCallbacks == 1; }, 3000));
    auto up = svc_->Requests(0x13);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].fields["size"], 30000);
    EXPECT_TRUE(svc_->Violations().empty());
}

// The probe's scripts: a length announced for the download sample (header
// alone, then close, no call-back), no call-back at all, and another type in
// place of NEG_ON on the call-back.
TEST_P(ServiceTest, ProbeScriptsTheSampleAndTheCallBack) {
    const Gen g = GetParam();
    StartService();
    struct Case {
        const char* name;
        Fault fault;
        uint32_t announced;
        CallBack callBack;
        bool callsBack;
    };
    const Case cases[] = {
        {"announced length", Fault::OversizeLength, 0x80000000u, CallBack::Normal, false},
        {"no call-back", Fault::None, 0, CallBack::None, false},
        {"wrong greeting", Fault::None, 0, CallBack::WrongGreeting, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Step s;
        s.fault = k.fault;
        s.announcedLength = k.announced;
        s.callBack = k.callBack;
        // Set for the three cases but visible only in the last: the first two still send 0x13 and
        // make no call-back that could carry it.
        s.unexpectedType = 0x14;
        // The step is used up by the one probe of this round, so the cases do not affect each
        // other.
        ASSERT_TRUE(svc_->Script(g.negStart, s));
        rawpeer::Listener l;
        ASSERT_NE(l.port(), 0);
        {
            Conn c = StartProbe(l.port());
            Msg m;
            // The whole sample unless only a header comes.
            ASSERT_TRUE(k.announced != 0 ? c.RecvHeader(&m) : c.Recv(&m));
            EXPECT_EQ(m.type, 0x13);
            // The first case announces 0x80000000 bytes and sends none, so only the header may be
            // read; waiting for the body would fail. The other cases deliver the default sample of
            // 65536 bytes.
            EXPECT_EQ(m.length, k.announced != 0 ? k.announced : 65536u);
            if (k.announced != 0) {
                EXPECT_TRUE(c.ClosedByPeer());
            }
        }
        Conn back(g.qrx);
        // An expected call-back gets 5000 ms to arrive. Where none may come, this accept has to
        // run into its limit, so 1000 ms keeps the test short.
        back.Adopt(l.Accept(k.callsBack ? 5000 : 1000));
        ASSERT_EQ(back.fd() >= 0, k.callsBack);
        if (k.callsBack) {
            Msg m;
            ASSERT_TRUE(back.Recv(&m));
            EXPECT_EQ(m.type, 0x14);
        }
    }
    // A call-back that opens with the wrong type does not count as a completed one.
    EXPECT_EQ(svc_->Stats().probeCallbacks, 0u);
    EXPECT_TRUE(svc_->Violations().empty());
}

TEST_P(ServiceTest, AddressQueryAnswersTheIspAndAddresses) {
    const Gen g = GetParam();
    cfg_.extIpv6 = "::1";
    StartService();
    Conn c = Connected();
    // The flags differ on purpose: 3 includes the bit 0x02 that asks for the addresses, 1 does
    // not, and the reply repeats them.
    ASSERT_TRUE(c.Send(0x3F, 0, -1, U32Body(g.qrx ? 3 : 1)));
    Msg m;
    ASSERT_TRUE(c.Recv(&m));
    ASSERT_EQ(m.type, 0x40);
    // flags@0 0@4 isp@6 n@8 name@12, ipv4@12+n ipv6@28+n when flags has 0x02
    const uint32_t n = R32(&m.body[8]);
    EXPECT_EQ(R32(&m.body[0]), g.qrx ? 3u : 1u);
    EXPECT_EQ(R16(&m.body[6]), 7);
    // The name has no terminator, so it is cut by its length. With the 12 characters of
    // "loopback-isp" the QRX addresses start at 24 and 40, and the body ends at 104.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.body[12]), n), "loopback-isp");
    if (g.qrx) {
        ASSERT_EQ(m.body.size(), 12 + n + 80);
        EXPECT_EQ(RText(&m.body[12 + n], 16), "127.0.0.1");
        EXPECT_EQ(RText(&m.body[28 + n], 64), "::1");
    } else {
        EXPECT_EQ(m.body.size(), 12 + n);
    }
}

TEST_P(ServiceTest, BroadcastStartIsAnsweredWithAnEmptyChannelOn) {
    const Gen g = GetParam();
    StartService();
    Conn c = Connected();
    ASSERT_TRUE(c.Send(g.broadcastStart, 8, -1, BroadcastStart(g.qrx, 0x20000000, "token", 16)));
    Msg m;
    ASSERT_TRUE(c.Recv(&m));
    EXPECT_EQ(m.type, 0x32);
    EXPECT_EQ(m.length, 0u);
    EXPECT_EQ(m.chid, kChannel);
    // Settings update and stop on the same connection.
    Bytes info(8 + 5, 0);
    // The update is a sequence number, the text length and the text itself: 4 + 4 + 5 bytes for
    // "CAT=3".
    W32(&info[0], 1);
    W32(&info[4], 5);
    rawpeer::WText(&info[8], "CAT=3");
    ASSERT_TRUE(c.Send(0x38, 0, kChannel, info));
    ASSERT_TRUE(c.Send(0x42, 0, kChannel, U32Body(0xE0000021)));
    // Neither message is answered, so the channel state is polled. The stop is sent last on the
    // same connection, so once it shows, the settings update before it has been taken as well.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->Channel(kChannel).stopped; }, 3000));
    auto ch = svc_->Channel(kChannel);
    EXPECT_EQ(ch.subStreams, 8);
    EXPECT_EQ(ch.lastInfoSeq, 1u);
    EXPECT_EQ(ch.lastInfoText, "CAT=3");
    EXPECT_EQ(ch.stopCode, 0xE0000021u);
    auto starts = svc_->Requests(g.broadcastStart);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].texts["title"], "my title");
    EXPECT_EQ(starts[0].fields["mediaTypes"], 1);
    EXPECT_EQ(starts[0].texts["extdata"], "token");
    EXPECT_TRUE(svc_->Violations().empty());

    // The channel description now carries the broadcaster's sub-stream count.
    Conn v = Connected();
    // Depth 1 leads straight to the description, without the default redirect.
    ASSERT_TRUE(v.Send(g.viewerStart, 1, kChannel, ViewerStart(g.qrx, "", 0)));
    ASSERT_TRUE(v.Recv(&m));
    EXPECT_EQ(m.type, g.channelInfo);
    EXPECT_EQ(m.depth, 8);
}

// Relays a broadcaster's units to a parent link in three stages: the units already held, a
// sub-stream added later, and new units. Sub-streams are sequence modulo 4, so each stage has an
// exact list of sequences, and the counters at the end must match their sum.
TEST_P(ServiceTest, UplinkUnitsAreRelayedToAParentLinkForItsSubStreams) {
    const Gen g = GetParam();
    StartService();
    Conn caster = StartBroadcast(4);
    SendUnits(caster, 1, 40);
    // Waiting for unit 40 makes sure the link opens on a full window and is served from what is
    // held.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->Channel(kChannel).lastSeq == 40; }, 3000));

    Conn link = ParentLink(0x5, 1);  // sub-streams 0 and 2 of 4
    // Of 1 to 40 these are the even sequences 2, 4, ... 40, so 20 units.
    std::vector<int64_t> want;
    for (int64_t s = 1; s <= 40; ++s)
        if (s % 4 == 0 || s % 4 == 2) want.push_back(s);
    EXPECT_EQ(ReadUnitSeqs(link, want.size()), want);

    // Adding sub-stream 1 from 1 brings its units, oldest first.
    ASSERT_TRUE(link.Send(g.svcAdd, 0, kChannel, SvcAdd(g.qrx, 1001, 0x2, 1)));
    want.clear();
    // Sub-stream 1 holds 1, 5, ... 37, ten units. They arrive although the link has already passed
    // 40, because the added sub-stream has its own start.
    for (int64_t s = 1; s <= 40; s += 4) want.push_back(s);
    EXPECT_EQ(ReadUnitSeqs(link, want.size()), want);

    // New units keep flowing for sub-streams 0, 1 and 2, unchanged.
    SendUnits(caster, 41, 44);
    // 43 is left out: 43 modulo 4 is 3, the one sub-stream this link did not ask for.
    EXPECT_EQ(ReadUnitSeqs(link, 3), (std::vector<int64_t>{41, 42, 44}));

    Bytes stop(g.qrx ? 12 : 8, 0);
    if (g.qrx)
        W64(&stop[0], 1001);
    else
        W32(&stop[0], 1001);
    ASSERT_TRUE(link.Send(g.viewerStop, 0, kChannel, stop));
    link.Close();
    // The service counts a unit just after handing it to the socket.
    EXPECT_TRUE(CTestService::WaitUntil(
        [&] { return svc_->Stats().mediaUnitsServed == 33u && svc_->Stats().mediaUnitsReceived == 44u; }, 3000));
    const Counters c = svc_->Stats();
    EXPECT_EQ(c.mediaUnitsReceived, 44u);
    EXPECT_EQ(c.mediaUnitsServed, 20u + 10u + 3u);
    // A record is the 100-byte payload plus 52 bytes for QRX or 44 for ZVP, so 33 units make 5016
    // or 4752 bytes.
    EXPECT_EQ(c.mediaBytesServed, (20u + 10u + 3u) * (100u + (g.qrx ? 52u : 44u)));
    // gtest evaluates the streamed text only when the check fails, so the index 0 is not touched
    // on an empty list.
    EXPECT_TRUE(svc_->Violations().empty()) << svc_->Violations()[0];
}

// A broadcaster drops its connection after unit 5 and comes back for the same channel. The service
// must keep the sequence state across connections and accept 6 as the next unit without a
// violation.
TEST_P(ServiceTest, ReconnectedBroadcasterContinuesItsSequence) {
    StartService();
    {
        Conn c = StartBroadcast(2);
        SendUnits(c, 1, 5);
        // The connection closes at the end of this block, so the five units must have been taken
        // before that.
        ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->Channel(kChannel).casterLastSeq == 5; }, 3000));
    }
    Conn c = Connected();
    // The second start names the channel instead of -1, which makes it a return to the existing
    // channel.
    ASSERT_TRUE(c.Send(GetParam().broadcastStart, 2, kChannel, BroadcastStart(GetParam().qrx, 0x200, "", 0)));
    Msg m;
    ASSERT_TRUE(c.Recv(&m));
    EXPECT_EQ(m.type, 0x32);
    EXPECT_EQ(m.chid, kChannel);
    SendUnits(c, 6, 8);
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->Channel(kChannel).casterLastSeq == 8; }, 3000));
    EXPECT_EQ(svc_->Channel(kChannel).broadcastStarts, 2u);
    EXPECT_TRUE(svc_->Violations().empty());
}

TEST_P(ServiceTest, StrictChecksCatchBadUplinkUnits) {
    const bool qrx = GetParam().qrx;
    // Where the spoiled byte lies is counted from here; it differs because the ZVP record has a
    // shorter head.
    const size_t head = qrx ? 48 : 40;
    struct Case {
        const char* name;
        int64_t seq;
        uint8_t depth;
        std::function<void(Bytes&)> spoil;
        const char* expect;
    };
    // The sequences are chosen so that each unit breaks one rule only. Unit 1 has a bad CRC but
    // still advances the sequence, so 3 is reported as a gap against 2; after the gap the service
    // expects 4, then 5, which fail on depth and length alone.
    const Case cases[] = {
        {"bad CRC", 1, 0, [&](Bytes& r) { r[head + 3] ^= 0xFF; }, "CRC mismatch"},
        {"sequence gap", 3, 0, nullptr, "uplink sequence 3, expected 2"},
        {"relay depth", 4, 2, nullptr, "uplink unit with depth 2"},
        {"length", 5, 0, [&](Bytes& r) { r.push_back(0); }, "!= body length"},
    };
    StartService();
    Conn c = StartBroadcast(4);
    for (const auto& k : cases) {
        Bytes rec = rawpeer::Record(qrx, k.seq, 100, true);
        // Two cases spoil nothing, and calling an empty std::function would throw.
        if (k.spoil) k.spoil(rec);
        ASSERT_TRUE(c.Send(0x36, k.depth, kChannel, rec));
        EXPECT_TRUE(ViolationsContain(k.expect)) << k.name;
    }
    // Exactly four: no unit caused a second violation, and the connection stayed usable after each
    // bad one.
    EXPECT_EQ(svc_->Violations().size(), 4u);
}

// Scripts one fault per round onto the channel description and checks what a client sees on the
// wire. A check reads just as much as its fault delivers, since a full Recv would fail where the
// body is missing or cut.
TEST_P(ServiceTest, ScriptedFaultsOnTheChannelDescription) {
    const Gen g = GetParam();
    struct Case {
        Fault fault;
        std::function<void(Conn&)> check;
    };
    const uint8_t otherVersion = g.qrx ? 0x39 : 0x40;
    const uint32_t infoLen = g.qrx ? 1024 : 740;
    const Case cases[] = {
        {Fault::WrongVersion,
         [&](Conn& c) {
             Msg m;
             ASSERT_TRUE(c.Recv(&m));
             EXPECT_EQ(m.version, otherVersion);
         }},
        {Fault::WrongChannel,
         [&](Conn& c) {
             Msg m;
             ASSERT_TRUE(c.Recv(&m));
             EXPECT_EQ(m.chid, kChannel + 1);
         }},
        {Fault::OversizeLength,
         [&](Conn& c) {
             Msg m;
             ASSERT_TRUE(c.RecvHeader(&m));
             // Added to the header up to the end of its length field, 20 bytes for QRX and 12 for
             // ZVP, both values give 1048577, one byte more than 1 MiB.
             EXPECT_EQ(m.length, g.qrx ? 1048557u : 1048565u);
             EXPECT_TRUE(c.ClosedByPeer());
         }},
        {Fault::TruncatedBody,
         [&](Conn& c) {
             Msg m;
             ASSERT_TRUE(c.RecvHeader(&m));
             EXPECT_EQ(m.length, infoLen);
             // Half the announced body arrives, 512 of 1024 bytes or 370 of 740, and then the
             // connection closes.
             Bytes half(infoLen / 2);
             EXPECT_EQ(c.RecvExact(half.data(), half.size()), 1);
             EXPECT_TRUE(c.ClosedByPeer());
         }},
        {Fault::UnexpectedType,
         [&](Conn& c) {
             Msg m;
             ASSERT_TRUE(c.Recv(&m));
             EXPECT_EQ(m.type, 0x59);
             EXPECT_EQ(m.length, infoLen);
         }},
    };
    StartService();
    for (const auto& k : cases) {
        Step s;
        // The scripted action replaces the default redirect, so a start with depth 0 gets the
        // description at once.
        s.action = Action::ChannelInfo;
        s.fault = k.fault;
        ASSERT_TRUE(svc_->Script(g.viewerStart, s));
        Conn c = Connected();
        ASSERT_TRUE(c.Send(g.viewerStart, 0, kChannel, ViewerStart(g.qrx, "", 0)));
        SCOPED_TRACE(int(k.fault));
        k.check(c);
    }
}

// Queues three different answers for the same request type. They are used in the order in which
// they were added, one for each viewer start, so the blocks below must keep that order.
TEST_P(ServiceTest, ScriptedAnswersAlertDelayAndClose) {
    const Gen g = GetParam();
    StartService();
    Step alert;
    alert.action = Action::Alert;
    alert.code = 0xE0000123;
    Step slow;
    slow.action = Action::ChannelInfo;
    slow.delayMs = 300;
    Step close;
    close.action = Action::Close;
    ASSERT_TRUE(svc_->Script(g.viewerStart, alert));
    ASSERT_TRUE(svc_->Script(g.viewerStart, slow));
    ASSERT_TRUE(svc_->Script(g.viewerStart, close));
    Msg m;
    {
        Conn c = Connected();
        ASSERT_TRUE(c.Send(g.viewerStart, 0, kChannel, ViewerStart(g.qrx, "", 0)));
        ASSERT_TRUE(c.Recv(&m));
        EXPECT_EQ(m.type, 0x06);
        ASSERT_EQ(m.body.size(), 4u);
        EXPECT_EQ(R32(m.body.data()), 0xE0000123u);
    }
    {
        Conn c = Connected();
        // Taken before the send, so the measured time includes the full delay.
        auto t0 = rawpeer::Clock::now();
        ASSERT_TRUE(c.Send(g.viewerStart, 0, kChannel, ViewerStart(g.qrx, "", 0)));
        ASSERT_TRUE(c.Recv(&m));
        EXPECT_EQ(m.type, g.channelInfo);
        // The limit is 50 ms below the scripted 300, which leaves room for timer inaccuracy.
        EXPECT_GE(rawpeer::Clock::now() - t0, std::chrono::milliseconds(250));
    }
    {
        Conn c = Connected();
        ASSERT_TRUE(c.Send(g.viewerStart, 0, kChannel, ViewerStart(g.qrx, "", 0)));
        EXPECT_TRUE(c.ClosedByPeer());
    }
    // The queue is used up: the default redirection again.
    Conn c = Connected();
    ASSERT_TRUE(c.Send(g.viewerStart, 0, kChannel, ViewerStart(g.qrx, "", 0)));
    ASSERT_TRUE(c.Recv(&m));
    EXPECT_EQ(m.type, g.redirect);
}

// Each step lets a link run for a set number of units and then interrupts it with a stop order, a
// migration or a close. Exact sequences before the order show that it comes neither early nor
// late.
TEST_P(ServiceTest, ParentLinkOrdersMidStream) {
    const Gen g = GetParam();
    StartService();
    svc_->AddUnits(kChannel, 20);
    Step stop;
    stop.action = Action::SvcStop;
    stop.afterUnits = 3;
    Step migrate;
    migrate.action = Action::Migrate;
    migrate.afterUnits = 2;
    // Form::Ex makes the service send type 0x4B to both generations, although ZVP redirects
    // otherwise use 0x35. The entry still differs in size: 100 bytes or 92.
    migrate.form = Form::Ex;
    Step cut;
    cut.action = Action::Close;
    cut.afterUnits = 2;
    ASSERT_TRUE(svc_->Script(g.svcReq, stop));
    ASSERT_TRUE(svc_->Script(g.svcReq, migrate));
    ASSERT_TRUE(svc_->Script(g.svcReq, cut));
    Msg m;
    {
        // Mask 0xF takes the four sub-streams, so the sequences come without gaps and the unit
        // count equals the last sequence.
        Conn c = ParentLink(0xF, 1);
        EXPECT_EQ(ReadUnitSeqs(c, 3), (std::vector<int64_t>{1, 2, 3}));
        ASSERT_TRUE(c.Recv(&m));
        EXPECT_EQ(m.type, 0x5B);
        EXPECT_EQ(m.length, 0u);
    }
    {
        Conn c = ParentLink(0xF, 1);
        EXPECT_EQ(ReadUnitSeqs(c, 2), (std::vector<int64_t>{1, 2}));
        ASSERT_TRUE(c.Recv(&m));
        ASSERT_EQ(m.type, 0x4B);
        const size_t entry = g.qrx ? 100 : 92;
        ASSERT_EQ(m.body.size(), 4 + entry);
        EXPECT_EQ(R16(&m.body[4 + 82]) & 1, 1);  // migrate
    }
    {
        Conn c = ParentLink(0xF, 1);
        EXPECT_EQ(ReadUnitSeqs(c, 2), (std::vector<int64_t>{1, 2}));
        EXPECT_TRUE(c.ClosedByPeer());
    }
    EXPECT_TRUE(svc_->Violations().empty());
}

TEST_P(ServiceTest, PeerListCarriesTheWindowAndNeighbourServers) {
    const Gen g = GetParam();
    PeerTarget nbr;
    // Port 0 stands for the service's own port, as the entry in the reply shows.
    nbr.port = 0;
    nbr.attribute = 0x10;
    nbr.id = 2000;
    cfg_.peers.push_back(nbr);
    cfg_.listAttributePresent = true;
    cfg_.listAttribute = 1;
    StartService();
    // Sets the window that the list must report, from 1 to 700.
    svc_->AddUnits(kChannel, 700);
    Conn c = Connected();
    if (g.qrx) {
        Bytes req(8);
        W64(req.data(), 1001);
        ASSERT_TRUE(c.Send(0x67, 0, kChannel, req));
    } else {
        ASSERT_TRUE(c.Send(0x51, 0, kChannel, U32Body(1001)));
    }
    Msg m;
    ASSERT_TRUE(c.Recv(&m));
    if (g.qrx) {
        // first@0 last@8 count@16, entries of 100 bytes: port@80 attribute@84 id@92
        ASSERT_EQ(m.type, 0x68);
        // Window and count take 20 bytes, the one entry 100 and the list attribute 4, so the
        // attribute is at 120. The ZVP sum is 12 + 12 + 4, with the attribute at 24.
        ASSERT_EQ(m.body.size(), 20u + 100u + 4u);
        EXPECT_EQ(R64(&m.body[0]), 1u);
        EXPECT_EQ(R64(&m.body[8]), 700u);
        EXPECT_EQ(R32(&m.body[16]), 1u);
        EXPECT_EQ(RText(&m.body[20], 16), "127.0.0.1");
        EXPECT_EQ(R16(&m.body[20 + 80]), svc_->Port());
        EXPECT_EQ(R64(&m.body[20 + 84]), 0x10u);
        EXPECT_EQ(R64(&m.body[20 + 92]), 2000u);
        EXPECT_EQ(R32(&m.body[120]), 1u);
    } else {
        // first@0 last@4 count@8, entries of 12 bytes: address@0 port@4 attribute@6 id@8
        ASSERT_EQ(m.type, 0x52);
        ASSERT_EQ(m.body.size(), 12u + 12u + 4u);
        EXPECT_EQ(R32(&m.body[0]), 1u);
        EXPECT_EQ(R32(&m.body[4]), 700u);
        EXPECT_EQ(R32(&m.body[8]), 1u);
        EXPECT_EQ(m.body[12], 127);
        EXPECT_EQ(R16(&m.body[16]), svc_->Port());
        EXPECT_EQ(R16(&m.body[18]), 0x10);
        EXPECT_EQ(R32(&m.body[20]), 2000u);
        EXPECT_EQ(R32(&m.body[24]), 1u);
    }
    EXPECT_TRUE(svc_->Violations().empty());
}

TEST_P(ServiceTest, NeighbourServerLinkIsServedUnderItsOwnChannelId) {
    const Gen g = GetParam();
    // Requests for 2000 are served from kChannel's units, but replies must carry the id that was
    // asked for.
    cfg_.channelAliases[2000] = kChannel;
    StartService();
    svc_->AddUnits(kChannel, 8);
    Conn c = Connected();
    // The handshake is written out because ParentLink names and expects kChannel.
    ASSERT_TRUE(c.Send(g.svcReq, 0, 2000, SvcReq(g.qrx, 1001, 0x1, 1, 1)));
    Msg m;
    ASSERT_TRUE(c.Recv(&m));
    EXPECT_EQ(m.type, 0x54);
    EXPECT_EQ(m.chid, 2000);
    ASSERT_TRUE(c.Send(0x55, 0, 2000, U32Body(0)));
    // Mask 0x1 selects the sequences divisible by 4, so two of the eight units.
    for (int64_t want : {4, 8}) {  // sub-stream 0 of 4
        ASSERT_TRUE(c.Recv(&m));
        EXPECT_EQ(m.chid, 2000);
        EXPECT_EQ(rawpeer::RecordSeq(g.qrx, m.body), want);
    }
    // The peer list under the alias gives the source's window.
    Conn l = Connected();
    if (g.qrx) {
        Bytes req(8);
        W64(req.data(), 1001);
        ASSERT_TRUE(l.Send(0x67, 0, 2000, req));
    } else {
        ASSERT_TRUE(l.Send(0x51, 0, 2000, U32Body(1001)));
    }
    ASSERT_TRUE(l.Recv(&m));
    if (g.qrx) {
        ASSERT_GE(m.body.size(), 16u);
        EXPECT_EQ(R64(&m.body[0]), 1u);
        EXPECT_EQ(R64(&m.body[8]), 8u);
    } else {
        ASSERT_GE(m.body.size(), 8u);
        EXPECT_EQ(R32(&m.body[0]), 1u);
        EXPECT_EQ(R32(&m.body[4]), 8u);
    }
    EXPECT_TRUE(svc_->Violations().empty());
}

// With time conversion on, a time query (kind 2) is answered from the
// units held, under an alias too and for a broadcaster's units; a sequence
// query (kind 1) keeps value + offset.
TEST_P(ServiceTest, TimeQueryAnswersTheUnitAtOrAfterTheTime) {
    cfg_.convByUnitTime = true;
    cfg_.convOffset = 5;
    cfg_.channelAliases[2000] = kChannel;
    StartService();
    // Asks one conversion on a new connection. A failed exchange or a malformed reply gives -1,
    // which stays apart from the 0 that the service answers when it holds no units.
    auto conv = [&](int64_t chid, uint32_t kind, int64_t value) -> int64_t {
        Conn c = Connected();
        Bytes b(12, 0);
        W32(&b[0], kind);
        W64(&b[4], uint64_t(value));
        Msg m;
        if (!c.Send(0x81, 0, chid, b) || !c.Recv(&m) || m.type != 0x82 || m.body.size() != 8) return -1;
        return int64_t(R64(m.body.data()));
    };
    EXPECT_EQ(conv(kChannel, 2, 1000), 0);  // nothing held yet
    svc_->AddUnits(kChannel, 10);
    // The source's first units: audio at 232200, video at 333333, audio at 464400.
    struct Case {
        int64_t chid;
        uint32_t kind;
        int64_t value;
        int64_t want;
    };
    // The match includes the exact time: 232200 gives unit 1, while 232201 passes on to unit 2 at
    // 333333, and 333334 to unit 3 at 464400. A time after the last of the ten units gives 11, the
    // next sequence. Kind 1 ignores times: 100 + 5 = 105.
    for (const Case& c : {Case{kChannel, 2, 1, 1}, Case{kChannel, 2, 232200, 1}, Case{kChannel, 2, 232201, 2},
                          Case{2000, 2, 333333, 2}, Case{2000, 2, 333334, 3}, Case{kChannel, 2, 1000000000, 11},
                          Case{kChannel, 1, 100, 105}}) {
        SCOPED_TRACE(std::to_string(c.chid) + " kind " + std::to_string(c.kind) + " value " +
                     std::to_string(c.value));
        EXPECT_EQ(conv(c.chid, c.kind, c.value), c.want);
    }
    // A broadcaster's units are found by the times their records carry.
    Conn up = StartBroadcast(4);
    SendUnits(up, 1, 5);
    // casterLastSeq is awaited and not lastSeq, because the channel already holds ten synthetic
    // units.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->Channel(kChannel).casterLastSeq == 5; }, 10000));
    // 3 * 333333 = 999999 must find unit 3. The query is repeated until the answer comes from the
    // broadcaster's units.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return conv(kChannel, 2, 3 * 333333) == 3; }, 10000));
    EXPECT_TRUE(svc_->Violations().empty());
}

TEST_P(ServiceTest, MalformedRequestsAreRecorded) {
    const Gen g = GetParam();
    StartService();
    {
        // An authentication length that runs past the body.
        Conn c = Connected();
        Bytes b = ViewerStart(g.qrx, "abc", 0);
        // Claims 50 bytes of authentication where 3 were sent. The service works out the body size
        // from the claim, 50 + 32 = 82 or 50 + 24 = 74, and names it in the violation.
        W32(&b[0], 50);
        ASSERT_TRUE(c.Send(g.viewerStart, 0, kChannel, b));
        EXPECT_TRUE(c.ClosedByPeer());
    }
    EXPECT_TRUE(ViolationsContain(g.qrx ? "expected 82" : "expected 74"));
    {
        // A length above the limit: refused after the header.
        Conn c = Connected();
        // An empty body yields a bare header, whose length field, at 16 for QRX and 8 for ZVP, is
        // then overwritten. Nothing follows it, so the close shows that the service did not wait
        // for a body.
        Bytes h = c.Frame(g.viewerStart, 0, kChannel, {});
        if (g.qrx)
            W32(&h[16], 0x7FFFFFFF);
        else
            W32(&h[8], 0x7FFFFFFF);
        ASSERT_TRUE(c.SendRaw(h));
        EXPECT_TRUE(c.ClosedByPeer());
    }
    EXPECT_TRUE(ViolationsContain("above the limit"));
    {
        Conn c = Connected();
        // A media unit is valid only on a connection that has already introduced itself, so as the
        // first message it ends the connection.
        ASSERT_TRUE(c.Send(0x36, 0, kChannel, rawpeer::Record(g.qrx, 1, 4, false)));
        EXPECT_TRUE(c.ClosedByPeer());
    }
    EXPECT_TRUE(ViolationsContain("unexpected as a first message"));
}

TEST_P(ServiceTest, OneShotRequestsGetTheirAnswers) {
    const Gen g = GetParam();
    cfg_.convOffset = 5;
    ChannelListEntry e;
    e.channelId = 1234;
    cfg_.channelList.push_back(e);
    StartService();
    // Sends one request on a connection of its own and reads one reply. A failed ASSERT leaves
    // only the lambda and m may keep an earlier reply, so the type is checked after each call.
    auto ask = [&](uint16_t type, const Bytes& body, Msg* m) {
        Conn c = Connected();
        ASSERT_TRUE(c.Send(type, 0, kChannel, body));
        ASSERT_TRUE(c.Recv(m));
    };
    Msg m;
    Bytes conv(12, 0);
    W32(&conv[0], 2);
    W64(&conv[4], 100);
    ask(0x81, conv, &m);
    EXPECT_EQ(m.type, 0x82);
    ASSERT_EQ(m.body.size(), 8u);
    // This is kind 2, a time query, but convByUnitTime is not set here, so the reply is simply
    // value plus offset: 100 + 5.
    EXPECT_EQ(R64(m.body.data()), 105u);

    if (g.qrx) {
        Bytes notify(16 + 7, 0);
        W64(&notify[0], 1001);
        W32(&notify[8], 0x80);
        W32(&notify[12], 7);
        rawpeer::WText(&notify[16], "BWUP=10");
        ask(0x63, notify, &m);
        EXPECT_EQ(m.type, 0x6E);
        // Four bytes, then the IPv4 text in 16 and the IPv6 text in 64.
        ASSERT_EQ(m.body.size(), 84u);
        EXPECT_EQ(RText(&m.body[4], 16), "127.0.0.1");

        Bytes list(20, 0);
        W64(&list[0], uint64_t(-1));
        W64(&list[8], uint64_t(-1));
        W32(&list[16], 2);
        ask(0x6C, list, &m);
        EXPECT_EQ(m.type, 0x6D);
        // One configured entry after the 4-byte count. It has no port set, so the service fills in
        // its own.
        ASSERT_EQ(m.body.size(), 4u + 118u);
        EXPECT_EQ(R16(&m.body[4 + 80]), svc_->Port());
        EXPECT_EQ(R64(&m.body[4 + 82]), 1234u);

        ask(0x46, U32Body(0), &m);
        EXPECT_EQ(m.type, 0x47);
        ASSERT_EQ(m.body.size(), 8u);
        EXPECT_EQ(R64(m.body.data()), 500u);
    } else {
        Bytes list(12, 0);
        W32(&list[8], 2);
        ask(0x61, list, &m);
        EXPECT_EQ(m.type, 0x62);
        ASSERT_EQ(m.body.size(), 4u + 30u);
        EXPECT_EQ(R32(&m.body[4 + 6]), 1234u);

        ask(0x3D, U32Body(0), &m);
        EXPECT_EQ(m.type, 0x3E);
        ASSERT_EQ(m.body.size(), 4u);
        EXPECT_EQ(R32(m.body.data()), 500u);
    }
    Bytes info(g.qrx ? 8 : 4, 0);
    // QRX asks for a number of payload bytes, here 1000. The ZVP request has no such field and
    // gets the default 65536.
    W32(&info[0], g.qrx ? 3 : 1);
    if (g.qrx) W32(&info[4], 1000);
    ask(0x58, info, &m);
    EXPECT_EQ(m.type, 0x59);
    const uint32_t t = R32(&m.body[0]);
    // rfind with position 0 matches only at the start, which makes it a prefix test. Both
    // sequences are 0 because no units were added.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.body[4]), t).rfind("FSEQ=0;LSEQ=0;", 0), 0u);
    const uint32_t p = R32(&m.body[4 + t]);
    EXPECT_EQ(p, g.qrx ? 1000u : 65536u);
    // The text starts at 4 and the payload length follows it at 4 + t, so twelve fixed bytes are
    // left beside text and payload.
    EXPECT_EQ(m.body.size(), 12u + t + p);
    EXPECT_TRUE(svc_->Violations().empty());
}

// The generator's results become part of the test names, so they must be unique and made of
// characters that gtest allows there.
INSTANTIATE_TEST_SUITE_P(Generations, ServiceTest, ::testing::Values(kQrx, kZvp),
                         [](const auto& info) { return info.param.qrx ? "QRX" : "ZVP"; });

// Stops the service while three connections are in different states: one that sent nothing, one
// whose request is ignored, and a parent link being served. None of them may hold up the shutdown.
TEST(ServiceLifeTest, StopEndsOpenConnectionsPromptly) {
    ServiceConfig cfg;
    CTestService svc(cfg);
    ASSERT_EQ(svc.Start(), 0u);
    svc.AddUnits(kChannel, 5);
    Conn idle(true);
    ASSERT_TRUE(idle.Connect(svc.Port()));  // sends nothing
    Step hold;
    hold.action = Action::Ignore;
    ASSERT_TRUE(svc.Script(0x49, hold));
    Conn held(true);
    ASSERT_TRUE(held.Connect(svc.Port()));
    ASSERT_TRUE(held.Send(0x49, 0, kChannel, ViewerStart(true, "", 0)));
    Conn link(true);
    ASSERT_TRUE(link.Connect(svc.Port()));
    ASSERT_TRUE(link.Send(0x64, 0, kChannel, SvcReq(true, 1001, 1, 1, 2)));
    Msg m;
    ASSERT_TRUE(link.Recv(&m));
    ASSERT_TRUE(link.Send(0x55, 0, kChannel, U32Body(0)));
    // Without this wait Stop could run before the service has accepted the three, and the test
    // would prove less.
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc.Stats().connections == 3; }, 3000));
    auto t0 = rawpeer::Clock::now();
    svc.Stop();
    EXPECT_LT(rawpeer::Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(held.ClosedByPeer(2000));
}

TEST(ServiceLifeTest, RefusesAnAddressOutsideLoopback) {
    // Two wildcard addresses, one address from the documentation range and a text that is no
    // address; they must fail with the same code.
    for (const char* host : {"0.0.0.0", "192.0.2.1", "::", "not-an-address"}) {
        ServiceConfig cfg;
        cfg.bindAddress = host;
        CTestService svc(cfg);
        EXPECT_EQ(svc.Start(), 0xE0000001u) << host;
    }
}

TEST(ServiceLifeTest, ServesOverIPv6LoopbackWhenPresent) {
    ServiceConfig cfg;
    cfg.bindAddress = "::1";
    CTestService svc(cfg);
    // Start's failure is taken as a missing IPv6 loopback, so the test is skipped instead of
    // failing on such hosts.
    if (svc.Start() != 0) GTEST_SKIP() << "::1 is not available here";
    Conn c(true);
    ASSERT_TRUE(c.Connect(svc.Port(), "::1"));
    ASSERT_TRUE(c.Send(0x49, 0, kChannel, ViewerStart(true, "", 0)));
    Msg m;
    ASSERT_TRUE(c.Recv(&m));
    ASSERT_EQ(m.type, 0x4B);
    // The IPv4 text of the target stays empty, and the address is in the IPv6 field at entry
    // offset 16.
    EXPECT_EQ(RText(&m.body[4], 16), "");
    EXPECT_EQ(RText(&m.body[4 + 16], 64), "::1");
}

}  // namespace

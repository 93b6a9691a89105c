// The service as a swarm's server: it remembers the viewers it started (the
// address seen on the connection, the listening port they stated), names
// them in peer lists up to its bound, and tells a viewer the address it is
// seen at. Raw viewers over real loopback sockets, each from its own source
// address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "CTestService.h"
#include "CTestSvcSocket.h"
#include "RawPeer.h"

namespace {

using namespace rawpeer;
using testsvc::CTestService;
using testsvc::Generation;
using testsvc::ServiceConfig;

constexpr int64_t kChannel = 1000;

struct Gen {
    const char* name;
    Generation gen;
};

class ServiceViewers : public ::testing::TestWithParam<Gen> {
protected:
    bool qrx() const { return GetParam().gen == Generation::QRX; }

    void StartService(size_t listBound) { StartService(listBound, false, 0, 0); }

    // With the source policy: a copy time of 0 makes every viewer old enough.
    void StartService(size_t listBound, bool policy, int copyTimeMs, int capacity) {
        ServiceConfig cfg;
        cfg.gen = GetParam().gen;
        cfg.redirectFirstStart = false;
        cfg.listKnownViewers = listBound;
        cfg.answerSeenAddress = true;
        cfg.sourcePolicy = policy;
        cfg.copyTimeMs = copyTimeMs;
        cfg.capacitySubStreams = capacity;
        svc_ = std::make_unique<CTestService>(cfg);
        ASSERT_EQ(svc_->Start(), 0u);
    }

    // A connection to the service from `src` (any 127/8 address is local).
    Conn From(const std::string& src) {
        Conn c(qrx());
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, src.c_str(), &a.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(svc_->Port());
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
            c.Adopt(fd);
        else if (fd >= 0)
            ::close(fd);
        return c;
    }

    // VIEWER_START_EX: authLen@0 password@4 bw@16 port@20 reserved@22 attr@24;
    // the sid of the description (QRX _EX @16 i64, ZVP plain @8 u32).
    int64_t StartViewer(const std::string& src, uint16_t listenPort, uint32_t upKbit = 2048) {
        Conn c = From(src);
        Bytes b(32, 0);
        W32(&b[16], upKbit);
        W16(&b[20], listenPort);
        if (!c.Send(0x49, 0, kChannel, b)) return -1;
        Msg m;
        if (!c.Recv(&m)) return -1;
        if (qrx()) return m.type == 0x4A ? int64_t(R64(&m.body[16])) : -1;
        return m.type == 0x34 ? int64_t(R32(&m.body[8])) : -1;
    }

    struct Listed {
        std::string ipv4;
        uint16_t port = 0;
        int64_t id = 0;
    };
    // LIST_REQ_EX (sid i64) → LIST_RES_EX: QRX head 20 and 100-byte entries
    // (id@92), ZVP head 12 and 92-byte entries (id@84); ipv4 text@0 port@80.
    std::vector<Listed> List(const std::string& src, int64_t sid) {
        Conn c = From(src);
        Bytes b(8, 0);
        W64(&b[0], uint64_t(sid));
        Msg m;
        std::vector<Listed> out;
        if (!c.Send(0x67, 0, kChannel, b) || !c.Recv(&m) || m.type != 0x68) return out;
        const size_t head = qrx() ? 20 : 12, entry = qrx() ? 100 : 92;
        const uint32_t n = R32(&m.body[head - 4]);
        EXPECT_EQ(m.body.size(), head + n * entry);
        for (uint32_t i = 0; i < n && head + (i + 1) * entry <= m.body.size(); ++i) {
            const uint8_t* e = &m.body[head + i * entry];
            out.push_back({RText(e, 16), R16(e + 80), int64_t(R64(e + (qrx() ? 92 : 84)))});
        }
        return out;
    }

    // PEER_NOTIFY_EX: sid@0 event@8 text length@12 text@16 → PEER_INFO.
    void Notify(const std::string& src, int64_t sid, const std::string& text) {
        Conn c = From(src);
        Bytes b(16 + text.size(), 0);
        W64(&b[0], uint64_t(sid));
        W32(&b[8], 0x80);
        W32(&b[12], uint32_t(text.size()));
        WText(&b[16], text);
        ASSERT_TRUE(c.Send(0x63, 0, kChannel, b));
        Msg m;
        ASSERT_TRUE(c.Recv(&m));
        ASSERT_EQ(m.type, 0x6E);
    }

    // SVC_REQ_EX for `mask`; the answer.
    Msg AskService(Conn& c, int64_t sid, uint32_t mask) {
        Msg m;
        EXPECT_TRUE(c.Send(0x64, 0, kChannel, ServiceRequest(qrx(), sid, mask)));
        EXPECT_TRUE(c.Recv(&m));
        return m;
    }

    // REDIRECT_INFO_EX: count@0, then QRX 100-byte entries (id@92), ZVP
    // 92-byte entries (id@84); ipv4 text@0 port@80.
    std::vector<Listed> Redirection(const Msg& m) {
        std::vector<Listed> out;
        const size_t entry = qrx() ? 100 : 92;
        if (m.body.size() < 4) return out;
        const uint32_t n = R32(&m.body[0]);
        EXPECT_EQ(m.body.size(), 4 + n * entry);
        for (uint32_t i = 0; i < n && 4 + (i + 1) * entry <= m.body.size(); ++i) {
            const uint8_t* e = &m.body[4 + i * entry];
            out.push_back({RText(e, 16), R16(e + 80), int64_t(R64(e + (qrx() ? 92 : 84)))});
        }
        return out;
    }

    std::unique_ptr<CTestService> svc_;
};

TEST_P(ServiceViewers, PeerListNamesKnownViewersUpToItsBound) {
    StartService(3);
    struct Viewer {
        std::string src;
        uint16_t port;
        int64_t sid;
    };
    std::vector<Viewer> v;
    for (int i = 1; i <= 6; ++i) {
        const std::string src = "127.0.0." + std::to_string(10 + i);
        const uint16_t port = uint16_t(4000 + i);
        v.push_back({src, port, StartViewer(src, port)});
        ASSERT_GT(v.back().sid, 0) << src;
    }
    // The sixth leaves; a viewer that states no listening port cannot be a parent.
    {
        Conn c = From(v[5].src);
        Bytes b(12, 0);
        W64(&b[0], uint64_t(v[5].sid));
        ASSERT_TRUE(c.Send(0x4D, 0, kChannel, b));
        // No answer comes: the stop is in once the service holds it.
        ASSERT_TRUE(CTestService::WaitUntil(
            [&] {
                for (const auto& e : svc_->Viewers())
                    if (e.sid == v[5].sid) return e.gone;
                return false;
            },
            3000));
    }
    ASSERT_GT(StartViewer("127.0.0.30", 0), 0);

    std::map<int64_t, Viewer> others;  // listable for the first viewer: 2..5
    for (size_t i = 1; i < 5; ++i) others[v[i].sid] = v[i];
    std::set<int64_t> seenAcrossLists;
    for (int round = 0; round < 8; ++round) {
        const auto listed = List(v[0].src, v[0].sid);
        ASSERT_EQ(listed.size(), 3u);  // four qualify, the bound is three
        std::set<int64_t> ids;
        for (const auto& e : listed) {
            auto it = others.find(e.id);
            ASSERT_NE(it, others.end()) << "listed " << e.id;
            EXPECT_EQ(e.ipv4, it->second.src);
            EXPECT_EQ(e.port, it->second.port);
            ids.insert(e.id);
            seenAcrossLists.insert(e.id);
        }
        EXPECT_EQ(ids.size(), 3u);
    }
    // Picked afresh: over a few lists every qualifying viewer comes up.
    EXPECT_EQ(seenAcrossLists.size(), 4u);
    EXPECT_TRUE(svc_->Violations().empty());
}

TEST_P(ServiceViewers, NoViewersListedWithoutABound) {
    StartService(0);
    ASSERT_GT(StartViewer("127.0.0.11", 4001), 0);
    const int64_t sid = StartViewer("127.0.0.12", 4002);
    EXPECT_TRUE(List("127.0.0.12", sid).empty());
}

TEST_P(ServiceViewers, AddressAnswersGiveTheAddressSeen) {
    StartService(0);
    const int64_t sid = StartViewer("127.0.0.21", 4001);
    ASSERT_GT(sid, 0);
    {
        // PEER_NOTIFY_EX: sid@0 event@8 text length@12 → PEER_INFO ipv4@4.
        Conn c = From("127.0.0.23");
        Bytes b(16, 0);
        W64(&b[0], uint64_t(sid));
        W32(&b[8], 0x80);
        ASSERT_TRUE(c.Send(0x63, 0, kChannel, b));
        Msg m;
        ASSERT_TRUE(c.Recv(&m));
        ASSERT_EQ(m.type, 0x6E);
        EXPECT_EQ(RText(&m.body[4], 16), "127.0.0.23");
    }
    {
        // IP_INFO_REQ with option 2 (address wanted) → ISP name length@8, ipv4@12+n.
        Conn c = From("127.0.0.24");
        ASSERT_TRUE(c.Send(0x3F, 0, -1, {0, 0, 0, 2}));
        Msg m;
        ASSERT_TRUE(c.Recv(&m));
        ASSERT_EQ(m.type, 0x40);
        const uint32_t n = R32(&m.body[8]);
        ASSERT_GE(m.body.size(), 12u + n + 16u);
        EXPECT_EQ(RText(&m.body[12 + n], 16), "127.0.0.24");
    }
    // The notify's address is the one kept for the viewer.
    bool found = false;
    for (const auto& e : svc_->Viewers())
        if (e.sid == sid) {
            found = true;
            EXPECT_EQ(e.ipv4, "127.0.0.23");
            EXPECT_EQ(e.listenPort, 4001);
        }
    EXPECT_TRUE(found);
    EXPECT_TRUE(svc_->Violations().empty());
}

TEST_P(ServiceViewers, CountsRecordBytesSentOnEachViewersParentLink) {
    StartService(0);
    svc_->AddUnits(kChannel, 40, 300);
    const int64_t a = StartViewer("127.0.0.31", 4001), b = StartViewer("127.0.0.32", 4002);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    Conn link = From("127.0.0.31");
    ASSERT_TRUE(OpenParentLink(link, qrx(), kChannel, a, 0xF));
    uint64_t bytes = 0;
    ASSERT_EQ(ReadUnits(link, 40, &bytes), 40);
    ASSERT_TRUE(CTestService::WaitUntil(
        [&] {
            for (const auto& e : svc_->Viewers())
                if (e.sid == a) return e.sentBytes == bytes;
            return false;
        },
        3000));
    for (const auto& e : svc_->Viewers()) {
        if (e.sid == b) {
            EXPECT_EQ(e.sentBytes, 0u);
        }
    }
}

// With the source policy a list names only viewers that can be sources, most
// spare upload first; their uploads come from their start and their notices,
// which state the budget left after their children.
TEST_P(ServiceViewers, PolicyListsOnlyViewersThatCanBeSourcesMostSpareFirst) {
    StartService(16, true, 0, 0);
    // The description's stream is 928 kbit/s in 4 sub-streams: a source needs
    // more than 348 kbit/s, and as much spare.
    const int64_t a = StartViewer("127.0.0.41", 4001, 2000);
    const int64_t weak = StartViewer("127.0.0.42", 4002, 300);
    const int64_t busy = StartViewer("127.0.0.43", 4003, 3000);
    const int64_t dropped = StartViewer("127.0.0.44", 4004, 5000);
    const int64_t noPort = StartViewer("127.0.0.45", 0, 9000);
    const int64_t asking = StartViewer("127.0.0.46", 4006, 9000);
    for (int64_t sid : {a, weak, busy, dropped, noPort, asking}) ASSERT_GT(sid, 0);
    // busy: 3000 at its start, 2072 left beside one copy served, still ahead
    // of a's 2000; dropped: its notice says its upload is only 150.
    Notify("127.0.0.43", busy, "BWUP=2072;BWDN=20000;NSERVING=1;ATTR=0;PORT=4003;DEPTH=1;USTAT=0;ISPINDEX=0");
    Notify("127.0.0.44", dropped, "BWUP=150;BWDN=20000;ATTR=0;PORT=4004;DEPTH=1;USTAT=0;ISPINDEX=0");
    const auto listed = List("127.0.0.46", asking);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].id, busy);
    EXPECT_EQ(listed[0].ipv4, "127.0.0.43");
    EXPECT_EQ(listed[0].port, 4003);
    EXPECT_EQ(listed[1].id, a);
    // More children: busy falls behind a, then out of the list.
    Notify("127.0.0.43", busy, "BWUP=1144;BWDN=20000;NSERVING=2;ATTR=0;PORT=4003;DEPTH=1;USTAT=0;ISPINDEX=0");
    auto again = List("127.0.0.46", asking);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].id, a);
    EXPECT_EQ(again[1].id, busy);
    Notify("127.0.0.43", busy, "BWUP=216;BWDN=20000;NSERVING=3;ATTR=0;PORT=4003;DEPTH=1;USTAT=0;ISPINDEX=0");
    again = List("127.0.0.46", asking);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, a);
    // Figures beyond any link's are taken within bounds: the largest upload
    // heads the list; countless children with nothing left stay out.
    Notify("127.0.0.44", dropped, "BWUP=999999999999999999;NSERVING=0");
    Notify("127.0.0.43", busy, "BWUP=0;NSERVING=999999999999999999");
    again = List("127.0.0.46", asking);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].id, dropped);
    EXPECT_EQ(again[1].id, a);
    EXPECT_TRUE(svc_->Violations().empty());
}

// The figures of a notice's property text that the policy takes: the upload
// and the whole copies the children take, only where they are numbers.
TEST_P(ServiceViewers, NoticeFiguresAreReadFromThePropertyText) {
    StartService(0);
    const int64_t sid = StartViewer("127.0.0.81", 4001);
    ASSERT_GT(sid, 0);
    const struct {
        const char* text;
        int64_t bwup, nserving;  // -1: not read
    } kCases[] = {
        {"BWUP=3000;BWDN=20000;NSERVING=2;ATTR=0", 3000, 2},
        {"BWDN=5;ATTR=0;BWUP=77", 77, -1},
        {"BWUPX=5;XBWUP=6;NSERVINGS=1", -1, -1},
        {"BWUP=;NSERVING=-2", -1, -2},  // read as it stands; the table takes it as 0
        {"BWUP=12a;NSERVING=3", -1, 3},
        {"BWUP=1234567890123456789012;NSERVING", -1, -1},
        {"", -1, -1},
    };
    for (const auto& c : kCases) {
        svc_->ClearViolations();
        Notify("127.0.0.81", sid, c.text);
        const auto notes = svc_->Requests(0x63);
        ASSERT_FALSE(notes.empty());
        const auto& f = notes.back().fields;
        EXPECT_EQ(f.count("bwup") ? f.at("bwup") : -1, c.bwup) << c.text;
        EXPECT_EQ(f.count("nserving") ? f.at("nserving") : -1, c.nserving) << c.text;
        EXPECT_TRUE(svc_->Violations().empty()) << c.text;
    }
}

// Until a viewer has buffered the copy window none can qualify: the list is
// empty (the open then waits for nobody).
TEST_P(ServiceViewers, PolicyListIsEmptyWhileNoViewerIsOldEnough) {
    StartService(16, true, 10000, 0);  // 1200 units at 60 a second: 20 s
    ASSERT_GT(StartViewer("127.0.0.51", 4001, 50000), 0);
    const int64_t sid = StartViewer("127.0.0.52", 4002, 50000);
    EXPECT_TRUE(List("127.0.0.52", sid).empty());
    EXPECT_TRUE(svc_->Violations().empty());
}

// Past the origin's capacity a service request is answered with the viewers
// that have the most spare upload; a viewer with no other source is served
// all the same; a closed link gives its sub-streams back.
TEST_P(ServiceViewers, PolicyAdmissionRedirectsPastCapacityButServesAViewerWithNoOtherSource) {
    StartService(16, true, 0, 4);  // the origin carries one copy: 4 sub-streams
    svc_->AddUnits(kChannel, 20, 200);
    const int64_t first = StartViewer("127.0.0.61", 4001, 300);  // too weak to be a source
    const int64_t second = StartViewer("127.0.0.62", 4002, 300);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);

    Conn l1 = From("127.0.0.61");
    Msg m = AskService(l1, first, 0xF);
    ASSERT_EQ(m.type, 0x54);  // within capacity
    ASSERT_TRUE(l1.Send(0x55, 0, kChannel, {0, 0, 0, 0}));
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->ServedSubStreams() == 4; }, 3000));

    // Full, and no viewer can be a source: the second is served anyway.
    Conn l2 = From("127.0.0.62");
    m = AskService(l2, second, 0x3);
    ASSERT_EQ(m.type, 0x54);
    ASSERT_TRUE(l2.Send(0x55, 0, kChannel, {0, 0, 0, 0}));
    uint64_t bytes = 0;
    EXPECT_GT(ReadUnits(l2, 10, &bytes), 0);  // it streams
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->ServedSubStreams() == 6; }, 3000));

    // Two strong viewers appear; the next request past capacity goes to them,
    // the most spare first.
    const int64_t strong = StartViewer("127.0.0.63", 4003, 3000);
    const int64_t stronger = StartViewer("127.0.0.64", 4004, 9000);
    const int64_t third = StartViewer("127.0.0.65", 4005, 300);
    ASSERT_GT(strong, 0);
    ASSERT_GT(stronger, 0);
    ASSERT_GT(third, 0);
    Conn l3 = From("127.0.0.65");
    m = AskService(l3, third, 0x1);
    ASSERT_EQ(m.type, 0x4B);
    const auto targets = Redirection(m);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].id, stronger);
    EXPECT_EQ(targets[0].ipv4, "127.0.0.64");
    EXPECT_EQ(targets[0].port, 4004);
    EXPECT_EQ(targets[1].id, strong);
    l3.Close();  // the viewer closes; the service waits for that
    EXPECT_EQ(svc_->ServedSubStreams(), 6);  // a redirected request takes nothing

    // It comes back: the sources it was sent to did not take it, so it has no
    // other source and is served.
    Conn back = From("127.0.0.65");
    m = AskService(back, third, 0x1);
    ASSERT_EQ(m.type, 0x54);
    ASSERT_TRUE(back.Send(0x55, 0, kChannel, {0, 0, 0, 0}));
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->ServedSubStreams() == 7; }, 3000));
    back.Close();

    // Both links close: their sub-streams come back, and a request fits again.
    l1.Close();
    l2.Close();
    ASSERT_TRUE(CTestService::WaitUntil([&] { return svc_->ServedSubStreams() == 0; }, 5000));
    Conn l4 = From("127.0.0.65");
    m = AskService(l4, third, 0xF);
    EXPECT_EQ(m.type, 0x54);
    EXPECT_TRUE(svc_->Violations().empty());
}

// Without the policy the origin serves every request, however many.
TEST_P(ServiceViewers, WithoutThePolicyEveryRequestIsServed) {
    StartService(16, false, 0, 4);
    const int64_t a = StartViewer("127.0.0.71", 4001, 300);
    const int64_t b = StartViewer("127.0.0.72", 4002, 9000);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    Conn l1 = From("127.0.0.71");
    ASSERT_EQ(AskService(l1, a, 0xF).type, 0x54);
    Conn l2 = From("127.0.0.73");
    EXPECT_EQ(AskService(l2, a, 0xF).type, 0x54);
}

const Gen kGens[] = {{"QRX", Generation::QRX}, {"ZVP", Generation::ZVP}};
INSTANTIATE_TEST_SUITE_P(Gens, ServiceViewers, ::testing::ValuesIn(kGens),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the service may listen and call back: loopback and the swarm's test
// net, nothing else.
TEST(ServiceAddresses, LocalTestAddressesOnly) {
    const struct {
        const char* host;
        bool accepted;
    } kCases[] = {
        {"127.0.0.1", true},      {"127.9.8.7", true},     {"::1", true},        {"10.77.0.1", true},
        {"10.77.255.254", true},  {"10.76.255.255", false}, {"10.78.0.0", false}, {"10.0.0.1", false},
        {"192.168.77.1", false},  {"0.0.0.0", false},      {"::", false},        {"fe80::1", false},
        {"localhost", false},     {"", false},
    };
    for (const auto& c : kCases) {
        sockaddr_storage addr;
        socklen_t len;
        EXPECT_EQ(testsvc::CTestSvcSocket::LoopbackAddress(c.host, 0, &addr, &len), c.accepted) << c.host;
    }
}

}  // namespace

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

    void StartService(size_t listBound) {
        ServiceConfig cfg;
        cfg.gen = GetParam().gen;
        cfg.redirectFirstStart = false;
        cfg.listKnownViewers = listBound;
        cfg.answerSeenAddress = true;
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
    int64_t StartViewer(const std::string& src, uint16_t listenPort) {
        Conn c = From(src);
        Bytes b(32, 0);
        W32(&b[16], 2048);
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

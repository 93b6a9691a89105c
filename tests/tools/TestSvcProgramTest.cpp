// The test service as a program, as a swarm runs it: the per-second counters
// file, the addresses it agrees to bind, and the tuning profiles its web side
// serves. Real sockets on loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "JsonLines.h"
#include "RawHttp.h"
#include "RawPeer.h"
#include "support/SpawnedProgram.h"

namespace {

using rawpeer::Bytes;
using rawpeer::Msg;
using rawpeer::R64;
using rawpeer::W32;
using spawned::Program;
using spawned::ReadAll;

// Spawns the service program once per case with its output going to a file, and learns from that
// file where to connect. Tests that need a running service poll the file through WaitForLines,
// take the port out of the text, and talk to it over raw sockets or plain HTTP. They then send
// SIGTERM and expect exit code 0, while the refusal tests only wait for exit code 2. Anything the
// program writes is read back from a temporary directory that lasts as long as the test.
constexpr int64_t kChannel = 1000;

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/zqrx-svcprog-XXXXXX";
        if (mkdtemp(tmpl) != nullptr) path = tmpl;
    }
    // An empty path means mkdtemp failed, so there is nothing to remove. Declared ahead of the
    // Program in each test, the directory is destroyed after it.
    ~TempDir() {
        if (!path.empty()) (void)!system(("rm -rf " + path).c_str());
    }
    std::string path;
};

// The service's printed lines once it is up: its port, then "web HOST:PORT".
bool WaitForLines(const std::string& out, size_t lines, std::string* text) {
    // 500 tries of 10 ms give the service about five seconds. On a timeout *text still holds the
    // last read, which the callers print.
    for (int i = 0; i < 500; ++i) {
        *text = ReadAll(out);
        size_t n = 0;
        // Only finished lines count: "41000\nweb 127" is one line, so a caller that wants two goes
        // on waiting and never parses half an address.
        for (char c : *text) n += c == '\n';
        if (n >= lines) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A raw QRX viewer's start on a new connection to the service.
bool SendViewerStart(rawpeer::Conn& c, uint16_t port) {
    // True means only that the start was sent. Whether an answer comes is left to the caller,
    // since one test expects a reply and another expects none.
    Bytes vs(32, 0);
    W32(&vs[16], 2048);
    return c.Connect(port) && c.Send(0x49, 0, kChannel, vs);
}

TEST(TestSvcProgram, CountersFileLinesParseAndGrow) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string out = dir.path + "/out.txt", counters = dir.path + "/counters.jsonl";
    Program svc({ZQRX_TESTSVC_PATH, "--no-redirect", "--units", "60", "--counters", counters}, out);
    ASSERT_TRUE(svc.Started());
    std::string text;
    ASSERT_TRUE(WaitForLines(out, 1, &text)) << text;
    // stoi stops at the first character that is not a digit, so the port must open the first line;
    // whatever follows it is ignored.
    const uint16_t port = uint16_t(std::stoi(text));

    // A raw viewer: its start, then a parent link for every sub-stream from 1.
    rawpeer::Conn start(true);
    ASSERT_TRUE(SendViewerStart(start, port));
    Msg m;
    ASSERT_TRUE(start.Recv(&m));
    ASSERT_EQ(m.type, 0x4A);
    // The id the service gave this viewer opens the parent link below and is also the key, in
    // decimal, under which the counters file lists it.
    const int64_t sid = int64_t(R64(&m.body[16]));
    rawpeer::Conn link(true);
    ASSERT_TRUE(link.Connect(port));
    ASSERT_TRUE(rawpeer::OpenParentLink(link, true, kChannel, sid, 0xF));
    uint64_t received = 0;
    ASSERT_EQ(rawpeer::ReadUnits(link, 60, &received), 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // two more lines at least
    svc.Signal(SIGTERM);
    // The file is read only after the process has exited, because the comparison at the end
    // depends on the line written at shutdown.
    ASSERT_EQ(svc.Wait(10000), 0) << ReadAll(out);

    size_t bad = 0;
    const auto lines = jsonlines::ReadFile(counters, &bad);
    EXPECT_EQ(bad, 0u) << ReadAll(counters);
    ASSERT_GE(lines.size(), 3u) << ReadAll(counters);
    const std::string key = std::to_string(sid);
    long long lastT = 0, lastSent = 0;
    for (const auto& l : lines) {
        EXPECT_GT(l.Num("t_us"), lastT);
        lastT = l.Num("t_us");
        // Both objects must be there before the at() calls below, which throw on a missing key.
        ASSERT_TRUE(l.objects.count("sent") && l.objects.count("addr"));
        const auto& sent = l.objects.at("sent");
        if (!sent.count(key)) continue;  // before the viewer came
        const long long s = std::stoll(sent.at(key));
        // Equal values are allowed, as nothing more need be sent between two lines. If the viewer
        // never appeared, lastSent would stay 0 and the final comparison would fail.
        EXPECT_GE(s, lastSent);
        lastSent = s;
        EXPECT_EQ(l.objects.at("addr").at(key), "127.0.0.1");
    }
    // The last line, written at the end, holds every record byte sent.
    EXPECT_EQ(uint64_t(lastSent), received);
}

TEST(TestSvcProgram, BindRefusesAddressesOutsideLoopbackAndTheTestNet) {
    TempDir dir;
    for (const char* host : {"0.0.0.0", "192.0.2.1", "10.76.255.255", "10.78.0.1", "::"}) {
        const std::string out = dir.path + "/out.txt";
        Program svc({ZQRX_TESTSVC_PATH, "--bind", host}, out);
        EXPECT_EQ(svc.Wait(5000), 2) << host;
        EXPECT_NE(ReadAll(out).find("neither loopback nor inside 10.77.0.0/16"), std::string::npos) << ReadAll(out);
    }
}

struct ProfileCase {
    const char* name;
    std::vector<std::string> args;
    int cooling, peerList, copyMs, probe, relays;
    // Parameters beyond the four that every profile states: name and value;
    // any of kOptional not named here must be absent (the engine's default).
    std::vector<std::pair<std::string, int>> more;
    // Both are appended straight after the relay count, so a non-empty json starts with a comma
    // and a non-empty text with "&".
    std::string json, text;  // what the service values carry besides the relays
};

// The test looks up only these names in a case's `more`. A parameter added there but not here
// would go unchecked.
const char* const kOptional[] = {"QRX_INFO_DEF_PAYLOAD_CHECK_GAP", "QRX_PUSH_PEER_MODULUS",
                                 "QRX_PERIOD_INFORM_PEER_INFO"};

class TestSvcProfiles : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(TestSvcProfiles, WebSideServesTheProfile) {
    const ProfileCase& c = GetParam();
    TempDir dir;
    const std::string out = dir.path + "/out.txt";
    std::vector<std::string> args{ZQRX_TESTSVC_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Program svc(args, out);
    std::string text;
    ASSERT_TRUE(WaitForLines(out, 2, &text)) << text;
    // The web address ends the text, so the last colon is the one before its port.
    const size_t colon = text.rfind(':');
    ASSERT_NE(colon, std::string::npos) << text;
    const uint16_t web = uint16_t(std::stoi(text.substr(colon + 1)));
    // EXPECT is used because a gtest ASSERT returns without a value, which a lambda returning a
    // string can't do.
    auto get = [&](const std::string& target) {
        rawhttp::Reply r;
        EXPECT_EQ(rawhttp::Exchange(web, rawhttp::Get(target), &r), rawhttp::End::Ok) << target;
        EXPECT_EQ(r.status, 200) << target;
        return r.body;
    };
    // Matching the whole element keeps an expected 5 from being satisfied by 50 or by another
    // parameter's value.
    auto element = [](const std::string& name, int v) {
        return "<" + name + ">" + std::to_string(v) + "</" + name + ">";
    };
    for (const char* target : {"/ondriva/param/qrx.param", "/ondriva/param/qrx_m.param", "/ZorvAgent/qrx.param"}) {
        const std::string doc = get(target);
        EXPECT_EQ(doc.rfind("<QRX_PARAM>", 0), 0u) << doc;
        EXPECT_NE(doc.find(element("QRX_DEFAULT_SERVER_CONNECTED_COOLING_TIME", c.cooling)), std::string::npos) << doc;
        EXPECT_NE(doc.find(element("QRX_PERIOD_GET_PEER_LIST", c.peerList)), std::string::npos) << doc;
        EXPECT_NE(doc.find(element("QRX_DEFAULT_INITIAL_COPY_TIME", c.copyMs)), std::string::npos) << doc;
        EXPECT_NE(doc.find(element("QRX_INFO_DEF_PERIOD", c.probe)), std::string::npos) << doc;
        for (const char* name : kOptional) {
            // -1 marks a parameter the case doesn't name, so `more` can't hold a negative value.
            int want = -1;
            for (const auto& [n, v] : c.more)
                if (n == name) want = v;
            if (want < 0)
                EXPECT_EQ(doc.find(name), std::string::npos) << doc;
            else
                EXPECT_NE(doc.find(element(name, want)), std::string::npos) << doc;
        }
    }
    // The whole body is compared, so an extra field fails too. Tuned expects
    // {"status":200,"data":{"max_peer_nserving":5,"up_payload_size":65536}}.
    EXPECT_EQ(get("/svc/trelvin/api/vandel/system/all"),
              "{\"status\":200,\"data\":{\"max_peer_nserving\":" + std::to_string(c.relays) + c.json + "}}");
    EXPECT_EQ(get("/video/vandel/PeerSystem.do"), "maxpeernserving=" + std::to_string(c.relays) + c.text);
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.Wait(10000), 0) << ReadAll(out);
}

// Values follow the field order: cooling, peerList, copyMs, probe, relays. Names become gtest
// names, so they must be unique and hold only letters, digits or underscores.
const ProfileCase kProfiles[] = {
    {"Default", {"--web"}, 30, 60, 10000, 5, 5, {}, "", ""},
    {"Fast", {"--profile", "fast"}, 5, 10, 3000, 2, 5, {}, "", ""},
    {"DefaultRelayCount", {"--profile", "default", "--relay-count", "40"}, 30, 60, 10000, 5, 40, {}, "", ""},
    {"Tuned",
     {"--profile", "tuned", "--capacity-substreams", "16"},
     20,
     10,
     3000,
     5,
     5,
     {{"QRX_INFO_DEF_PAYLOAD_CHECK_GAP", 60}, {"QRX_PUSH_PEER_MODULUS", 64}, {"QRX_PERIOD_INFORM_PEER_INFO", 10}},
     ",\"up_payload_size\":65536",
     "&up_payload_size=65536"},
    // The probe host named before the profile is chosen still holds.
    {"ProbeHost", {"--probe-host", "10.77.0.2:4123", "--profile", "fast"}, 5, 10, 3000, 2, 5, {},
     ",\"vandel\":\"10.77.0.2\",\"vandel_port\":4123", "&vandel=10.77.0.2&vandel_port=4123"},
};
INSTANTIATE_TEST_SUITE_P(Profiles, TestSvcProfiles, ::testing::ValuesIn(kProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestSvcProgram, RefusesAnUnknownProfileOrCapacity) {
    TempDir dir;
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"--profile", "slow"}, {"--capacity-substreams", "-1"}, {"--capacity-substreams", "x"}}) {
        // Each args is a copy, so the program path can go in front; the option and its value are
        // then args[1] and args[2].
        args.insert(args.begin(), ZQRX_TESTSVC_PATH);
        Program svc(args, dir.path + "/out.txt");
        EXPECT_EQ(svc.Wait(5000), 2) << args[1] << " " << args[2];
    }
}

TEST(TestSvcProgram, RefusesAProbeHostThatIsNotAnAddressAndPort) {
    TempDir dir;
    // In turn: no port, port zero, a port above 65535, a quote that would end the JSON string the
    // host is served in, and an empty host.
    for (const char* bad : {"10.77.0.2", "10.77.0.2:0", "10.77.0.2:70000", "host\":1", ":4000"}) {
        Program svc({ZQRX_TESTSVC_PATH, "--probe-host", bad}, dir.path + "/out.txt");
        EXPECT_EQ(svc.Wait(5000), 2) << bad;
    }
}

// A probe host answers the ISP and address query but no viewer: the first
// message of any other role closes the link.
TEST(TestSvcProgram, ProbeRoleAnswersOnlyTheProbeAndTheIspQuery) {
    TempDir dir;
    const std::string out = dir.path + "/out.txt";
    Program svc({ZQRX_TESTSVC_PATH, "--roles", "probe"}, out);
    std::string text;
    ASSERT_TRUE(WaitForLines(out, 1, &text)) << text;
    const uint16_t port = uint16_t(std::stoi(text));
    rawpeer::Conn isp(true);
    ASSERT_TRUE(isp.Connect(port));
    Bytes options(4, 0);
    W32(&options[0], 3);
    ASSERT_TRUE(isp.Send(0x3F, 0, -1, options));
    Msg m;
    ASSERT_TRUE(isp.Recv(&m));
    EXPECT_EQ(m.type, 0x40);
    rawpeer::Conn viewer(true);
    ASSERT_TRUE(SendViewerStart(viewer, port));
    // Recv must fail here, with no message of any type. The clean exit checked below shows that
    // turning the viewer away left the service running.
    EXPECT_FALSE(viewer.Recv(&m)) << "a viewer start was answered with type " << m.type;
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.Wait(10000), 0) << ReadAll(out);
}

}  // namespace

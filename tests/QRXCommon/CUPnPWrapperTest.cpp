// The UPnP wrapper against the real miniupnpd and against a scripted gateway,
// each inside network namespaces that the test makes and removes itself.
#include <gtest/gtest.h>

#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "CPortBlockTable.h"
#include "CUPnPWrapper.h"
#include "ScriptedGateway.h"
#include "SysVTestKey.h"
#include "UPnPTestNet.h"

using upnptest::RunIn;
using upnptest::RunInChild;

namespace {

std::vector<unsigned short> Ports(CUPnPWrapper& w)
{
    std::vector<unsigned short> out;
    w.GetAvailPortList(out);
    return out;
}

// Joins the ports with single spaces, and gives an empty text for an empty list. One comparison
// then checks values, order and count together, and a failure prints the whole list.
std::string PortsText(const std::vector<unsigned short>& ports)
{
    std::string s;
    for (unsigned short p : ports)
        s += (s.empty() ? "" : " ") + std::to_string(p);
    return s;
}

// Builds the list expected from the daemon, with both ends included: 12000 to 12003 gives four
// lines. The lines are in ascending order because tests compare whole vectors. The counter is a
// plain unsigned, so a last port of 65535 would still end the loop.
std::vector<std::string> DaemonLines(unsigned short first, unsigned short last)
{
    std::vector<std::string> out;
    for (unsigned p = first; p <= last; ++p)
        out.push_back("TCP " + std::to_string(p) + " " + upnptest::kCliAddr + " " + std::to_string(p) + " ZorvQRX");
    return out;
}

// Gives each test its own namespaces. Wrappers made from settings() in one test share the same
// mutex and table keys, which is how a second process gets to see the claim of the first.
class UPnPNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = net_.Create();
        // Create() reports through text: empty means ready, a text that starts with this prefix
        // fails the test, and any other text skips it.
        if (why.rfind("network set-up failed", 0) == 0)
            FAIL() << why;
        if (!why.empty())
            GTEST_SKIP() << "UPnP namespace test skipped: " << why;
    }
    void TearDown() override { net_.Destroy(); }

    CUPnPWrapper::Settings settings() const
    {
        return upnptest::ClientWrapperSettings(mutexKey_.name(), tableKey_.name());
    }

    // Runs fn inside the client namespace; fails the test when it cannot.
    void Client(const std::function<void()>& fn) { ASSERT_TRUE(RunIn(net_.cli, fn)) << "cannot enter " << net_.cli; }

    // This process's base port in the machine-wide table; 0 without a claim.
    unsigned short ClaimedBase()
    {
        // Size 0 without a create flag only looks up an existing segment, so asking for the claim
        // can't make the table appear.
        int id = shmget(tableKey_.key(), 0, 0);
        if (id < 0)
            return 0;
        void* p = shmat(id, nullptr, SHM_RDONLY);
        if (p == reinterpret_cast<void*>(-1))
            return 0;
        CPortBlockTable table(static_cast<unsigned char*>(p), CPortBlockTable::kTableBytes);
        unsigned short base = 0;
        for (int i = 0; i < CPortBlockTable::kEntryCount && base == 0; ++i) {
            // Entries are matched by process id, so this finds a claim only when DoCheck ran in
            // this same process, not in a forked child.
            if (table.Read(i).pid == static_cast<uint32_t>(getpid()))
                base = table.Read(i).port;
        }
        // The port was copied into base first, because table reads straight from the memory that
        // is detached here.
        shmdt(p);
        return base;
    }

    SysVTestKeyGuard mutexKey_{0};
    SysVTestKeyGuard tableKey_{1};
    upnptest::TestNet net_;
};

class UPnPDaemonTest : public UPnPNetTest {
protected:
    void SetUp() override
    {
        UPnPNetTest::SetUp();
        // A skip or fatal failure in the base SetUp() only returns from that function, so it has
        // to be checked here before a daemon is started in a network that may not exist.
        if (IsSkipped() || HasFatalFailure())
            return;
        std::string why = net_.StartMiniupnpd();
        if (why.find("not installed") != std::string::npos)
            GTEST_SKIP() << "UPnP daemon test skipped: " << why;
        ASSERT_TRUE(why.empty()) << why;
    }
};

}  // namespace

TEST_F(UPnPDaemonTest, MapsFourPortsKeepsTheLowestUnlessForced)
{
    CUPnPWrapper w(settings());
    // Starts nonzero so that a lambda that never ran can't pass for a successful check.
    uint32_t rc = 1;
    Client([&] { rc = w.DoCheck(); });
    ASSERT_EQ(rc, 0u) << net_.DaemonLog();
    EXPECT_TRUE(w.IsAvailable());
    EXPECT_EQ(w.GetLocalAddress(), CStdStr<wchar_t>(L"10.77.0.2"));
    EXPECT_EQ(PortsText(Ports(w)), "12000 12001 12002 12003");
    // The daemon is asked separately through upnpc, so the wrapper's own list is not the only
    // evidence.
    EXPECT_EQ(net_.ListWithUpnpc(), DaemonLines(12000, 12003));

    // The lowest ports that the gateway forwards to this machine stay.
    Client([&] { w.ReleaseAvailPortList(false); });
    EXPECT_EQ(net_.ListWithUpnpc(), DaemonLines(12000, 12003));

    Client([&] { w.ReleaseAvailPortList(true); });
    EXPECT_TRUE(net_.ListWithUpnpc().empty());
}

// Claims are held per process id, so a second block needs a real second process. With 12000 to
// 12003 taken, the child moves on by four ports to 12004.
TEST_F(UPnPDaemonTest, TwoProcessesMapBlocksOfTheirOwn)
{
    CUPnPWrapper first(settings());
    Client([&] { first.DoCheck(); });
    ASSERT_EQ(PortsText(Ports(first)), "12000 12001 12002 12003") << net_.DaemonLog();

    std::string second;
    // The child has its own copy of memory, so its port list comes back as text through second.
    ASSERT_TRUE(RunInChild(
        net_.cli,
        [this] {
            CUPnPWrapper w(settings());
            w.DoCheck();
            std::string ports = PortsText(Ports(w));
            // Not the lowest of this machine's mappings: deleted without force.
            w.ReleaseAvailPortList(false);
            return ports;
        },
        &second));
    EXPECT_EQ(second, "12004 12005 12006 12007");
    EXPECT_EQ(net_.ListWithUpnpc(), DaemonLines(12000, 12003));

    Client([&] { first.ReleaseAvailPortList(true); });
    EXPECT_TRUE(net_.ListWithUpnpc().empty());
}

namespace {

using Gateway = upnptest::ScriptedGateway;

class UPnPScriptTest : public UPnPNetTest {
protected:
    // Starts the scripted gateway on the gateway side.
    void StartGateway(Gateway::Script script)
    {
        gateway_ = std::make_unique<Gateway>(std::move(script));
        std::string why = gateway_->Start(net_.gw);
        ASSERT_TRUE(why.empty()) << why;
    }
    // The gateway is stopped before its namespace is removed. It is null when SetUp() skipped or
    // failed, since TearDown() runs even then.
    void TearDown() override
    {
        if (gateway_)
            gateway_->Stop();
        UPnPNetTest::TearDown();
    }

    uint32_t Check(CUPnPWrapper& w)
    {
        uint32_t rc = 1;
        Client([&] { rc = w.DoCheck(); });
        return rc;
    }

    std::unique_ptr<Gateway> gateway_;
};

// A mapping the gateway holds before the check, with the same port on both sides. Its description
// differs from the ZorvQRX that the wrapper's own mappings carry.
Gateway::Mapping To(const char* port, const char* client)
{
    return Gateway::Mapping{port, client, port, "TCP", "other"};
}

}  // namespace

TEST_F(UPnPScriptTest, OnlyAConnectedInternetGatewayCounts)
{
    struct Case {
        const char* what;
        bool isGateway;
        const char* status;
    };
    const Case cases[] = {
        {"a device that is no gateway", false, "Connected"},
        {"a gateway that is not connected", true, "Disconnected"},
    };
    for (const Case& c : cases) {
        Gateway::Script script;
        script.isGateway = c.isGateway;
        script.status = c.status;
        StartGateway(script);
        CUPnPWrapper w(settings());
        EXPECT_EQ(Check(w), CUPnPWrapper::kNotFound) << c.what;
        EXPECT_FALSE(w.IsAvailable()) << c.what;
        EXPECT_TRUE(Ports(w).empty()) << c.what;
        // Without this, the case would also pass if discovery had found no device at all.
        EXPECT_GE(gateway_->Count("GET"), 1) << c.what << ": the description was read";
        EXPECT_EQ(gateway_->Count("AddPortMapping"), 0) << c.what;
        EXPECT_EQ(ClaimedBase(), 0) << c.what;
        gateway_->Stop();
    }
}

TEST_F(UPnPScriptTest, GatewayAnswersDecideTheConfirmedPorts)
{
    struct Case {
        const char* what;
        Gateway::Script script;
        const char* ports;
        // Base port expected in the shared table; 0 means that the claim was given up.
        unsigned short claim;
    };
    Gateway::Script conflict;
    // One refused port drops out of the list, but the claim stays on the block's base, 12000.
    conflict.conflictPorts = {"12001"};
    Gateway::Script failed;
    failed.addError = 501;
    Gateway::Script elsewhere;
    // One port that leads to another machine rules out the whole block from 12000, so the next
    // block, 12004, is used.
    elsewhere.mappings = {To("12001", "10.77.0.9")};
    Gateway::Script already;
    // Mappings that already lead to this machine's own address don't rule the block out.
    already.mappings = {To("12000", "10.77.0.2"), To("12001", "10.77.0.2"), To("12002", "10.77.0.2"),
                        To("12003", "10.77.0.2")};
    const Case cases[] = {
        {"718 conflict on one port", conflict, "12000 12002 12003", 12000},
        {"501 for every mapping: no port, no claim", failed, "", 0},
        {"12001 forwarded to another machine", elsewhere, "12004 12005 12006 12007", 12004},
        {"12000-12003 already forwarded here", already, "12000 12001 12002 12003", 12000},
    };
    for (const Case& c : cases) {
        StartGateway(c.script);
        CUPnPWrapper w(settings());
        EXPECT_EQ(Check(w), 0u) << c.what;
        // Available means that a usable gateway was found, so it holds even when every mapping is
        // refused.
        EXPECT_TRUE(w.IsAvailable()) << c.what;
        EXPECT_EQ(PortsText(Ports(w)), c.ports) << c.what;
        EXPECT_EQ(ClaimedBase(), c.claim) << c.what;
        // One request per port of the block in every case: an error doesn't stop the rest, and
        // ports already forwarded here are requested again.
        EXPECT_EQ(gateway_->Count("AddPortMapping"), 4) << c.what;
        gateway_->Stop();
    }
}

TEST_F(UPnPScriptTest, GatewayThatVanishesMidCheckLeavesNoPortsAndNoClaim)
{
    Gateway::Script script;
    script.vanishOnAdd = true;
    StartGateway(script);
    CUPnPWrapper w(settings());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Check(w), 0u);
    // Catches a check that hangs on a gateway that no longer answers.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_TRUE(w.IsAvailable());
    EXPECT_TRUE(Ports(w).empty());
    EXPECT_EQ(ClaimedBase(), 0);
    EXPECT_EQ(gateway_->Count("AddPortMapping"), 1);
    // Releasing with nothing confirmed asks the gone gateway nothing.
    Client([&] { w.ReleaseAvailPortList(true); });
    EXPECT_EQ(gateway_->Count("DeletePortMapping"), 0);
}

// The text must match TCP or UDP in full but in any letter case, and goes out in capitals. A
// longer, shorter, empty or space-padded text sends no request.
TEST_F(UPnPScriptTest, ProtocolTextsAreCheckedBeforeTheGatewayIsAsked)
{
    StartGateway(Gateway::Script());
    CUPnPWrapper w(settings());
    // FindIGD() alone picks the gateway without mapping a block, so the mappings seen below come
    // from AddMappedPort().
    Client([&] { ASSERT_EQ(w.FindIGD(), 0u); });
    struct Case {
        const wchar_t* protocol;
        const char* sent;  // null: refused
    };
    const Case cases[] = {
        {L"tcp", "TCP"}, {L"Udp", "UDP"}, {L"TCPX", nullptr}, {L"TC", nullptr}, {L"", nullptr}, {L"UDP ", nullptr},
    };
    int port = 15000;
    for (const Case& c : cases) {
        std::wstring text = std::to_wstring(++port);
        int before = gateway_->Count("AddPortMapping");
        Client([&] { w.AddMappedPort(L"10.77.0.2", text.c_str(), text.c_str(), c.protocol); });
        EXPECT_EQ(gateway_->Count("AddPortMapping") - before, c.sent ? 1 : 0);
        if (c.sent) {
            std::vector<Gateway::Mapping> m = gateway_->Mappings();
            ASSERT_FALSE(m.empty());
            EXPECT_EQ(m.back().proto, c.sent);
            EXPECT_EQ(m.back().desc, "ZorvQRX");
            // Deletes with the same spelling as the add, so L"Udp" has to be normalised here too
            // or the mapping would remain.
            Client([&] { w.DelMappedPort(text.c_str(), c.protocol); });
        }
    }
    EXPECT_TRUE(gateway_->Mappings().empty());
    EXPECT_EQ(gateway_->Count("DeletePortMapping"), 2);
}

// The scripted list has no end, so only the wrapper's own limit can stop the reading. The entries
// read up to that limit are kept.
TEST_F(UPnPScriptTest, EndlessMappingListIsCut)
{
    Gateway::Script script;
    script.endlessList = true;
    StartGateway(script);
    CUPnPWrapper w(settings());
    std::vector<CMappedPortInfo> listed;
    Client([&] {
        ASSERT_EQ(w.FindIGD(), 0u);
        w.GetMappedPort(listed);
    });
    EXPECT_EQ(listed.size(), static_cast<size_t>(CUPnPWrapper::kMaxListedMappings));
}

// The engine's initialise and finalise of both generations. Each case runs in
// a child process of its own: the QRX side initialises once per process.
// Cases that start services at network mode 0 or 1 run in a namespace with
// only loopback up, so that no UPnP discovery leaves the test.
#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "CMoxLog.h"
#include "CQRXChannel.h"
#include "CQRXChannelList.h"
#include "CQRXServiceInfo.h"
#include "CZVPChannelList.h"
#include "CZVPServiceInfo.h"
#include "ZorvQRX.h"
#include "CQRXSysParam.h"
#include "CUPnPWrapper.h"
#include "QRXCommon/SysVTestKey.h"
#include "QRXCommon/UPnPTestNet.h"
#include "core/services/TEngineServices.h"
#include "engine/FakeEngineServices.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/channel/FakeChannelParts.h"
#include "zorvqrx/zorvqrx_network.h"
#include "zorvqrx/zorvqrx_param.h"
#include "mox/CZVPChannel.h"
#include "mox/ZorvZVP.h"
#include "support/ChildProcess.h"
#include "support/LoopbackNetns.h"
#include "zorvqrx/zorvqrx_engine.h"

namespace {


std::string InChild(const std::function<std::string()>& fn, bool loopbackOnly = false)
{
    std::string text;
    std::function<bool()> enter;
    if (loopbackOnly) enter = [] { return testsupport::EnterLoopbackOnlyNetns(); };
    if (!testsupport::RunInChildProcess(fn, &text, enter)) return "child process failed: " + text;
    return text;
}

// A fresh directory the child works in (log files land there).
class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/zq-life-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~TempDir()
    {
        if (path_.empty()) return;
        for (const std::string& f : Files()) unlink((path_ + "/" + f).c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> out;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

private:
    std::string path_;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// An in-stream that says when its channel is deleted.
template <class G>
class WatchedInStream : public FakeInStream<G> {
public:
    WatchedInStream(PartsLog* log, bool* deleted) : FakeInStream<G>(log, 0), deleted_(deleted) {}
    ~WatchedInStream() override { *deleted_ = true; }

private:
    bool* deleted_;
};

// A channel registered as the C interface registers it.
template <class Ch, class List>
Ch* OpenChannel(List& list, int64_t id, PartsLog* log, bool* deleted, void** cell)
{
    auto* ch = new Ch(true);
    ch->SetChannelID(id);
    ch->AddInStream(std::make_unique<WatchedInStream<typename Ch::Generation>>(log, deleted));
    *cell = List::NewCell(ch);
    if (list.Add(id, ch, *cell) != 0) return nullptr;
    return ch;
}

TEST(EngineLifecycleTest, Versions)
{
    EXPECT_EQ(QRX_GetQRXVersion(), 64u);
    EXPECT_EQ(ZVP_GetQRXVersion(), 57u);
    EXPECT_EQ(ZorvQRXVersionNumber, 1.0);
    EXPECT_STREQ(reinterpret_cast<const char*>(ZorvQRXVersionString), "@(#)PROGRAM:ZorvQRX  PROJECT:ZorvQRX-1\n");
}

TEST(EngineLifecycleTest, LogLevelDecidesTheLogFile)
{
    struct Case {
        int level;
        bool named;
        bool expectFile;
    };
    for (const Case& c : {Case{0, false, false}, Case{0, true, false}, Case{3, false, true}, Case{3, true, true}}) {
        TempDir dir;
        ASSERT_FALSE(dir.path().empty());
        std::string pidName;
        std::string verdict = InChild([&]() -> std::string {
            if (chdir(dir.path().c_str()) != 0) return "failed: chdir";
            std::wstring named = L"engine.log";
            CHILD_EXPECT(QRX_InitializeEx(c.level, c.named ? named.c_str() : nullptr, 0, false) == 0, "initialise");
            QRX_Finalize();
            return "ok:" + std::to_string(getpid());
        });
        ASSERT_EQ(verdict.rfind("ok:", 0), 0u) << verdict;
        const std::string expected = c.named ? "engine.log" : "zorvqrx_" + verdict.substr(3) + ".log";
        const std::vector<std::string> files = dir.Files();
        if (!c.expectFile) {
            EXPECT_TRUE(files.empty()) << "level " << c.level << " opened " << files.front();
            continue;
        }
        ASSERT_EQ(files.size(), 1u) << "level " << c.level;
        EXPECT_EQ(files.front(), expected);
        struct stat st {};
        ASSERT_EQ(stat((dir.path() + "/" + expected).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = ReadFile(dir.path() + "/" + expected);
        EXPECT_NE(text.find("start"), std::string::npos) << text;
        EXPECT_NE(text.find("thread clear"), std::string::npos) << text;
    }
}

TEST(EngineLifecycleTest, QRXInitialisesOnceAlsoAfterFinalise)
{
    std::string verdict = InChild([]() -> std::string {
        ScopedFakeServices<QRXGeneration> fakes;
        // Operation-mode bit 0: the parameter task alone, no UPnP check, no
        // overlay manager.
        CHILD_EXPECT(QRX_InitializeEx(0, nullptr, 0x1, true) == 0, "first initialise");
        CHILD_EXPECT(g_bInit.load(), "initialised flag");
        CHILD_EXPECT(CQRXServiceInfo::Instance().GetOpMode() == 0x1, "operation mode stored");
        CHILD_EXPECT(QRX_InitializeEx(0, nullptr, 0x0, true) == 0, "second initialise");
        CHILD_EXPECT(CQRXServiceInfo::Instance().GetOpMode() == 0x1, "second initialise changed the mode");
        QRX_Finalize();
        CHILD_EXPECT(g_bInit.load(), "flag cleared by finalise");
        CHILD_EXPECT(QRX_InitializeEx(0, nullptr, 0x0, true) == 0, "initialise after finalise");
        CHILD_EXPECT(!g_chk_upnp.load(), "a UPnP check started");
        return fakes.calls.Joined();
    });
    // Finalise stops the overlay manager whether or not it was started.
    EXPECT_EQ(verdict, "tasks:param,overlay:removeall,overlay:stop,tasks:remove");
}

TEST(EngineLifecycleTest, ZVPInitialisesAgainAfterFinalise)
{
    std::string verdict = InChild([]() -> std::string {
        ScopedFakeServices<ZVPGeneration> fakes;
        g_zvp_netMode = 2;
        CHILD_EXPECT(ZVP_Initialize(0, 0x0, true) == 0, "first initialise");
        CHILD_EXPECT(g_zvp_bInit.load(), "initialised flag");
        ZVP_Finalize();
        CHILD_EXPECT(ZVP_InitializeEx(0, nullptr, 0x1, true) == 0, "initialise after finalise");
        CHILD_EXPECT(CZVPServiceInfo::Instance().GetOpMode() == 0x1, "operation mode of the second initialise");
        ZVP_Finalize();
        CHILD_EXPECT(!g_zvp_chk_upnp.load(), "the ZVP side ran a UPnP check");
        return fakes.calls.Joined();
    });
    EXPECT_EQ(verdict,
              "tasks:all,overlay:start,overlay:removeall,overlay:stop,tasks:remove,"
              "tasks:param,overlay:removeall,overlay:stop,tasks:remove");
}

// Every service in the designed order, with the UPnP check at mode 0 kept
// inside a namespace of loopback only.
TEST(EngineLifecycleTest, ServicesStartAndStopInOrder)
{
    if (!testsupport::CanMakeNetns()) GTEST_SKIP() << "needs root for a loopback-only network namespace";
    std::string verdict = InChild(
        []() -> std::string {
            ScopedFakeServices<QRXGeneration> fakes;
            g_netMode = 0;
            CHILD_EXPECT(QRX_InitializeEx(0, nullptr, 0x0, true) == 0, "initialise");
            QRX_Finalize();
            CHILD_EXPECT(!g_chk_upnp.load(), "UPnP check still running after finalise");
            CHILD_EXPECT(g_pUPnPWrapper.load() != nullptr, "no UPnP check ran");
            return fakes.calls.Joined();
        },
        true);
    EXPECT_EQ(verdict, "tasks:all,overlay:start,overlay:removeall,overlay:stop,tasks:remove");
}

// The finalise's release waits for a check that still runs, however long it
// takes past the wait it was given: a check ending after finalise would leave
// its mappings on the gateway. Here the release is given no time at all, so
// the check (its gateway search alone takes the discovery delay) is sure to
// outlive it.
TEST(EngineLifecycleTest, ReleaseWaitsForARunningUPnPCheck)
{
    if (!testsupport::CanMakeNetns()) GTEST_SKIP() << "needs root for a loopback-only network namespace";
    std::string verdict = InChild(
        []() -> std::string {
            g_netMode = 0;
            QRX_CheckUPnP();
            CHILD_EXPECT(g_chk_upnp.load(), "no UPnP check started");
            (void)_qrx_release_upnp(false, 0);
            CHILD_EXPECT(!g_chk_upnp.load(), "UPnP check still running after the release");
            CHILD_EXPECT(g_pUPnPWrapper.load() != nullptr, "no UPnP check ran");
            return "ok";
        },
        true);
    EXPECT_EQ(verdict, "ok");
}

namespace {

// The five task pointers of a generation, in registration order.
std::vector<CMoxTask*> TaskPointers(bool qrx)
{
    if (qrx) return {g_pTaskCheckNetwork, g_pTaskGetSysParam, g_pTaskSysUsage, g_pTaskInformPeer, g_pTaskEstimateBW};
    return {g_zvp_pTaskCheckNetwork, g_zvp_pTaskGetSysParam, g_zvp_pTaskSysUsage, g_zvp_pTaskInformPeer,
            g_zvp_pTaskEstimateBW};
}

// "1" for each pointer set, "0" for each null one.
std::string Present(const std::vector<CMoxTask*>& tasks)
{
    std::string bits;
    for (CMoxTask* t : tasks) bits += t != nullptr ? '1' : '0';
    return bits;
}

}  // namespace

// The engine's own task set: initialise makes each task once (a repeated
// ZVP initialise adds none), finalise removes them all. Disconnected, with
// the hosts on a closed loopback port, the tasks send nothing out.
TEST(EngineLifecycleTest, RealTasksAreMadeOnceAndRemovedByFinalise)
{
    std::string verdict = InChild([]() -> std::string {
        g_netMode = -1;
        g_zvp_netMode = -1;
        CQRXServiceInfo::Instance().SetAPIServerName(L"127.0.0.1:1", false);
        CZVPServiceInfo::Instance().SetServletHostName(L"127.0.0.1:1");
        std::string seen;
        CHILD_EXPECT(QRX_InitializeEx(0, nullptr, 0x0, true) == 0, "QRX initialise");
        CHILD_EXPECT(TEngineServices<QRXGeneration>::Tasks() == &QRXEngineTasks(), "QRX task set not installed");
        seen += Present(TaskPointers(true));
        QRX_Finalize();
        seen += "," + Present(TaskPointers(true));

        CHILD_EXPECT(ZVP_InitializeEx(0, nullptr, 0x1, true) == 0, "ZVP initialise");
        const std::vector<CMoxTask*> paramOnly = TaskPointers(false);
        seen += "|" + Present(paramOnly);
        CHILD_EXPECT(ZVP_InitializeEx(0, nullptr, 0x0, true) == 0, "ZVP initialise");
        const std::vector<CMoxTask*> all = TaskPointers(false);
        seen += "," + Present(all);
        CHILD_EXPECT(all[1] == paramOnly[1], "the parameter task was made again");
        CHILD_EXPECT(ZVP_InitializeEx(0, nullptr, 0x0, true) == 0, "ZVP initialise");
        CHILD_EXPECT(TaskPointers(false) == all, "a repeated initialise made tasks again");
        ZVP_Finalize();
        seen += "," + Present(TaskPointers(false));
        return seen;
    });
    EXPECT_EQ(verdict, "11111,00000|01000,11111,00000");
}

TEST(EngineLifecycleTest, AServiceThatFailsToStartIsReportedAndStillStopped)
{
    std::string verdict = InChild([]() -> std::string {
        ScopedFakeServices<QRXGeneration> fakes(mox::kErrStartService);
        g_netMode = 2;  // no UPnP check
        const uint32_t rc = QRX_InitializeEx(0, nullptr, 0x0, true);
        CHILD_EXPECT(rc == mox::kErrStartService, "result " + std::to_string(rc));
        CHILD_EXPECT(g_bInit.load(), "initialised flag");
        QRX_Finalize();
        return fakes.calls.Joined();
    });
    EXPECT_EQ(verdict, "tasks:all,overlay:start,overlay:removeall,overlay:stop,tasks:remove");
}

// After finalise a change of the network mode starts no UPnP check (whose
// mappings nobody would release); the QRX side is not initialised again.
TEST(EngineLifecycleTest, ANetworkModeChangeAfterFinaliseStartsNoCheck)
{
    std::string verdict = InChild(
        []() -> std::string {
            ScopedFakeServices<QRXGeneration> fakes;
            g_netMode = 2;  // no check at initialise
            CHILD_EXPECT(QRX_InitializeEx(0, nullptr, 0x0, true) == 0, "initialise");
            QRX_Finalize();
            const int modes[] = {0, 1, 0};
            for (int mode : modes) {
                QRX_SetNetworkMode(mode);
                CHILD_EXPECT(QRX_GetNetworkMode() == mode, "mode not stored: " + std::to_string(mode));
                // Set before the check's thread is made, kept until it has ended.
                CHILD_EXPECT(!g_chk_upnp.load() && g_pUPnPWrapper.load() == nullptr,
                             "a UPnP check started at mode " + std::to_string(mode));
            }
            return fakes.calls.Joined();
        },
        true);
    EXPECT_EQ(verdict, "tasks:all,overlay:start,overlay:removeall,overlay:stop,tasks:remove");
}

TEST(EngineLifecycleTest, WithoutServicesNothingStarts)
{
    std::string verdict = InChild([]() -> std::string {
        ScopedFakeServices<QRXGeneration> fakes;
        g_netMode = 0;
        CHILD_EXPECT(QRX_InitializeEx(0, nullptr, 0x0, false) == 0, "initialise");
        CHILD_EXPECT(!g_chk_upnp.load() && g_pUPnPWrapper.load() == nullptr, "a UPnP check started");
        CHILD_EXPECT(!CQRXChannelList::Instance().IsJobThreadRunning(), "the registry's job thread started");
        CHILD_EXPECT(fakes.calls.Joined().empty(), "services started: " + fakes.calls.Joined());
        return "ok";
    });
    EXPECT_EQ(verdict, "ok");
}

// A process that initialised only the ZVP side survives a write to a peer
// that has reset the connection.
TEST(EngineLifecycleTest, ZVPOnlyProcessSurvivesAResetPeer)
{
    std::string verdict = InChild([]() -> std::string {
        signal(SIGPIPE, SIG_DFL);
        CHILD_EXPECT(ZVP_InitializeEx(0, nullptr, 0, false) == 0, "initialise");
        int pair[2];
        CHILD_EXPECT(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "socketpair");
        close(pair[1]);
        const char byte = 'x';
        const ssize_t n = write(pair[0], &byte, 1);
        close(pair[0]);
        CHILD_EXPECT(n == -1 && errno == EPIPE, "write to a closed peer did not fail with EPIPE");
        ZVP_Finalize();
        return "ok";
    });
    EXPECT_EQ(verdict, "ok");
}

TEST(EngineLifecycleTest, SetPeerSvrPortRanges)
{
    struct Case {
        uint16_t first, last;
        uint32_t rc;
    };
    for (const Case& c : {Case{1025, 1025, 0}, Case{20000, 20010, 0}, Case{1024, 2000, 0xE0000001},
                          Case{3000, 2999, 0xE0000001}, Case{0, 0, 0xE0000001}}) {
        EXPECT_EQ(QRX_SetPeerSvrPort(c.first, c.last), c.rc) << c.first << ".." << c.last;
        EXPECT_EQ(ZVP_SetPeerSvrPort(c.first, c.last), c.rc) << c.first << ".." << c.last;
    }
    (void)QRX_SetPeerSvrPort(0, 0);
}

// Without services channels still work; finalise deletes what the caller
// left open and every export stays safe afterwards.
TEST(EngineLifecycleTest, FinaliseDeletesChannelsLeftOpen)
{
    std::string verdict = InChild([]() -> std::string {
        PartsLog log;
        bool qrxDeleted = false, zvpDeleted = false;
        CHILD_EXPECT(QRX_InitializeEx(0, nullptr, 0, false) == 0, "QRX initialise");
        CHILD_EXPECT(ZVP_InitializeEx(0, nullptr, 0, false) == 0, "ZVP initialise");
        CQRXChannelList& qrx = CQRXChannelList::Instance();
        CZVPChannelList& zvp = CZVPChannelList::Instance();
        void* qcell = nullptr;
        void* zcell = nullptr;
        CQRXChannel* q = OpenChannel<CQRXChannel>(qrx, 7, &log, &qrxDeleted, &qcell);
        CHILD_EXPECT(OpenChannel<CZVPChannel>(zvp, 8, &log, &zvpDeleted, &zcell) != nullptr, "ZVP channel");
        CHILD_EXPECT(q != nullptr && qrx.GetChannel(qcell) == q, "handle resolves");
        qrx.ReleaseChannel(q);
        ZVP_Finalize();
        CHILD_EXPECT(zvpDeleted && zvp.Count() == 0, "ZVP channel left open survived finalise");
        CHILD_EXPECT(!qrxDeleted, "the ZVP finalise touched a QRX channel");
        QRX_Finalize();
        CHILD_EXPECT(qrxDeleted && qrx.Count() == 0, "QRX channel left open survived finalise");
        CHILD_EXPECT(qrx.GetChannel(qcell) == nullptr, "a freed handle still resolves");
        // The log is inert now; these must neither crash nor reach a freed object.
        MOX_LOGA(MOX_LOG_EOPR, "after finalise");
        QRX_SendHttpLogA("a=1");
        QRX_SetProxyInfo(ZORVQRX_PROXY_NONE, nullptr, 0, nullptr, nullptr);
        CHILD_EXPECT(QRX_GetSysParam(0) == CQRXSysParam::Instance().GetAt(0), "parameters after finalise");
        CHILD_EXPECT(QRX_InitializeEx(3, nullptr, 0, true) == 0, "initialise after finalise");
        CHILD_EXPECT(!qrx.IsJobThreadRunning(), "a second initialise started the job thread");
        return "ok";
    });
    EXPECT_EQ(verdict, "ok");
}

// The UPnP check of an initialise at mode 0, against miniupnpd in a
// namespace pair: once ports are mapped and the parameter document asks for
// it, every channel's listener restarts, the bandwidth is measured again and
// every channel announces itself. Then a change from mode 2 to 1 runs the
// check again and makes the bandwidth task due.
TEST(EngineLifecycleTest, UPnPCheckMovesListenersAndAnnounces)
{
    SysVTestKeyGuard mutexKey(0);
    SysVTestKeyGuard tableKey(1);
    upnptest::TestNet net;
    const std::string why = net.CreateWithDaemon();
    ASSERT_NE(why.rfind("network set-up failed", 0), 0u) << why;
    if (!why.empty()) GTEST_SKIP() << "UPnP namespace test skipped: " << why;

    std::string verdict;
    const bool ran = upnptest::RunInChild(
        net.cli,
        [&]() -> std::string {
            CHILD_EXPECT(
                CUPnPWrapper::SetInstanceSettings(upnptest::ClientWrapperSettings(mutexKey.name(), tableKey.name())),
                "wrapper settings");
            CHILD_EXPECT(CQRXSysParam::Instance().Parse(
                             "<QRX_PARAM><QRX_ADJUST_MAPPED_PORT_INFO>1</QRX_ADJUST_MAPPED_PORT_INFO>"
                             "<QRX_RELEASE_MAPPED_PORT>1</QRX_RELEASE_MAPPED_PORT></QRX_PARAM>") == 0,
                         "parameter document");
            ScopedFakeServices<QRXGeneration> fakes;
            PartsLog log;
            bool deleted[2] = {false, false};
            CQRXChannelList& list = CQRXChannelList::Instance();
            std::vector<CQRXChannel*> channels;
            for (int i = 0; i < 2; ++i) {
                void* cell = nullptr;
                CQRXChannel* ch = OpenChannel<CQRXChannel>(list, 100 + i, &log, &deleted[i], &cell);
                CHILD_EXPECT(ch != nullptr, "channel");
                TChannelParts<QRXGeneration> parts;
                parts.listener = std::make_unique<FakeListener<QRXGeneration>>(&log);
                ch->AttachParts(std::move(parts));
                channels.push_back(ch);
            }
            g_netMode = 0;
            CHILD_EXPECT(QRX_InitializeEx(0, nullptr, 0, true) == 0, "initialise");
            auto waitCheck = [] {
                for (int i = 0; i < 3000 && g_chk_upnp.load(); ++i) usleep(10000);
                return !g_chk_upnp.load();
            };
            CHILD_EXPECT(waitCheck(), "the check did not end");
            CHILD_EXPECT(g_pUPnPWrapper.load() != nullptr && g_pUPnPWrapper.load()->IsAvailable(),
                         "no gateway found");
            CHILD_EXPECT(log.Count("listener.stop") == 2 && log.Count("listener.start") == 2,
                         "listeners not restarted");
            for (CQRXChannel* ch : channels)
                CHILD_EXPECT(ch->GetLastSelfNotifyTick() != 0, "a channel did not announce itself");
            const std::string afterInit = fakes.calls.Joined();

            QRX_SetNetworkMode(2);
            QRX_SetNetworkMode(1);
            CHILD_EXPECT(waitCheck(), "the second check did not end");
            CHILD_EXPECT(log.Count("listener.start") == 4, "the mode change ran no check");
            QRX_Finalize();
            CHILD_EXPECT(deleted[0] && deleted[1], "channels left open survived finalise");
            return afterInit + "|" + fakes.calls.Joined();
        },
        &verdict);
    ASSERT_TRUE(ran) << verdict;
    EXPECT_EQ(verdict,
              "tasks:all,overlay:start,tasks:estimate|tasks:all,overlay:start,tasks:estimate,tasks:reset,"
              "tasks:reset,tasks:estimate,overlay:removeall,overlay:stop,tasks:remove")
        << net.DaemonLog();
    EXPECT_TRUE(net.ListWithUpnpc().empty()) << "finalise left mappings behind (QRX_RELEASE_MAPPED_PORT 1)";
}

// The restore and migrate queries against real web servers: the request
// targets by option and operation mode (the test web service answers exact
// targets only), static replies from python3 -m http.server driving a
// restore and a migrate job to their switch, the restore-information export
// as a table of replies, the ZVP XML queries on the live web host, and a slow
// reply that the job thread's stop cuts short.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CQRXServiceInfo.h"
#include "CTestWebService.h"
#include "FakeListChannel.h"
#include "ScopedApiHost.h"
#include "core/channel/CRestoreInfoQuery.h"
#include "core/channel/TRestoreInfoExport.h"
#include "core/services/CEngineSettings.h"
#include "engine/FakeMsgOwner.h"
#include "support/CStaticWebServer.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

// Every id in the test requests hangs on this number: Rig gives its channel the parent 501 and the
// root 502, and kIds spells out all three. Changing one alone makes the request targets miss their
// routes.
constexpr int64_t kChid = 500;
// The tail that the request targets of both generations share. The web service matches targets
// exactly, so the order of the fields and the profile 0 count as much as the ids.
const std::string kIds = "prgmid=500&pprgmid=501&rprgmid=502&profileid=0";
// One station in a list, with each field unlike the others so that a mix-up shows. The prgmid is
// 2^53 + 1, which a double cannot hold: a parser that went through floating point would hand back
// 9007199254740992 and fail the chid check.
const char* kStation =
    R"({"status":200,"data":[{"stationip":"127.0.0.7","stationipv6":"::7","port":4100,"prgmid":9007199254740993,)"
    R"("pprgmid":8,"rprgmid":9,"uniqid":"u-7"}]})";

// A channel list holding one fake channel, whose jobs run the real web queries but only record the
// switch they would make. The log is declared before the list, so it outlives the list and the
// channel that writes to it.
template <class G>
struct Rig {
    using List = FakeChannelList<G>;
    PartsLog log;
    List list;
    FakeListChannel<G>* ch = new FakeListChannel<G>(&log, kChid);
    void* cell = nullptr;
    std::mutex mu;
    // Filled under mu, because the hook may run on the list's job thread. The tests read it
    // without the lock, but only after RunCycle or StopAndWait has returned.
    std::vector<std::pair<int64_t, uint32_t>> switches;  // new id, flags

    Rig()
    {
        // Parent 501 and root 502 are what the queries send as pprgmid and rprgmid, so they have
        // to agree with kIds.
        ch->parent = kChid + 1;
        ch->root = kChid + 2;
        cell = List::NewCell(ch);
        EXPECT_EQ(0u, list.Add(kChid, ch, cell));
        ChannelJobHooks h;  // the real queries; the switch recorded
        // Returning 0 tells the job that its switch worked. The hosts and the port are dropped;
        // the new id and the flags are enough to tell which reply was used and which kind of job
        // ran.
        h.switchChannel = [this](void*, const wchar_t*, const wchar_t*, uint16_t, int64_t id, uint32_t flags) {
            std::lock_guard<std::mutex> g(mu);
            switches.emplace_back(id, flags);
            return MoxResult{0};
        };
        list.SetJobHooks(h);
    }
    ~Rig()
    {
        list.SetTimeout(20);
        // Cleared in the destructor's body, while mu and switches still exist: the hook holds a
        // pointer to this rig and must not run once they are gone.
        list.Clear();
    }
};

// Fits getChannelInfo to the signature the export expects. The query's return code is dropped, so
// a failed query reaches the export only as empty content; that is why HTTP 404, HTTP 500 and an
// empty body share one result in ExportTable.
RestoreInfoExport::Query RealQuery()
{
    return [](RestoreOption opt, int64_t chid, int64_t pchid, int64_t rchid, int32_t profile) {
        CStdStrA content;
        (void)getChannelInfo(opt, chid, pchid, rchid, profile, &content);
        return std::string(content.c_str());
    };
}

// The request targets: option (anything but 2 and 3 is 1) and op-mode bit 2.
TEST(RestoreInfoQuery, TargetsByOptionAndMode)
{
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    ScopedApiHost host(web.HostPort());
    ScopedConfig<QRXGeneration> config;
    struct Case {
        int option;
        uint32_t opMode;
        const char* path;
    };
    const Case cases[] = {
        {1, 0, "/svc/trelvin/api/vandel/program/accessible/v1"},
        {2, 0, "/svc/trelvin/api/vandel/program/accessible/v2"},
        {3, 0, "/svc/trelvin/api/vandel/program/accessible/v3"},
        {0, 0, "/svc/trelvin/api/vandel/program/accessible/v1"},
        {7, 0, "/svc/trelvin/api/vandel/program/accessible/v1"},
        {1, 4, "/program/store/v1/accessible/v1"},
        {2, 4, "/program/store/v1/accessible/v2"},
        {3, 4, "/program/store/v1/accessible/v3"},
    };
    Rig<QRXGeneration> rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        config.SetOpMode(c.opMode);
        // Without this the route of the case before would stay, and a request for the wrong
        // version could still be answered. With one route at a time, a wrong target gets HTTP 404
        // and Get fails.
        web.ClearRoutes();
        web.Route(std::string(c.path) + "?ver=64&" + kIds, 200, kStation, "application/json");
        _MY_CHANNEL_INFO info{};
        // A marker the reply has no field for: Get must fill the struct field by field, not reset
        // it first.
        info.bropt = 0x77;
        EXPECT_EQ(0u, RestoreInfoExport::Get(rig.list, rig.cell, c.option, &info, RealQuery()));
        EXPECT_EQ(std::wstring(L"127.0.0.7"), info.ip);
        EXPECT_EQ(std::wstring(L"::7"), info.ipv6);
        EXPECT_EQ(4100, info.port);
        EXPECT_STREQ("u-7", info.uniqid);
        EXPECT_EQ(9007199254740993LL, info.chid);
        EXPECT_EQ(8, info.pchid);
        EXPECT_EQ(9, info.rchid);
        EXPECT_EQ(0x77u, info.bropt) << "fields the reply does not carry stay";
    }
    // Whatever reference Get takes on the channel during a query has to be given back by the end
    // of the call, or the channel would stay pinned after the eight calls above.
    EXPECT_EQ(0, rig.ch->GetRefCount());

    // The migrate targets: op-mode bit 0 picks v3, bit 2 the store path.
    EXPECT_EQ("/svc/trelvin/api/vandel/program/translating/v1?version=64&" + kIds,
              restore_info::MigrateRequest(0, 500, 501, 502, 0));
    // Mode 5 is bits 0 and 2 together, so it gives both the store path and v3; modes 1 and 4 below
    // show each bit alone. These checks compare built strings and send nothing.
    EXPECT_EQ("/program/store/v1/translating/v3?version=64&" + kIds, restore_info::MigrateRequest(5, 500, 501, 502, 0));
    EXPECT_EQ("/svc/trelvin/api/vandel/program/translating/v3?version=64&" + kIds,
              restore_info::MigrateRequest(1, 500, 501, 502, 0));
    EXPECT_EQ("/program/store/v1/translating/v1?version=64&" + kIds, restore_info::MigrateRequest(4, 500, 501, 502, 0));
}

// The export's answers to what the web side says.
TEST(RestoreInfoQuery, ExportTable)
{
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    ScopedApiHost host(web.HostPort());
    ScopedConfig<QRXGeneration> config;
    const std::string target = "/svc/trelvin/api/vandel/program/accessible/v1?ver=64&" + kIds;
    struct Case {
        const char* name;
        unsigned status;  // 0: no route (HTTP 404)
        std::string body;
        bool nullInfo;
        uint32_t result;
    };
    // The rows go from the transport inward. The HTTP 500 row carries a good station, so the HTTP
    // status must win over the body; the JSON 404 row carries an entry, so the JSON status must
    // win over the data and is returned as it is. An empty list and data of the wrong kind have
    // codes of their own.
    const Case cases[] = {
        {"station", 200, kStation, false, 0},
        {"station, null info", 200, kStation, true, 0},
        {"HTTP 404", 0, "", false, 0xE0000007},
        {"HTTP 500", 500, kStation, false, 0xE0000007},
        {"empty body", 200, "", false, 0xE0000007},
        {"JSON status 404", 200, R"({"status":404,"data":[{"prgmid":1}]})", false, 404},
        {"empty list", 200, R"({"status":200,"data":[]})", false, 0xE0000101},
        {"unusable", 200, R"({"data":"x"})", false, 0xFFFFFFFF},
    };
    Rig<QRXGeneration> rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.ClearRoutes();
        if (c.status != 0) web.Route(target, c.status, c.body, "application/json");
        _MY_CHANNEL_INFO info{};
        EXPECT_EQ(c.result, RestoreInfoExport::Get(rig.list, rig.cell, 1, c.nullInfo ? nullptr : &info, RealQuery()));
        // The condition groups as (result is 0 and info was passed) ? 4100 : 0. As info starts
        // zeroed, port 0 shows that a failed call left the port alone; in the null info row the
        // local struct was never handed over.
        EXPECT_EQ(c.result == 0 && !c.nullInfo ? 4100 : 0, info.port);
        EXPECT_EQ(0, rig.ch->GetRefCount());
    }
    // No channel: an empty cell, a null handle (the real export), no query.
    const size_t before = web.Count();
    ASSERT_TRUE(rig.list.SetCellChannel(rig.cell, nullptr));
    EXPECT_EQ(0xE0000101u, RestoreInfoExport::Get(rig.list, rig.cell, 1, nullptr, RealQuery()));
    // The channel goes back into its cell so that the rig is torn down in the state it was built
    // in.
    ASSERT_TRUE(rig.list.SetCellChannel(rig.cell, rig.ch));
    _MY_CHANNEL_INFO info{};
    EXPECT_EQ(0xE0000101u, QRX_GetRestoreInfo(nullptr, 1, &info));
    EXPECT_EQ(before, web.Count());
}

// Each query reads at most its bound: a reply of exactly the bound is the
// content, a longer one fails the query as a transfer failure (-1) and leaves
// the content empty, for the restore and migrate queries of both generations.
TEST(RestoreInfoQuery, ReplyPastItsBoundFailsTheQuery)
{
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    ScopedApiHost host(web.HostPort());
    ScopedConfig<QRXGeneration> config;
    // The restore target below is the v1 path under /svc, which holds only with op-mode bits 0 and
    // 2 clear.
    config.SetOpMode(0);
    using QueryFn = int (*)(CStdStr<char>*);
    struct Query {
        const char* name;
        std::string target;
        // The two ends of a well-formed reply; the test pads between them with spaces to reach an
        // exact size.
        std::string head, tail;
        QueryFn run;
    };
    const Query queries[] = {
        {"restore", "/svc/trelvin/api/vandel/program/accessible/v1?ver=64&" + kIds, "{\"status\":200", "}",
         [](CStdStr<char>* c) { return getChannelInfo(RESTORE_OPTION_V1, 500, 501, 502, 0, c); }},
        {"migrate", "/svc/trelvin/api/vandel/program/translating/v1?version=64&" + kIds, "{\"status\":200", "}",
         [](CStdStr<char>* c) { return getMigrateInfo(0, 500, 501, 502, 0, c); }},
        {"zvp program list", "/vandel/program/GetProgramList.do?ver=57&opt=1&" + kIds, "<result>", "</result>",
         [](CStdStr<char>* c) { return restore_info::ZvpGetProgramList(1, 500, 501, 502, 0, c); }},
        {"zvp migrate", "/vandel/program/GetMigrateInfo.do?ver=57&opt=1&" + kIds, "<result>", "</result>",
         [](CStdStr<char>* c) { return restore_info::ZvpGetMigrateInfo(0, 500, 501, 502, 0, c); }},
    };
    struct Size {
        size_t bytes;
        int result;
    };
    // The bound itself, one byte more, and 8 MiB. The middle size pins the comparison: an
    // off-by-one in either direction fails the first or the second row.
    const Size sizes[] = {{restore_info::kReplyLimit, 0}, {restore_info::kReplyLimit + 1, -1}, {8u << 20, -1}};
    for (const Query& q : queries) {
        for (const Size& z : sizes) {
            SCOPED_TRACE(std::string(q.name) + " " + std::to_string(z.bytes));
            std::string body = q.head;
            // The padding leaves room for both ends, so the body has exactly z.bytes bytes. For
            // the restore query the head is 13 bytes and the tail 1: a size of 8388608 takes
            // 8388594 spaces.
            body.append(z.bytes - q.head.size() - q.tail.size(), ' ');
            body += q.tail;
            web.ClearRoutes();
            web.Route(q.target, 200, body, "text/plain");
            CStdStr<char> content;
            EXPECT_EQ(z.result, q.run(&content));
            // The full size shows that a reply at the bound is not cut; zero shows that a longer
            // one leaves no truncated beginning behind for a caller to parse.
            EXPECT_EQ(z.result == 0 ? z.bytes : 0u, content.size());
        }
    }
}

// Static replies from python3 -m http.server (it ignores the query text):
// a restore job reads the v1, v2 or v3 path of its op mode and switches with
// flags 4; a migrate job reads the translating path and switches with flags 2.
TEST(RestoreInfoQuery, JobsWithStaticServer)
{
    if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char pattern[] = "/tmp/zqrx-restore-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::filesystem::path dir(pattern);
    struct File {
        const char* path;
        int64_t prgmid;
    };
    // The id tells which file was read: the hundreds stand for the path (1 and 2 accessible, 3 and
    // 4 translating, the even ones under the store), the last digit for the version. A switch to
    // 203 therefore means the store's accessible v3.
    const File files[] = {
        {"svc/trelvin/api/vandel/program/accessible/v1", 101},
        {"svc/trelvin/api/vandel/program/accessible/v2", 102},
        {"svc/trelvin/api/vandel/program/accessible/v3", 103},
        {"program/store/v1/accessible/v1", 201},
        {"program/store/v1/accessible/v2", 202},
        {"program/store/v1/accessible/v3", 203},
        {"svc/trelvin/api/vandel/program/translating/v1", 301},
        {"program/store/v1/translating/v3", 403},
    };
    for (const File& f : files) {
        std::filesystem::create_directories((dir / f.path).parent_path());
        // Here data is a single object, where kStation has a list; the jobs have to take this form
        // too. The temporary stream closes at the end of the statement, so each file is complete
        // before the server starts.
        std::ofstream(dir / f.path) << R"({"status":200,"data":{"stationip":"127.0.0.1","port":4000,"prgmid":)"
                                    << f.prgmid << "}}";
    }
    testsupport::CStaticWebServer www;
    ASSERT_GT(www.Start(dir.string()), 0) << "python3 -m http.server did not start";
    ScopedApiHost host(www.HostPort());
    ScopedConfig<QRXGeneration> config;
    config.SetParam(ESysParam::QRX_MIGRATE_ENABLE, 1);
    struct Case {
        bool migrate;
        uint32_t opMode;
        uint32_t code;
        int64_t switchedTo;
        uint32_t flags;
    };
    // With op-mode bit 0 clear, the code picks the version: 0xE0000101 reads v1 and 0xE0000019
    // reads v2. With bit 0 set it is v3 for either code, and bit 2 moves to the store. So mode 5
    // with 0xE0000019 ends at 203, not 202. The migrate rows do not use the code.
    const Case cases[] = {
        {false, 0, 0xE0000101, 101, 4}, {false, 0, 0xE0000019, 102, 4}, {false, 1, 0xE0000101, 103, 4},
        {false, 4, 0xE0000101, 201, 4}, {false, 4, 0xE0000019, 202, 4}, {false, 5, 0xE0000019, 203, 4},
        {true, 0, 0, 301, 2},           {true, 5, 0, 403, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.switchedTo));
        config.SetOpMode(c.opMode);
        // A new rig for each case, so that switches holds this case's entry alone and the count of
        // 1 means something.
        Rig<QRXGeneration> rig;
        ASSERT_EQ(0u, c.migrate ? rig.list.Migrate(kChid, -1, "", "", 0, -1) : rig.list.Restore(kChid, -1, -1, c.code));
        rig.list.RunCycle();
        ASSERT_EQ(1u, rig.switches.size());
        EXPECT_EQ(c.switchedTo, rig.switches[0].first);
        EXPECT_EQ(c.flags, rig.switches[0].second);
    }
    // The server is stopped before the directory it serves is removed.
    www.Stop();
    std::filesystem::remove_all(dir);
}

// ZVP: the program-list and migrate queries on the live web host, XML replies.
TEST(RestoreInfoQuery, ZvpJobsOnLiveWebHost)
{
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    ScopedApiHost host(web.HostPort());
    ScopedConfig<ZVPGeneration> config;
    config.SetParam(ESysParam::QRX_MIGRATE_ENABLE, 1);
    // The reply lists two channels and the switch is expected to go to the second, 602; a job that
    // simply took the first would show up as a switch to 1.
    web.Route("/vandel/program/GetProgramList.do?ver=57&opt=2&" + kIds, 200,
              "<?xml version=\"1.0\"?><result><code>0</code><channels>"
              "<channel><ip>127.0.0.1</ip><port>1</port><prgmid>1</prgmid></channel>"
              "<channel><ip>127.0.0.2</ip><ipv6>::2</ipv6><port>4002</port><prgmid>602</prgmid></channel>"
              "</channels></result>",
              "text/xml");
    // The empty ipv6 element must not make the entry unusable.
    web.Route("/vandel/program/GetMigrateInfo.do?ver=57&opt=1&" + kIds, 200,
              "<result><infos><info><ip>127.0.0.3</ip><ipv6></ipv6><port>4003</port><prgmid>603</prgmid></info>"
              "</infos></result>",
              "text/xml");
    Rig<ZVPGeneration> rig;
    ASSERT_EQ(0u, rig.list.Restore(kChid, -1, -1, 0xE0000019));
    // Run before the migrate request is made, which fixes the order of the records: the restore
    // first, the migrate second.
    rig.list.RunCycle();
    // The addresses and the two nines do not appear in the routed target, and the switch must go
    // to the station of the reply, 603.
    ASSERT_EQ(0u, rig.list.Migrate(kChid, -1, "255.255.255.255", "::", 9, 9));
    rig.list.RunCycle();
    ASSERT_EQ(2u, rig.switches.size());
    // A ZVP restore switches with flags 0, where the QRX jobs above use 4; a migrate uses 2 in
    // both generations.
    EXPECT_EQ((std::pair<int64_t, uint32_t>{602, 0}), rig.switches[0]);
    EXPECT_EQ((std::pair<int64_t, uint32_t>{603, 2}), rig.switches[1]);
}

// A reply slower than the stop: the job thread ends within about a second,
// its query cut short, and the channel is not alerted.
TEST(RestoreInfoQuery, StopCutsSlowQuery)
{
    testsvc::CTestWebService web;
    ASSERT_EQ(0u, web.Start());
    ScopedApiHost host(web.HostPort());
    ScopedConfig<QRXGeneration> config;
    // The reply is held back for 4000 ms, longer than the 3000 ms the stop may wait and the 1500
    // ms it is allowed, so a stop that merely sat out the query would fail.
    web.Route("/svc/trelvin/api/vandel/program/accessible/v1?ver=64&" + kIds,
              testsvc::WebReply(200, kStation, "application/json", 4000));
    Rig<QRXGeneration> rig;
    // This test needs the real job thread instead of RunCycle, because the stop has to arrive from
    // outside while the query is under way.
    ASSERT_EQ(0u, rig.list.Start());
    ASSERT_EQ(0u, rig.list.Restore(kChid, -1, -1, 0xE0000101));
    // Waits until the request has reached the server. A stop sent earlier could end the thread
    // before its query began, and the test would prove nothing.
    ASSERT_TRUE(web.WaitForRequests(1, 5000));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(rig.list.StopAndWait(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_TRUE(rig.switches.empty());
    // 3758096641 is 0xE0000101 in decimal, the code given to Restore: a query ended by the stop
    // must not be reported to the channel as a failed restore.
    EXPECT_EQ(0u, rig.log.Count("alert:" + std::to_string(kChid) + ":3758096641:1"));
    EXPECT_EQ(0, rig.ch->GetRefCount());
}

}  // namespace

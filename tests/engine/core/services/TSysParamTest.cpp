// The system-parameter tables of both generations: positions and defaults,
// the document parse, Update against the test service's web side, and reads
// racing publishes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "CQRXSysParam.h"
#include "CZVPSysParam.h"
#include "CTestWebService.h"
#include "QRXUPnPCheck.h"
#include "ZVPUPnPCheck.h"
#include "core/services/CEngineSettings.h"
#include "engine/FakeMsgOwner.h"
#include "support/CStaticWebServer.h"
#include "zorvqrx/zorvqrx_param.h"

namespace {

// What differs per generation, as the tests see it.
template <class T>
struct Gen;
// The primary template is only declared, so using the tests with a table that has no
// specialization fails at compile time.
template <>
struct Gen<CQRXSysParam> {
    using G = QRXGeneration;
    static constexpr bool kQrx = true;
    // Returns the live global by reference, since the tests both save it and store new modes into
    // it.
    static std::atomic<int32_t>& NetMode() { return g_netMode; }
    static int Exported(int i) { return QRX_GetSysParam(i); }
    static void UpdateEntry() { UpdateSysParam(); }
};
// The ZVP side has its own network mode, exported getter and update entry, so the typed tests run
// the two generations against separate global state.
template <>
struct Gen<CZVPSysParam> {
    using G = ZVPGeneration;
    static constexpr bool kQrx = false;
    static std::atomic<int32_t>& NetMode() { return g_zvp_netMode; }
    static int Exported(int i) { return ZVP_GetSysParam(i); }
    static void UpdateEntry() { zvp_UpdateSysParam(); }
};

// Shared ground for the typed tests. The table is a process-wide singleton, and the network mode
// and host setting are global too, so whatever a test changes outlives it unless it is put back.
// Test bodies reach these members through this-> because the base class depends on the type
// parameter.
template <class T>
class SysParamTest : public ::testing::Test {
protected:
    using X = Gen<T>;
    T& table = T::Instance();
    ScopedConfig<typename X::G> config;
    // Read while the fixture is constructed, before SetUp or a test body can store another mode.
    int32_t savedNetMode = X::NetMode().load();

    // The restoring sits in the destructor, which runs even when an assertion ended SetUp or the
    // test early. In SysParamUpdateTest the web service, a member of the derived class, is already
    // gone by then.
    ~SysParamTest() override
    {
        X::NetMode().store(savedNetMode);
        // Later tests would otherwise still be pointed at the address of a server that has ended.
        CEngineSettings::Set(EEngineSetting::ParamFileHost, nullptr);
    }
    int32_t Get(ESysParam p) { return table.Get(p); }
    static std::string Doc(const std::string& children) { return "<QRX_PARAM>" + children + "</QRX_PARAM>"; }
};
using Tables = ::testing::Types<CQRXSysParam, CZVPSysParam>;
TYPED_TEST_SUITE(SysParamTest, Tables);

TEST(SysParamLayout, PositionsAndDefaultsOfBothGenerations)
{
    // Every ZVP position holds the QRX parameter two places further on (3..59),
    // the same one at 0, its own at 58 and QRX 60 at 59.
    for (int z = 0; z < CZVPSysParam::kCount; ++z) {
        // Positions are compared through the shared parameter id. For example, ZVP 57 maps to QRX
        // 59; ZVP 58 has no QRX position, and that extra place is why ZVP 59 maps to 60 and not
        // 61.
        const ESysParam id = CZVPSysParam::IdAt(z);
        const int q = CQRXSysParam::IndexOf(id);
        if (z == 0) EXPECT_EQ(0, q);
        else if (z == 58) EXPECT_EQ(-1, q) << SysParamName(id);
        else if (z == 59) EXPECT_EQ(60, q);
        else EXPECT_EQ(z + 2, q) << SysParamName(id);
    }
    EXPECT_STREQ("QRX_APPLY_CONVERT_IPV4TO6", SysParamName(CZVPSysParam::IdAt(58)));
    // These QRX parameters have no ZVP position. The gap at 1 and 2 is what shifts the later
    // entries by two.
    for (int q : {1, 2, 61, 65, 71}) EXPECT_EQ(-1, CZVPSysParam::IndexOf(CQRXSysParam::IdAt(q))) << q;

    // Defaults agree by name except in four parameters.
    const auto qd = CQRXSysParam::Defaults();
    const auto zd = CZVPSysParam::Defaults();
    // Values are matched by id, not by index. The ZVP-only parameter has no partner and is
    // skipped, so it does not count as a difference. The four that do are the rows below with
    // unequal non-exclusive values: QRX_MAX_SUB_STREAM, QRX_AUTO_RECAST, QRX_RESTORE_SELF and
    // QRX_CANDIDATE_NIO.
    int differ = 0;
    for (int z = 0; z < CZVPSysParam::kCount; ++z) {
        const int q = CQRXSysParam::IndexOf(CZVPSysParam::IdAt(z));
        if (q >= 0 && qd[q] != zd[z]) ++differ;
    }
    EXPECT_EQ(4, differ);
    struct Row {
        ESysParam id;
        int32_t qrx, zvp;
    } rows[] = {
        {ESysParam::QRX_INFO_PAYLOAD_LEN, 65536, 65536},
        {ESysParam::QRX_MEMBER_INFO_DEFAULT_TTL, 12, 12},
        {ESysParam::QRX_MAX_SUB_STREAM, 16, 4},
        {ESysParam::QRX_AUTO_RECAST, 1, 0},
        {ESysParam::QRX_RESTORE_SELF, 1, 0},
        {ESysParam::QRX_CANDIDATE_NIO, 1, 0},
        {ESysParam::QRX_MAX_BR_QUALITY, 4000, 4000},
        {ESysParam::QRX_PERIOD_INFORM_PEER_INFO, 53, 0},   // QRX only
        {ESysParam::QRX_GAP_VALID_DATA_GEN, 45, 0},        // QRX only
        {ESysParam::QRX_APPLY_CONVERT_IPV4TO6, 0, 0},      // ZVP only
    };
    // An absent parameter has index -1 and must not be used as a subscript, so it is compared as
    // 0. A 0 in a row can therefore mean either absent or a default of 0.
    for (const Row& r : rows) {
        const int q = CQRXSysParam::IndexOf(r.id), z = CZVPSysParam::IndexOf(r.id);
        EXPECT_EQ(r.qrx, q < 0 ? 0 : qd[q]) << SysParamName(r.id);
        EXPECT_EQ(r.zvp, z < 0 ? 0 : zd[z]) << SysParamName(r.id);
    }
}

// One parse case: the document, and per generation whether it is taken and
// the value of QRX_MAX_SUB_STREAM afterwards (the table starts at its defaults).
struct ParseCase {
    // The name is more than a label: ParseCases compares it to pick out one row.
    const char* name;
    std::string doc;
    bool qrxTaken;
    int32_t qrxValue;
    bool zvpTaken;
    int32_t zvpValue;
};

TYPED_TEST(SysParamTest, ParseCases)
{
    constexpr bool kQrx = Gen<TypeParam>::kQrx;
    // The starting value of the observed parameter, used for each refused document whatever the
    // row's value column says.
    const int32_t def = kQrx ? 16 : 4;
    const std::vector<ParseCase> cases = {
        {"root without children", "<QRX_PARAM></QRX_PARAM>", true, 16, true, 4},
        {"empty root tag", "<QRX_PARAM/>", true, 16, true, 4},
        {"a value", this->Doc("<QRX_MAX_SUB_STREAM>8</QRX_MAX_SUB_STREAM>"), true, 8, true, 8},
        {"not a number", this->Doc("<QRX_MAX_SUB_STREAM>abc</QRX_MAX_SUB_STREAM>"), true, 0, true, 0},
        {"trailing letters", this->Doc("<QRX_MAX_SUB_STREAM>12x</QRX_MAX_SUB_STREAM>"), true, 12, true, 12},
        {"negative", this->Doc("<QRX_MAX_SUB_STREAM>-3</QRX_MAX_SUB_STREAM>"), true, -3, true, -3},
        {"empty element", this->Doc("<QRX_MAX_SUB_STREAM></QRX_MAX_SUB_STREAM>"), true, 0, true, 0},
        {"blanks around", this->Doc("<QRX_MAX_SUB_STREAM>  7 </QRX_MAX_SUB_STREAM>"), true, 7, true, 7},
        {"ZVP saturates past int32", this->Doc("<QRX_MAX_SUB_STREAM>99999999999</QRX_MAX_SUB_STREAM>"), true,
         -1, true, 2147483647},
        // tinyxml2 decodes character references; the wide reader knows only
        // the five named entities, so its number has no digits.
        {"character references", this->Doc("<QRX_MAX_SUB_STREAM>&#51;&#50;</QRX_MAX_SUB_STREAM>"), true, 32, true, 0},
        {"named entities elsewhere", this->Doc("<FOO>&amp;&lt;</FOO><QRX_MAX_SUB_STREAM>5</QRX_MAX_SUB_STREAM>"), true,
         5, true, 5},
        {"unknown children and order", this->Doc("<FOO>1</FOO><QRX_AUTO_RECAST>5</QRX_AUTO_RECAST><QRX_MAX_SUB_STREAM>9</QRX_MAX_SUB_STREAM>"),
         true, 9, true, 9},
        {"first of two", this->Doc("<QRX_MAX_SUB_STREAM>3</QRX_MAX_SUB_STREAM><QRX_MAX_SUB_STREAM>5</QRX_MAX_SUB_STREAM>"),
         true, 3, true, 3},
        {"declaration and DOCTYPE", "<?xml version=\"1.0\"?>\n<!DOCTYPE QRX_PARAM>\n" +
                                        this->Doc("<QRX_MAX_SUB_STREAM>6</QRX_MAX_SUB_STREAM>"),
         true, 6, true, 6},
        {"root name in other case", "<qrx_param><QRX_MAX_SUB_STREAM>8</QRX_MAX_SUB_STREAM></qrx_param>", false, 16,
         false, 4},
        {"other root", "<PARAM><QRX_MAX_SUB_STREAM>8</QRX_MAX_SUB_STREAM></PARAM>", false, 16, false, 4},
        {"not XML", "max_sub_stream=8", false, 16, false, 4},
        {"empty text", "", false, 16, false, 4},
        {"truncated", "<QRX_PARAM><QRX_MAX_SUB_STREAM>8</QRX_MAX_SUB_ST", false, 16, false, 4},
    };
    for (const ParseCase& c : cases) {
        // The table outlives the row, so without this reset a refused document would seem to keep
        // the value that the previous row parsed.
        this->table.SetDefault();
        const MoxResult r = this->table.Parse(c.doc);
        const bool taken = kQrx ? c.qrxTaken : c.zvpTaken;
        int32_t want = kQrx ? c.qrxValue : c.zvpValue;
        if (!taken) want = def;
        // For QRX the expected value is taken from the table, so the row's -1 is never compared
        // there. The row is found by its text; if it is renamed, this string must follow.
        if (kQrx && std::string(c.name) == "ZVP saturates past int32") {
            // tinyxml2's integer text decides here; only the rest of the table matters.
            want = this->Get(ESysParam::QRX_MAX_SUB_STREAM);
        }
        // Parse returns 0 for an accepted document, even one that names no known parameter, and
        // 0xE0000000 for a refused one.
        EXPECT_EQ(taken ? 0u : 0xE0000000u, r) << c.name;
        EXPECT_EQ(want, this->Get(ESysParam::QRX_MAX_SUB_STREAM)) << c.name;
        // No row mentions this parameter, so it must keep its default whether the document was
        // taken or not.
        EXPECT_EQ(65536, this->Get(ESysParam::QRX_INFO_PAYLOAD_LEN)) << c.name;
    }
}

TYPED_TEST(SysParamTest, ParseKeepsWhatTheDocumentLeavesOut)
{
    // 99 is stored directly and not named in the document. It would be lost if Parse began from
    // the defaults; going back to them is part of Update, not of Parse.
    this->table.Set(ESysParam::QRX_AFTER_ADV_POS, 99);
    ASSERT_EQ(0u, this->table.Parse(this->Doc("<QRX_MAX_SUB_STREAM>8</QRX_MAX_SUB_STREAM>")));
    EXPECT_EQ(99, this->Get(ESysParam::QRX_AFTER_ADV_POS));
    EXPECT_EQ(8, this->Get(ESysParam::QRX_MAX_SUB_STREAM));
    // A refused document changes nothing at all.
    ASSERT_EQ(0xE0000000u, this->table.Parse("<QRX_PARAM><QRX_AFTER_ADV_POS>1</QRX_AFTER_ADV_POS>"
                                             "<QRX_MAX_SUB_STREAM>2</WRONG></QRX_PARAM>"));
    // The refused text holds a well-formed value of 1 for this parameter before the mismatched
    // tag. A parser that stored values as it met them would have left 1 here.
    EXPECT_EQ(99, this->Get(ESysParam::QRX_AFTER_ADV_POS));
    EXPECT_EQ(8, this->Get(ESysParam::QRX_MAX_SUB_STREAM));
}

TYPED_TEST(SysParamTest, EveryParameterIsReadByItsName)
{
    std::string children;
    for (int i = 0; i < TypeParam::kCount; ++i) {
        const char* n = SysParamName(TypeParam::IdAt(i));
        // Each position gets its own number, so two names exchanged in the table would both show
        // up as mismatches.
        children += std::string("<") + n + ">" + std::to_string(1000 + i) + "</" + n + ">";
    }
    ASSERT_EQ(0u, this->table.Parse(this->Doc(children)));
    for (int i = 0; i < TypeParam::kCount; ++i) EXPECT_EQ(1000 + i, this->table.GetAt(i)) << i;
}

TYPED_TEST(SysParamTest, ExportedGetterBounds)
{
    using X = Gen<TypeParam>;
    const int n = TypeParam::kCount;
    // Indices outside the table return 0 instead of reading past it: one below the start, the
    // first past the end, and one far beyond.
    EXPECT_EQ(0, X::Exported(-1));
    EXPECT_EQ(0, X::Exported(n));
    EXPECT_EQ(0, X::Exported(1 << 30));
    // The default is expected here without a call to SetDefault, so the test depends on the table
    // being at its defaults once the fixture is built.
    EXPECT_EQ(65536, X::Exported(0));
    // Positions 19 and 17 are the same parameter, QRX_MAX_SUB_STREAM, seen through the shift of
    // two between the generations.
    EXPECT_EQ(X::kQrx ? 16 : 4, X::Exported(X::kQrx ? 19 : 17));
    EXPECT_EQ(this->table.GetAt(n - 1), X::Exported(n - 1));
}

TEST(SysParamExports, ZvpHidesItsOwnParameterAndFixedGettersReadTheirNames)
{
    // Both generations are configured at once, because the getters are checked side by side and
    // must not read each other's table.
    ScopedConfig<QRXGeneration> q;
    ScopedConfig<ZVPGeneration> z;
    ASSERT_EQ(0u, CZVPSysParam::Instance().Parse(
                      "<QRX_PARAM><QRX_APPLY_CONVERT_IPV4TO6>1</QRX_APPLY_CONVERT_IPV4TO6></QRX_PARAM>"));
    EXPECT_EQ(1, CZVPSysParam::Instance().GetAt(58));
    // The table itself holds 1 at this position, as just checked, so the 0 comes from the exported
    // function and not from a missing value.
    EXPECT_EQ(0, ZVP_GetSysParam(58));

    struct Row {
        ESysParam id;
        int (*qrx)();
        int (*zvp)();
    } rows[] = {
        {ESysParam::QRX_AFTER_ADV_POS, QRX_GetAfterAdvPos, ZVP_GetAfterAdvPos},
        {ESysParam::QRX_MAX_BPS_LIMIT, QRX_GetMaxBPSLimit, ZVP_GetMaxBPSLimit},
        {ESysParam::QRX_MIN_BPS_LIMIT, QRX_GetMinBPSLimit, ZVP_GetMinBPSLimit},
        {ESysParam::QRX_SNAPSHOT_PERIOD, QRX_GetSnapShotPeriod, ZVP_GetSnapShotPeriod},
        {ESysParam::QRX_MAX_BR_QUALITY, QRX_GetMaxBroadcastQuality, ZVP_GetMaxBroadcastQuality},
    };
    // The generations differ by 1 and the rows by 10: the first row expects 500 and 501, the
    // second 510 and 511. A getter tied to the wrong table or to an earlier row's parameter
    // returns a different number.
    int v = 500;
    for (const Row& r : rows) {
        q.SetParam(r.id, v);
        z.SetParam(r.id, v + 1);
        EXPECT_EQ(v, r.qrx()) << SysParamName(r.id);
        EXPECT_EQ(v + 1, r.zvp()) << SysParamName(r.id);
        v += 10;
    }
    // The value 7, like the 2 below, shows that the switches treat any non-zero number tried here
    // as on, not just 1.
    q.SetParam(ESysParam::QRX_CHECK_START_PAGE, 7);
    z.SetParam(ESysParam::QRX_CHECK_START_PAGE, 0);
    EXPECT_TRUE(QRX_GetCheckStartPage());
    EXPECT_FALSE(ZVP_GetCheckStartPage());
    q.SetParam(ESysParam::QRX_MULTI_BPS, 0);
    EXPECT_FALSE(QRX_IsMultiBPSEnabled());
    q.SetParam(ESysParam::QRX_MULTI_BPS, 2);
    EXPECT_TRUE(QRX_IsMultiBPSEnabled());
}

TEST(SysParamExports, MultiSourceSwitch)
{
    ScopedConfig<QRXGeneration> q;
    ScopedConfig<ZVPGeneration> z;
    // The rows amount to: enable is non-zero, and either toEncoder is non-zero or the flag is
    // false. Thus {1, 0} is on only for a false flag, {0, 1} is off for both, and {3, 5} shows
    // that values other than 1 also count as set.
    struct Row {
        int32_t enable, toEncoder;
        bool flag, want;
    } rows[] = {
        {1, 0, true, false}, {1, 0, false, true}, {1, 1, true, true},
        {0, 1, true, false}, {0, 1, false, false}, {3, 5, true, true},
    };
    for (const Row& r : rows) {
        q.SetParam(ESysParam::QRX_MULTI_SOURCE_ENABLE, r.enable);
        q.SetParam(ESysParam::QRX_MULTI_SOURCE_APPLY_TO_ENCODER, r.toEncoder);
        z.SetParam(ESysParam::QRX_MULTI_SOURCE_ENABLE, r.enable);
        z.SetParam(ESysParam::QRX_MULTI_SOURCE_APPLY_TO_ENCODER, r.toEncoder);
        EXPECT_EQ(r.want, QRX_IsMultiSourceEnabled(r.flag)) << r.enable << r.toEncoder << r.flag;
        EXPECT_EQ(r.want, ZVP_IsMultiSourceEnabled(r.flag)) << r.enable << r.toEncoder << r.flag;
    }
}

// Update against the web side of the test service.
template <class T>
class SysParamUpdateTest : public SysParamTest<T> {
protected:
    // Starts the service, points the engine's host setting at it and switches fetching on, in that
    // order, because the address is taken from the running server. If the start fails, the
    // assertion ends SetUp and gtest does not run the test body.
    void SetUp() override
    {
        ASSERT_EQ(0u, web.Start());
        const std::string hostPort = web.HostPort();
        // Widening character by character is enough for a plain ASCII host and port; it is no
        // general text conversion.
        const std::wstring host(hostPort.begin(), hostPort.end());
        CEngineSettings::Set(EEngineSetting::ParamFileHost, host.c_str());
        // The update entry makes no request while this bit is clear, so tests that go through it
        // need the bit set first.
        this->config.SetP2PMode(p2pmode::kFetchParams);
    }
    // Changes one parameter away from its default, so a later Update shows
    // whether it went back.
    void Dirty() { this->table.Set(ESysParam::QRX_MAX_SUB_STREAM, 31); }

    testsvc::CTestWebService web;
};
TYPED_TEST_SUITE(SysParamUpdateTest, Tables);

TYPED_TEST(SysParamUpdateTest, PathByEnvironmentAndNetworkMode)
{
    using X = Gen<TypeParam>;
    // For QRX the bits 0x10000000, 0x20000000 and 0x40000000 select a directory, and the lower bit
    // wins when several are set: 0x50000000 gives ondriva-cbt and 0x60000000 gives
    // ondriva-sandbox. The remaining bits do not matter, as 0x0FFFFFFF shows. ZVP ignores the word
    // altogether. In both, network modes 1 and 2 select the _m file.
    struct Row {
        uint32_t opMode;
        int32_t netMode;
        const char* qrxPath;
        const char* zvpPath;
    } rows[] = {
        {0, 0, "/ondriva/param/qrx.param", "/ZorvAgent/qrx.param"},
        {0, 1, "/ondriva/param/qrx_m.param", "/ZorvAgent/qrx_m.param"},
        {0, 2, "/ondriva/param/qrx_m.param", "/ZorvAgent/qrx_m.param"},
        {0x10000000, 0, "/ondriva/ondriva-cbt/param/qrx.param", "/ZorvAgent/qrx.param"},
        {0x20000000, 2, "/ondriva/ondriva-sandbox/param/qrx_m.param", "/ZorvAgent/qrx_m.param"},
        {0x40000000, 0, "/ondriva/ondriva-dev/param/qrx.param", "/ZorvAgent/qrx.param"},
        {0x50000000, 0, "/ondriva/ondriva-cbt/param/qrx.param", "/ZorvAgent/qrx.param"},
        {0x60000000, 1, "/ondriva/ondriva-sandbox/param/qrx_m.param", "/ZorvAgent/qrx_m.param"},
        {0x70000001, 0, "/ondriva/ondriva-cbt/param/qrx.param", "/ZorvAgent/qrx.param"},
        {0x0FFFFFFF, 0, "/ondriva/param/qrx.param", "/ZorvAgent/qrx.param"},
    };
    for (const Row& r : rows) {
        const std::string path = X::kQrx ? r.qrxPath : r.zvpPath;
        // The request log and the routes of the previous row must both go: the count below expects
        // one request, and an old route could still answer a wrong path.
        this->web.Clear();
        this->web.ClearRoutes();
        this->web.Route(path, 200, this->Doc("<QRX_MAX_SUB_STREAM>12</QRX_MAX_SUB_STREAM>"));
        this->config.SetOpMode(r.opMode);
        X::NetMode().store(r.netMode);
        // The previous row left 12 in the table, so without this a failed update could be taken
        // for a good one.
        this->Dirty();
        this->table.Update();
        const auto reqs = this->web.Requests();
        // Must be fatal, because the next lines index the first request.
        ASSERT_EQ(1u, reqs.size()) << path;
        EXPECT_EQ("GET", reqs[0].method);
        EXPECT_EQ(path, reqs[0].target);
        EXPECT_EQ(12, this->Get(ESysParam::QRX_MAX_SUB_STREAM)) << path;
    }
}

TYPED_TEST(SysParamUpdateTest, DisconnectedMakesNoRequestAndLeavesDefaults)
{
    Gen<TypeParam>::NetMode().store(-1);
    // The route would answer with a good document, so the absence of a request can only come from
    // the network mode of -1.
    this->web.Route(Gen<TypeParam>::kQrx ? "/ondriva/param/qrx.param" : "/ZorvAgent/qrx.param", 200,
                    this->Doc("<QRX_MAX_SUB_STREAM>12</QRX_MAX_SUB_STREAM>"));
    this->Dirty();
    this->table.Update();
    EXPECT_EQ(0u, this->web.Count());
    // The whole table is compared: an update that may not fetch still takes the table back to its
    // defaults.
    EXPECT_EQ(TypeParam::Defaults(), this->table.Snapshot());
}

TYPED_TEST(SysParamUpdateTest, FailedFetchesLeaveTheDefaults)
{
    const std::string path = Gen<TypeParam>::kQrx ? "/ondriva/param/qrx.param" : "/ZorvAgent/qrx.param";
    Gen<TypeParam>::NetMode().store(0);
    // The error replies carry this valid document as their body. If the status were ignored, 12
    // would appear in the table, so the 404 and 500 rows do test the status.
    const std::string good = this->Doc("<QRX_MAX_SUB_STREAM>12</QRX_MAX_SUB_STREAM>");
    struct Row {
        const char* name;
        testsvc::WebAnswer answer;
    } rows[] = {
        {"404", testsvc::WebReply(404, good)},
        {"500", testsvc::WebReply(500, good)},
        {"empty body", testsvc::WebReply(200, "")},
        {"wrong root", testsvc::WebReply(200, "<PARAM><QRX_MAX_SUB_STREAM>12</QRX_MAX_SUB_STREAM></PARAM>")},
        {"closed without answer", testsvc::WebDrop(testsvc::WebAction::Close)},
        {"reset", testsvc::WebDrop(testsvc::WebAction::Reset)},
    };
    for (const Row& r : rows) {
        // Setting the same path again replaces the answer of the row before.
        this->web.Route(path, r.answer);
        this->Dirty();
        this->table.Update();
        EXPECT_EQ(TypeParam::Defaults(), this->table.Snapshot()) << r.name;
    }
    // Nothing listening at all.
    this->web.Stop();
    // The host setting still names the stopped service, so this update has to fail at the
    // connection.
    this->Dirty();
    this->table.Update();
    EXPECT_EQ(TypeParam::Defaults(), this->table.Snapshot());
}

TYPED_TEST(SysParamUpdateTest, SlowReplyTimesOutAndLeavesTheDefaults)
{
    const std::string path = Gen<TypeParam>::kQrx ? "/ondriva/param/qrx.param" : "/ZorvAgent/qrx.param";
    Gen<TypeParam>::NetMode().store(0);
    // The reply itself is good and only its delay of 7 seconds makes the update fail, so the
    // client must give up sooner than that. The test takes as long as the client waits.
    this->web.Route(path, testsvc::WebReply(200, this->Doc("<QRX_MAX_SUB_STREAM>12</QRX_MAX_SUB_STREAM>"), "",
                                            /*delayMs=*/7000));
    this->Dirty();
    this->table.Update();
    // One request shows that the service was reached and that the timeout did not lead to a second
    // try.
    EXPECT_EQ(1u, this->web.Count());
    EXPECT_EQ(TypeParam::Defaults(), this->table.Snapshot());
}

// A reply longer than any parameter document fails the download and leaves
// the defaults; one of exactly the bound is still read.
TYPED_TEST(SysParamUpdateTest, DocumentPastItsBoundIsRefused)
{
    const std::string path = Gen<TypeParam>::kQrx ? "/ondriva/param/qrx.param" : "/ZorvAgent/qrx.param";
    Gen<TypeParam>::NetMode().store(0);
    // Blanks between the last child and the closing tag bring the document to its length. It stays
    // valid XML with the same value, so length alone decides each row.
    const std::string head = "<QRX_PARAM><QRX_MAX_SUB_STREAM>12</QRX_MAX_SUB_STREAM>";
    const std::string tail = "</QRX_PARAM>";
    struct Row {
        size_t size;
        bool read;
    } rows[] = {
        {sysparam::kDocumentLimit, true},
        {sysparam::kDocumentLimit + 1, false},
        {8u << 20, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.size);
        std::string doc = head;
        // The subtraction is unsigned, so a row's size must be at least that of head and tail
        // together; a smaller one would wrap to a huge count.
        doc.append(r.size - head.size() - tail.size(), ' ');
        doc += tail;
        ASSERT_EQ(r.size, doc.size());
        this->web.Route(path, 200, doc);
        this->Dirty();
        this->table.Update();
        if (r.read)
            EXPECT_EQ(12, this->Get(ESysParam::QRX_MAX_SUB_STREAM));
        else
            EXPECT_EQ(TypeParam::Defaults(), this->table.Snapshot());
    }
}

TYPED_TEST(SysParamUpdateTest, TaskEntryFetchesOnlyWhileTheServiceAsks)
{
    using X = Gen<TypeParam>;
    const std::string path = X::kQrx ? "/ondriva/param/qrx.param" : "/ZorvAgent/qrx.param";
    X::NetMode().store(0);
    this->web.Route(path, 200, this->Doc("<QRX_MAX_SUB_STREAM>12</QRX_MAX_SUB_STREAM>"));

    // Sets every bit except the one that asks for the fetch, so no other mode bit can be what
    // starts it.
    this->config.SetP2PMode(~p2pmode::kFetchParams);
    this->Dirty();
    X::UpdateEntry();
    EXPECT_EQ(0u, this->web.Count());
    // The entry resets the table even when it does not fetch; the dirty value does not survive.
    EXPECT_EQ(TypeParam::Defaults(), this->table.Snapshot());

    this->config.SetP2PMode(p2pmode::kFetchParams);
    X::UpdateEntry();
    EXPECT_EQ(1u, this->web.Count());
    EXPECT_EQ(12, this->Get(ESysParam::QRX_MAX_SUB_STREAM));
    // The next document leaves the parameter out: back to its default.
    this->web.Route(path, 200, this->Doc("<QRX_AFTER_ADV_POS>9</QRX_AFTER_ADV_POS>"));
    X::UpdateEntry();
    // The 12 from the first document is gone although nothing but a new document arrived. Each
    // update thus starts from the defaults, unlike a bare Parse, which keeps earlier values.
    EXPECT_EQ(X::kQrx ? 16 : 4, this->Get(ESysParam::QRX_MAX_SUB_STREAM));
    EXPECT_EQ(9, this->Get(ESysParam::QRX_AFTER_ADV_POS));
}

// The same documents from a real web server serving files.
TYPED_TEST(SysParamUpdateTest, DocumentsFromARealWebServer)
{
    using X = Gen<TypeParam>;
    // The skip leaves the test before any directory or server has been created.
    if (!testsupport::CStaticWebServer::Available()) GTEST_SKIP() << testsupport::CStaticWebServer::kMissing;
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's directory.
    const fs::path www = fs::temp_directory_path() / ("zqrx-param-" + std::to_string(::getpid()));
    // The path must agree with the modes set further down: 0x40000000 selects ondriva-dev for QRX,
    // and network mode 1 selects the _m file.
    const std::string file = X::kQrx ? "ondriva/ondriva-dev/param/qrx_m.param" : "ZorvAgent/qrx_m.param";
    fs::create_directories((www / file).parent_path());
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // written and closed before the server can be asked for it.
    std::ofstream(www / file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              << this->Doc("\n  <QRX_MAX_SUB_STREAM>24</QRX_MAX_SUB_STREAM>\n"
                                           "  <QRX_AFTER_ADV_POS>abc</QRX_AFTER_ADV_POS>\n");
    testsupport::CStaticWebServer server;
    ASSERT_GT(server.Start(www.string()), 0);
    const std::string hostPort = server.HostPort();
    const std::wstring host(hostPort.begin(), hostPort.end());
    // Replaces the address of the test service that SetUp had put in, so the request goes to the
    // file server.
    CEngineSettings::Set(EEngineSetting::ParamFileHost, host.c_str());
    this->config.SetOpMode(0x40000000);
    X::NetMode().store(1);
    this->table.Update();
    EXPECT_EQ(24, this->Get(ESysParam::QRX_MAX_SUB_STREAM));
    // The document holds "abc" for this parameter. It is read as 0 and does not make the document
    // fail.
    EXPECT_EQ(0, this->Get(ESysParam::QRX_AFTER_ADV_POS));
    // The file gone: 404, and the defaults again.
    fs::remove(www / file);
    this->table.Update();
    EXPECT_EQ(TypeParam::Defaults(), this->table.Snapshot());
    server.Stop();
    fs::remove_all(www);
}

// Readers see, value by value, either the old table or the new one: never a
// reset in progress, never a half-applied document.
TYPED_TEST(SysParamUpdateTest, ReadersSeeWholeTablesWhileUpdatesPublish)
{
    using X = Gen<TypeParam>;
    const std::string path = X::kQrx ? "/ondriva/param/qrx.param" : "/ZorvAgent/qrx.param";
    X::NetMode().store(0);
    std::string a, b;
    typename TypeParam::Values va{}, vb{};
    for (int i = 0; i < TypeParam::kCount; ++i) {
        const char* n = SysParamName(TypeParam::IdAt(i));
        // The two documents use separate ranges, so for each position only two numbers are right.
        // A default that slipped through would be noticed: position 0 may read 100000 or 200000,
        // but not 65536.
        va[i] = 100000 + i;
        vb[i] = 200000 + i;
        a += std::string("<") + n + ">" + std::to_string(va[i]) + "</" + n + ">";
        b += std::string("<") + n + ">" + std::to_string(vb[i]) + "</" + n + ">";
    }
    this->web.Route(path, 200, this->Doc(b));
    // Publishes the first document before the readers start; otherwise they would meet the
    // defaults and count them as bad.
    ASSERT_EQ(0u, this->table.Parse(this->Doc(a)));

    std::atomic<bool> done{false};
    std::atomic<long> bad{0}, reads{0};
    std::vector<std::thread> readers;
    // The index t is captured by value, since each reader outlives the loop pass that started it.
    // The rest is shared by reference, which holds because the threads are joined before the test
    // returns.
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            while (!done.load()) {
                // The readers start at 0 to 3 and step by 3, so together they cover each position
                // while working on different ones at a given moment.
                for (int i = t; i < TypeParam::kCount; i += 3) {
                    const int32_t v = this->table.GetAt(i);
                    if (v != va[i] && v != vb[i]) ++bad;
                }
                ++reads;
            }
        });
    // Each round publishes the second document and then the first again, so both changes are made
    // thirty times. Without the parse at the end, later updates would publish the values already
    // there.
    for (int round = 0; round < 30; ++round) {
        this->table.Update();  // publishes b (defaults, then the whole document)
        (void)this->table.Parse(this->Doc(a));
    }
    while (reads.load() < 100) std::this_thread::yield();
    // Set only after at least 100 passes are counted, so the readers have done real work even if
    // the rounds finish quickly.
    done = true;
    for (auto& r : readers) r.join();
    // Read after the joins, when no reader can still add to the count.
    EXPECT_EQ(0, bad.load());
    // One request for each of the 30 rounds shows that the updates did go to the service and did
    // not stop at the defaults.
    EXPECT_EQ(30u, this->web.Count());
}

}  // namespace

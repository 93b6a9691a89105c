// The readers of the service-parameter and sub-profile replies, without the
// network: the QRX JSON applied to the QRX service record and the ZVP
// key=value text to the ZVP one (as tables of replies with the values and
// log lines they leave), the sub-profile JSON and text into caller arrays,
// and the fractional member reader that the factor uses.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "CQRXServiceInfo.h"
#include "CZVPServiceInfo.h"
#include "core/services/CJsonMembers.h"
#include "core/services/CProfileInfoReply.h"
#include "core/services/CServiceParamJson.h"
#include "core/services/CServiceParamText.h"
#include "engine/core/services/SettingsTestUtil.h"
#include "support/LogCapture.h"

namespace {

using S = EEngineSetting;

// What a reply leaves in a service record; the initial values unless a case
// says otherwise.
struct Values {
    // 5 and 1.5 are also what an abnormal relay count or factor is replaced with, so in those rows
    // the expected log line shows that the value was seen and rejected.
    int32_t relays = 5;
    float factor = 1.5f;
    // The marker is needed because the two generations start with different words; a row therefore
    // cannot expect a peer-to-peer word of 0.
    uint32_t p2p = 0;  // 0: the generation's initial word
    uint16_t redirPort = 3300;
    uint16_t mediaPort = 3300;
    // The host texts match what the fixture supplies as defaults, so a row that leaves them alone
    // expects the reply to have changed no host.
    std::wstring redir = L"redir.test";
    std::wstring snapshot = L"snapshot.test";
    std::wstring log = L"log.test";
    int32_t sendLog = 0;
    int32_t uploadSize = 0x80000;
};

struct ReplyCase {
    const char* name;
    const char* reply;
    Values want;
    // Searched for as a substring of everything logged while the reply is applied, so a part of a
    // line is enough.
    const char* logLine;  // expected in the log, or null
};

// A template lets one set of checks serve both records, which offer getters of the same names. The
// initial peer-to-peer word is passed in because it is the one starting value that differs between
// them here.
template <class Info>
void ExpectValues(Info& info, const Values& want, uint32_t initialP2P)
{
    EXPECT_EQ(want.relays, info.GetMaxRelays());
    EXPECT_FLOAT_EQ(want.factor, info.GetBandwidthWeightingFactor());
    EXPECT_EQ(want.p2p != 0 ? want.p2p : initialP2P, info.GetP2PMode());
    EXPECT_EQ(want.redirPort, info.GetRedirServerDefaultPort());
    EXPECT_EQ(want.mediaPort, info.GetMediaServerDefaultPort());
    EXPECT_EQ(want.redir, std::wstring(info.GetRedirServerName().c_str()));
    EXPECT_EQ(want.snapshot, std::wstring(info.GetSnapShotServerName().c_str()));
    EXPECT_EQ(want.log, std::wstring(info.GetLogServerName().c_str()));
    EXPECT_EQ(want.sendLog, info.GetSendLog());
    EXPECT_EQ(want.uploadSize, info.GetPayloadSizeForUpload());
}

// Starts from the defaults and lets the caller change a few fields, so a table row names just what
// its reply alters. The parameter is a plain function pointer, so the lambdas passed in cannot
// capture anything.
Values With(void (*edit)(Values&))
{
    Values v;
    edit(v);
    return v;
}

// The hosts and switches both generations' "hosts and switches" replies set.
Values HostsAndSwitches()
{
    return With([](Values& v) {
        v.snapshot = L"s.test";
        v.log = L"l.test";
        v.redir = L"v.test";
        v.sendLog = 1;
        v.uploadSize = 65536;
    });
}

// Both records are process-wide, so each test starts by putting the default hosts in the settings
// and resetting the records.
class ServiceReplyReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings.Set(S::QRXRedirHostProduction, L"redir.test");
        settings.Set(S::QRXSnapshotHost, L"snapshot.test");
        settings.Set(S::QRXApiHostProduction, L"log.test");  // the log host's default
        settings.Set(S::ZVPRedirHost, L"redir.test");
        settings.Set(S::ZVPSnapshotHost, L"snapshot.test");
        CQRXServiceInfo::Instance().ResetForTest();
        CZVPServiceInfo::Instance().ResetForTest();
        // The ZVP log host is given its text directly instead of through a setting, and the ZVP
        // test repeats this after each reset.
        CZVPServiceInfo::Instance().SetLogServerName(L"log.test");
    }
    // Resets the records again so that values from the last reply do not reach later tests in the
    // same process. It runs before the settings member is destroyed.
    void TearDown() override
    {
        CQRXServiceInfo::Instance().ResetForTest();
        CZVPServiceInfo::Instance().ResetForTest();
    }
    svctest::ScopedSettings settings;
};

TEST_F(ServiceReplyReaders, QrxJsonReplies)
{
    // Several replies repeat the "data" key on purpose: the reader walks the members in order
    // instead of looking one up by name. With factor 3 followed by factor 1 the result is 1.5, so
    // an abnormal value replaces an earlier good one. Ports behave differently, as 0, -1 and 70000
    // leave the stored port alone.
    const ReplyCase cases[] = {
        {"relays 0 become 5", R"({"status":200,"data":{"max_peer_nserving":0}})", Values{},
         "abnormal max # of relay=0"},
        {"relays 8", R"({"data":{"max_peer_nserving":8}})", With([](Values& v) { v.relays = 8; }), nullptr},
        {"factor as the string 2", R"({"data":{"peer_bandwidth_factor":"2"}})",
         With([](Values& v) { v.factor = 2.0f; }), nullptr},
        {"factor 1.8 keeps its fraction", R"({"data":{"peer_bandwidth_factor":1.8}})",
         With([](Values& v) { v.factor = 1.8f; }), nullptr},
        {"factor 1 becomes 1.5", R"({"data":{"peer_bandwidth_factor":3}, "data":{"peer_bandwidth_factor":1}})",
         Values{}, "abnormal weighting factor=1.000000"},
        {"factor 1.00000001 is 1 as a float", R"({"data":{"peer_bandwidth_factor":1.00000001}})", Values{},
         "abnormal weighting factor=1.000000"},
        {"factor -1e300", R"({"data":{"peer_bandwidth_factor":-1e300}})", Values{}, "abnormal weighting factor=-"},
        {"factor 1e300 saturates", R"({"data":{"peer_bandwidth_factor":1e300}})",
         With([](Values& v) { v.factor = 3.40282347e+38f; }), nullptr},
        {"two objects: the second wins",
         R"({"status":200,"data":[{"max_peer_nserving":7,"vandel":"first.test","p2p_mode":1},)"
         R"(null,{"max_peer_nserving":9,"p2p_mode":2}]})",
         With([](Values& v) {
             // Objects are applied one after another onto the same record, with the null between
             // them passed over. The second raises relays from 7 to 9 but has no vandel, so
             // first.test stays; the expected log line describes the first object.
             v.relays = 9;
             v.redir = L"first.test";
             v.p2p = 2;
         }),
         "maxRelay=7,bwFactor=1.500000,snapshot=snapshot.test,log=log.test,vandel=first.test"},
        {"data as a string stops the walk",
         R"({"data":{"p2p_mode":255},"data":"halt","data":{"p2p_mode":1,"max_peer_nserving":3}})",
         With([](Values& v) { v.p2p = 255; }), "unknown type(data,16,halt)"},
        {"ports 0 and -1 left alone", R"({"data":{"vandel_port":0,"vandel_relay_port":-1}})", Values{}, nullptr},
        {"port 70000 left alone", R"({"data":{"vandel_port":70000,"vandel_relay_port":"70000"}})", Values{},
         nullptr},
        {"ports taken", R"({"data":{"vandel_port":4000,"vandel_relay_port":65535}})", With([](Values& v) {
             v.redirPort = 4000;
             // 65535 is the highest port that fits the 16-bit field. A plain cast of the 70000 in
             // the row above would store 4464.
             v.mediaPort = 65535;
         }),
         "vandel_port=4000,vandel_relay_port=65535"},
        {"1e300 saturates, -1e300 is abnormal",
         R"({"data":{"up_payload_size":1e300,"max_peer_nserving":-1e300}})",
         With([](Values& v) { v.uploadSize = INT32_MAX; }), "abnormal max # of relay=-2147483648"},
        {"an over-long digit string saturates", R"({"data":{"up_payload_size":"99999999999999999999999"}})",
         With([](Values& v) { v.uploadSize = INT32_MAX; }), nullptr},
        {"hosts and switches",
         R"({"data":{"snapshotserver":"s.test","logserver":"l.test","vandel":"v.test","send_log":1,)"
         R"("up_payload_size":65536,"other":1}})",
         HostsAndSwitches(),
         nullptr},
        {"empty host and a wrong type change nothing", R"({"data":{"vandel":"","logserver":5}})", Values{},
         "invalid type(logserver,8)"},
        {"invalid json", R"({"data":{"max_peer_nserving":9})", Values{}, "invalid json"},
        {"p2p_mode 2^31 keeps its word", R"({"data":{"p2p_mode":2147483648}})",
         With([](Values& v) { v.p2p = 0x80000000u; }), nullptr},
        {"p2p_mode's whole word, as a number", R"({"data":{"p2p_mode":4294967295}})",
         With([](Values& v) { v.p2p = 0xFFFFFFFFu; }), nullptr},
        {"p2p_mode's word as a digit string", R"({"data":{"p2p_mode":"3221225473"}})",
         With([](Values& v) { v.p2p = 0xC0000001u; }), nullptr},
        {"p2p_mode past the word saturates", R"({"data":{"p2p_mode":99999999999}})",
         With([](Values& v) { v.p2p = 0xFFFFFFFFu; }), nullptr},
        {"no members", "{}", Values{}, "no child"},
        {"an empty array", R"({"status":200,"data":[]})", Values{}, "status=200"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CQRXServiceInfo& info = CQRXServiceInfo::Instance();
        // Each row must start from the initial values, or a host or port taken from an earlier
        // reply would show up in the next row.
        info.ResetForTest();
        // Opened anew for each row, so a line logged by an earlier reply cannot satisfy this one's
        // search.
        testlog::LogCapture log(MOX_LOG_INFO);
        ApplyServiceParamJson(c.reply, info);
        ExpectValues(info, c.want, 0x03B1011F);
        if (c.logLine != nullptr) {
            EXPECT_NE(std::string::npos, log.Added().find(c.logLine)) << log.Added();
        }
    }
}

TEST_F(ServiceReplyReaders, ZvpTextReplies)
{
    // The text is split at "&" and the walk stops at an empty token, so in
    // "maxpeernserving=7&&maxpeernserving=9" the 9 is not reached. A key with an empty value, such
    // as "vandel=", is not an empty token: the factor behind it is still read, and the host keeps
    // its default.
    const ReplyCase cases[] = {
        {"p2pmode, empty vandel, factor 1.2", "p2pmode=255&vandel=&peerbandwidthfactor=1.2",
         With([](Values& v) {
             v.p2p = 255;
             v.factor = 1.2f;
         }),
         "vandel=redir.test,vandel_port=3300"},
        {"relays 0 become 5", "maxpeernserving=0", Values{}, "abnormal max # of relay=0(0)"},
        {"factor 1 becomes 1.5", "peerbandwidthfactor=1", Values{}, "abnormal weighting factor=1(1.000000)"},
        {"factor that is no number", "peerbandwidthfactor=nan", Values{}, "abnormal weighting factor=nan(0.000000)"},
        {"bad ports left alone", "vandel_port=70000&vandel_relay_port=0", Values{}, nullptr},
        {"ports taken", "vandel_port=4000&vandel_relay_port=4001", With([](Values& v) {
             v.redirPort = 4000;
             v.mediaPort = 4001;
         }),
         nullptr},
        {"the walk ends at an empty token", "maxpeernserving=7&&maxpeernserving=9",
         With([](Values& v) { v.relays = 7; }), nullptr},
        {"keys are case-sensitive", "MAXPEERNSERVING=3&maxpeer=4", Values{}, nullptr},
        {"hosts and switches",
         "authserver=a.test&snapshotserver=s.test&logserver=l.test&vandel=v.test&sendlog=1&up_payload_size=65536",
         HostsAndSwitches(),
         "auth=a.test,snapshot=s.test,log=l.test,vandel=v.test"},
        {"p2pmode 2^31 keeps its word", "p2pmode=2147483648", With([](Values& v) { v.p2p = 0x80000000u; }), nullptr},
        {"p2pmode past the word saturates", "p2pmode=99999999999", With([](Values& v) { v.p2p = 0xFFFFFFFFu; }),
         nullptr},
        {"the whole word and saturated counts", "p2pmode=4294967295&maxpeernserving=99999999999999999999",
         With([](Values& v) {
             // The two numbers have different tops: the peer-to-peer word is unsigned, so
             // 4294967295 is stored exactly, while the relay count is signed and stops at
             // 2147483647.
             v.p2p = 0xFFFFFFFF;
             v.relays = INT32_MAX;
         }),
         nullptr},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CZVPServiceInfo& info = CZVPServiceInfo::Instance();
        info.ResetForTest();
        info.SetLogServerName(L"log.test");
        testlog::LogCapture log(MOX_LOG_INFO);
        // The reader takes wide text, so each char is widened on its own; this is right for the
        // plain ASCII replies in the table.
        const std::wstring text(c.reply, c.reply + std::char_traits<char>::length(c.reply));
        ApplyServiceParamText(text.c_str(), info);
        ExpectValues(info, c.want, 0x01B3011F);
        if (c.logLine != nullptr) {
            EXPECT_NE(std::string::npos, log.Added().find(c.logLine)) << log.Added();
        }
    }
    // authserver sets both authentication hosts.
    ApplyServiceParamText(L"authserver=a.test", CZVPServiceInfo::Instance());
    EXPECT_EQ(std::wstring(L"a.test"), CZVPServiceInfo::Instance().GetAuthServerName(false).c_str());
    EXPECT_EQ(std::wstring(L"a.test"), CZVPServiceInfo::Instance().GetAuthServerName(true).c_str());
}

// Compares field by field, including reserved, so a reader that wrongly writes or clears that
// field is noticed.
bool Same(const _PROFILE_INFO& a, const _PROFILE_INFO& b)
{
    return a.id == b.id && a.reserved == b.reserved && a.width == b.width && a.height == b.height &&
           a.videokbps == b.videokbps && a.fps == b.fps && a.smode == b.smode && a.freq == b.freq &&
           a.audiokbps == b.audiokbps;
}

TEST(ProfileReplyReaders, QrxJson)
{
    const _PROFILE_INFO kZero{};
    // The initialiser follows the order id, reserved, width, height, videokbps, fps, smode, freq,
    // audiokbps. Reserved is 0 although the reply sends 9, because the JSON reader does not take
    // it.
    const _PROFILE_INFO kFull{7, 0, 1280, 720, 2000, 30, 2, 44100, 128};
    struct Case {
        const char* name;
        const char* reply;
        std::vector<_PROFILE_INFO> want;
        const char* logLine;
    };
    // Every array element yields a record, even 5, null or [1], so five elements give five records
    // and positions are kept. A "data" member that is a string ends the walk: id 1 before it is
    // kept and id 2 after it does not arrive.
    const Case cases[] = {
        {"one object",
         R"({"status":200,"data":{"id":7,"width":1280,"height":720,"fps":30,"videokbps":2000,"smode":2,)"
         R"("freq":44100,"audiokbps":128,"reserved":9}})",
         {kFull}, "[7]width=1280,height=720,fps=30,vkbps=2000,smode=2,freq=44100,akbps=128"},
        {"non-object elements give zeros", R"({"data":[{"id":1,"width":"640"},5,null,{},[1]]})",
         {_PROFILE_INFO{1, 0, 640, 0, 0, 0, 0, 0, 0}, kZero, kZero, kZero, kZero}, nullptr},
        {"saturated numbers", R"({"data":[{"id":1e300,"width":-1e300,"height":"99999999999"}]})",
         {_PROFILE_INFO{INT32_MAX, 0, INT32_MIN, INT32_MAX, 0, 0, 0, 0, 0}}, nullptr},
        {"data as a string", R"({"data":[{"id":1}],"data":"x","data":[{"id":2}]})",
         {_PROFILE_INFO{1, 0, 0, 0, 0, 0, 0, 0, 0}}, "unknown type(data,16,x)"},
        {"no data", R"({"status":200})", {}, "status=200"},
        {"invalid json", "[{", {}, "invalid json"},
        {"no members", "[]", {}, "no child"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testlog::LogCapture log(MOX_LOG_INFO);
        std::vector<_PROFILE_INFO> got;
        parseProfileInfo(c.reply, got);
        // Must stop the test on a mismatch, since the loop below uses the size of one list to
        // index the other.
        ASSERT_EQ(c.want.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(Same(c.want[i], got[i])) << i;
        if (c.logLine != nullptr) {
            EXPECT_NE(std::string::npos, log.Added().find(c.logLine)) << log.Added();
        }
    }
    std::vector<_PROFILE_INFO> none;
    testlog::LogCapture log(MOX_LOG_INFO);
    parseProfileInfo(nullptr, none);
    EXPECT_TRUE(none.empty());
    EXPECT_NE(std::string::npos, log.Added().find("invalid param"));

    // At most max records are copied; the rest of the array is untouched.
    _PROFILE_INFO out[3];
    // Filling with -1 tells a field the reader set to 0 apart from one it did not touch.
    for (_PROFILE_INFO& p : out) p = _PROFILE_INFO{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Of three records two fit, and the count returned is the number copied. Reserved changes from
    // -1 to 0, so the JSON reader overwrites a whole record, unlike the text reader tested below.
    EXPECT_EQ(2, profile_info::ReadJson(R"({"data":[{"id":1},{"id":2},{"id":3}]})", out, 2));
    EXPECT_EQ(2, out[1].id);
    EXPECT_EQ(0, out[1].reserved);
    EXPECT_EQ(-1, out[2].id);
}

TEST(ProfileReplyReaders, ZvpText)
{
    // Reserved and height get values of their own, 55 and 77, so an expected record shows at a
    // glance which fields came from the caller and which from the reply.
    const _PROFILE_INFO kCaller{-1, 55, -1, 77, -1, -1, -1, -1, -1};
    struct Case {
        const char* name;
        const wchar_t* reply;
        int max;
        std::vector<_PROFILE_INFO> want;  // the written prefix of out
    };
    // Records are separated by ";" and fields by "&", and a field not named in the reply keeps the
    // caller's value. In "id=1;;id=3" the empty record ends the list, so one record is returned.
    // Field names are case-sensitive: "ID=4" does not replace the saturated id.
    const Case cases[] = {
        {"max 1: one record, other fields kept", L"id=1&width=640;id=2&height=360", 1,
         {_PROFILE_INFO{1, 55, 640, 77, -1, -1, -1, -1, -1}}},
        {"two records", L"id=1&width=640;id=2&height=360", 4,
         {_PROFILE_INFO{1, 55, 640, 77, -1, -1, -1, -1, -1}, _PROFILE_INFO{2, 55, -1, 360, -1, -1, -1, -1, -1}}},
        {"every field", L"id=3&width=1&height=2&fps=3&videokbps=4&smode=5&freq=6&audiokbps=7", 4,
         {_PROFILE_INFO{3, 55, 1, 2, 4, 3, 5, 6, 7}}},
        {"an empty record ends the list", L"id=1;;id=3", 4, {_PROFILE_INFO{1, 55, -1, 77, -1, -1, -1, -1, -1}}},
        {"saturated and unknown fields", L"id=99999999999&ID=4&x=1", 4,
         {_PROFILE_INFO{INT32_MAX, 55, -1, 77, -1, -1, -1, -1, -1}}},
        {"empty reply", L"", 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One slot more than the largest max used, so there is still a record behind the last one
        // if all four are filled.
        _PROFILE_INFO out[5];
        for (_PROFILE_INFO& p : out) p = kCaller;
        ASSERT_EQ(static_cast<int>(c.want.size()), profile_info::ReadText(c.reply, out, c.max));
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_TRUE(Same(c.want[i], out[i])) << i;
        EXPECT_TRUE(Same(kCaller, out[c.want.size()])) << "the record behind the last one is untouched";
    }
}

TEST(JsonMembers, FractionalReader)
{
    // Text is read up to the first character that does not belong to the number, so "2.5x" gives
    // 2.5 and "x" gives 0. A boolean gives 0 as well.
    cJSON* doc = cJSON_Parse(R"({"a":1.8,"b":"2.5x","c":"x","d":true,"e":-1e300})");
    ASSERT_NE(nullptr, doc);
    EXPECT_DOUBLE_EQ(1.8, getJSONValueDouble(cJSON_GetObjectItem(doc, "a")));
    EXPECT_DOUBLE_EQ(2.5, getJSONValueDouble(cJSON_GetObjectItem(doc, "b")));
    EXPECT_DOUBLE_EQ(0, getJSONValueDouble(cJSON_GetObjectItem(doc, "c")));
    EXPECT_DOUBLE_EQ(0, getJSONValueDouble(cJSON_GetObjectItem(doc, "d")));
    EXPECT_DOUBLE_EQ(-1e300, getJSONValueDouble(cJSON_GetObjectItem(doc, "e")));
    // cJSON_GetObjectItem returns null for an absent member, so answering 0 here lets callers pass
    // its result on without a check.
    EXPECT_DOUBLE_EQ(0, getJSONValueDouble(nullptr));
    // Frees the whole tree, including the items handed to the reader above, so it has to come
    // after the last read.
    cJSON_Delete(doc);
}

}  // namespace

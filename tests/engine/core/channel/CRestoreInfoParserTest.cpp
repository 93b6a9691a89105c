// The station-list readers: the JSON restore and migrate replies (result,
// entries, field values) as one table of replies, the number readers'
// limits, and the ZVP XML station lists.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <climits>
#include <string>
#include <vector>

#include "core/channel/CRestoreInfoParser.h"

namespace {

// Expected entry in a form independent of the two reply types. A member absent from the reply is
// expected at its default: empty text, port 3300 and -1 for the three ids.
struct Station {
    std::string ip;
    std::string ipv6;
    uint16_t port;
    int64_t prgmid;
    int64_t pprgmid;
    int64_t rprgmid;
    std::string uniqid;
};

// The two readers share one station list but have separate results, because a status such as 404
// is returned by the restore reader while the migrate reader still reports 0.
struct ReplyCase {
    const char* name;
    const char* json;
    MoxResult restoreResult;
    MoxResult migrateResult;
    std::vector<Station> stations;  // the same for both readers when accepted
};

// Result for a reply that cannot be used, as distinct from a status taken from the reply. A null
// text gives it too.
constexpr MoxResult kBad = 0xFFFFFFFF;

// A status alone is enough for acceptance, as in "status 199", but {} is rejected, and so is a
// data member that is neither object nor array, even beside status 200. 9007199254740993 is 2^53 +
// 1, which a double would round to ...992, so ids must be read from their digits. Digits inside
// strings must not be mistaken for those of a number: "9 8 -7" before prgmid still leaves 42.
const ReplyCase kReplies[] = {
    {"array of two",
     R"({"status":200,"data":[{"stationip":"10.0.0.1","stationipv6":"fe80::1","port":4000,"prgmid":11,"pprgmid":12,)"
     R"("rprgmid":13,"uniqid":"u1"},{"stationip":"10.0.0.2","port":4001,"prgmid":21}]})",
     0,
     0,
     {{"10.0.0.1", "fe80::1", 4000, 11, 12, 13, "u1"}, {"10.0.0.2", "", 4001, 21, -1, -1, ""}}},
    {"data as object", R"({"data":{"stationip":"1.2.3.4","prgmid":5}})", 0, 0, {{"1.2.3.4", "", 3300, 5, -1, -1, ""}}},
    {"empty array", R"({"status":200,"data":[]})", 0, 0, {}},
    {"element without members", R"({"data":[{}]})", 0, 0, {{"", "", 3300, -1, -1, -1, ""}}},
    {"status 404 keeps entries", R"({"status":404,"data":[{"prgmid":7}]})", 404, 0, {{"", "", 3300, 7, -1, -1, ""}}},
    {"status as text", R"({"status":"200","data":{"prgmid":1}})", 0, 0, {{"", "", 3300, 1, -1, -1, ""}}},
    {"later status outside the range wins", R"({"status":404,"status":201,"status":500,"data":[]})", 500, 0, {}},
    {"status 199", R"({"status":199})", 199, 0, {}},
    {"prgmid as digit string", R"({"data":{"prgmid":"123456789012"}})", 0, 0, {{"", "", 3300, 123456789012, -1, -1, ""}}},
    {"prgmid as boolean", R"({"data":{"prgmid":true}})", 0, 0, {{"", "", 3300, 0, -1, -1, ""}}},
    {"port 70000 keeps default", R"({"data":{"port":70000}})", 0, 0, {{"", "", 3300, -1, -1, -1, ""}}},
    {"port 0 and -1 keep default", R"({"data":[{"port":0},{"port":-1},{"port":65535}]})", 0, 0,
     {{"", "", 3300, -1, -1, -1, ""}, {"", "", 3300, -1, -1, -1, ""}, {"", "", 65535, -1, -1, -1, ""}}},
    {"prgmid beyond 2^53", R"({"data":{"prgmid":9007199254740993,"rprgmid":-9223372036854775808}})", 0, 0,
     {{"", "", 3300, 9007199254740993LL, -1, LLONG_MIN, ""}}},
    {"numbers saturate", R"({"data":{"prgmid":1e300,"pprgmid":-1e300,"rprgmid":99999999999999999999,"port":1e300}})", 0,
     0, {{"", "", 3300, LLONG_MAX, LLONG_MIN, LLONG_MAX, ""}}},
    {"string where text expected", R"({"data":{"stationip":12,"uniqid":null}})", 0, 0, {{"", "", 3300, -1, -1, -1, ""}}},
    {"numbers inside strings keep order", R"({"data":{"uniqid":"9 8 -7","prgmid":42,"stationip":"1e5"}})", 0, 0,
     {{"1e5", "", 3300, 42, -1, -1, "9 8 -7"}}},
    {"data as string", R"({"status":200,"data":"none"})", kBad, kBad, {}},
    {"data as number", R"({"data":3})", kBad, kBad, {}},
    {"top level array", R"([{"data":[]}])", kBad, kBad, {}},
    {"empty object", "{}", kBad, kBad, {}},
    {"not json", "<html>404</html>", kBad, kBad, {}},
    {"empty text", "", kBad, kBad, {}},
};

// A template because the restore and migrate entries are separate types with the same member
// names.
template <class Entry>
void ExpectStations(const std::vector<Entry>& got, const std::vector<Station>& want)
{
    // Stops this helper on a size mismatch, since the loop indexes got by the size of want. The
    // calling test carries on.
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(want[i].ip, got[i].stationip);
        EXPECT_EQ(want[i].ipv6, got[i].stationipv6);
        EXPECT_EQ(want[i].port, got[i].port);
        EXPECT_EQ(want[i].prgmid, got[i].prgmid);
        EXPECT_EQ(want[i].pprgmid, got[i].pprgmid);
        EXPECT_EQ(want[i].rprgmid, got[i].rprgmid);
        EXPECT_EQ(want[i].uniqid, got[i].uniqid);
    }
}

TEST(RestoreInfoParser, RepliesTable)
{
    for (const ReplyCase& c : kReplies) {
        SCOPED_TRACE(c.name);
        // Both vectors are new for each reply because the readers append; reused ones would carry
        // stations over from the row before.
        std::vector<_RESTORE_CHANNEL_INFO> restore;
        EXPECT_EQ(c.restoreResult, parseChannelInfo(c.json, restore));
        std::vector<_MIGRATE_SVR_INFO> migrate;
        EXPECT_EQ(c.migrateResult, parseMigrateInfo(c.json, migrate));
        // Testing restoreResult alone covers both readers, as the rows with kBad there have it for
        // migrate too. A rejected reply must leave no partial entries behind.
        if (c.restoreResult == kBad) {
            EXPECT_TRUE(restore.empty());
            EXPECT_TRUE(migrate.empty());
        } else {
            ExpectStations(restore, c.stations);
            ExpectStations(migrate, c.stations);
        }
    }
}

TEST(RestoreInfoParser, NullTextAndAppending)
{
    std::vector<_RESTORE_CHANNEL_INFO> v;
    EXPECT_EQ(kBad, parseChannelInfo(nullptr, v));
    std::vector<_MIGRATE_SVR_INFO> m;
    EXPECT_EQ(kBad, parseMigrateInfo(nullptr, m));
    // Entries are appended to what the caller holds.
    ASSERT_EQ(0u, parseChannelInfo(R"({"data":{"prgmid":1}})", v));
    // The second call must leave entry 0 in place and add its own as v[1]. A caller wanting just
    // the new stations has to clear the vector first.
    ASSERT_EQ(0u, parseChannelInfo(R"({"data":{"prgmid":2}})", v));
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(2, v[1].prgmid);
}

TEST(RestoreInfoParser, SaturatingTextReaders)
{
    struct Case {
        const char* text;
        int32_t i32;
        int64_t i64;
    };
    // Leading spaces and a sign are accepted, reading ends at the first other character, and text
    // with no leading number gives 0. Values past a limit stick to it: 2147483648 is one above
    // INT32_MAX, so the 32-bit reader clamps while the 64-bit one returns it exactly.
    const Case cases[] = {
        {"  42abc", 42, 42},
        {"-17", -17, -17},
        {"+8", 8, 8},
        {"x12", 0, 0},
        {"", 0, 0},
        {"2147483648", INT32_MAX, 2147483648LL},
        {"-2147483649", INT32_MIN, -2147483649LL},
        {"9223372036854775807", INT32_MAX, LLONG_MAX},
        {"9223372036854775808", INT32_MAX, LLONG_MAX},
        {"-9223372036854775808", INT32_MIN, LLONG_MIN},
        {"-99999999999999999999999", INT32_MIN, LLONG_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.i32, restore_info::SaturatingInt(c.text));
        EXPECT_EQ(c.i64, restore_info::SaturatingInt64(c.text));
    }
    EXPECT_EQ(0, restore_info::SaturatingInt64(nullptr));
}

TEST(RestoreInfoParser, MemberReadersOnNumbersAndOtherTypes)
{
    // The value of g is odd and above 2^53, so no double can hold it. It comes back exact only
    // because this parse keeps the number's own digits, which plain cJSON doubles would lose.
    cJSON* doc = restore_info::ParseJSONKeepingNumbers(
        R"({"a":3.9,"b":-1e300,"c":"77","d":[1],"e":false,"f":1e300,"g":12345678901234567})");
    ASSERT_NE(nullptr, doc);
    // The fraction is cut off, not rounded: 3.9 gives 3. The next two values lie far outside
    // int32_t, where a plain cast from double is undefined, so the reader has to clamp them.
    EXPECT_EQ(3, getJSONValueInt(cJSON_GetObjectItem(doc, "a")));
    EXPECT_EQ(INT32_MIN, getJSONValueInt(cJSON_GetObjectItem(doc, "b")));
    EXPECT_EQ(INT32_MAX, getJSONValueInt(cJSON_GetObjectItem(doc, "f")));
    EXPECT_EQ(77, getJSONValueInt(cJSON_GetObjectItem(doc, "c")));
    // Types with no numeric reading, here an array and a boolean, give 0, whereas the text "77" is
    // converted. The string reader does not convert the other way: a number gives empty text.
    EXPECT_EQ(0, getJSONValueInt(cJSON_GetObjectItem(doc, "d")));
    EXPECT_EQ(0, getJSONValueInt64(cJSON_GetObjectItem(doc, "e")));
    EXPECT_EQ(12345678901234567LL, getJSONValueInt64(cJSON_GetObjectItem(doc, "g")));
    EXPECT_EQ("77", getJSONValueString(cJSON_GetObjectItem(doc, "c")));
    EXPECT_EQ("", getJSONValueString(cJSON_GetObjectItem(doc, "a")));
    // cJSON_GetObjectItem returns null for an absent member, so accepting null lets callers pass a
    // lookup straight to a reader.
    EXPECT_EQ(0, getJSONValueInt(nullptr));
    EXPECT_EQ("", getJSONValueString(nullptr));
    // The parsed tree belongs to the caller and must be freed here. The strings read from it were
    // compared before this point.
    cJSON_Delete(doc);
}

// One XML text with the single station expected from it; unlike the JSON readers, this one fills
// one entry and not a list.
struct XmlCase {
    const char* name;
    const wchar_t* xml;
    MoxResult result;
    const char* ip;
    const char* ipv6;
    uint16_t port;
    int64_t prgmid;
};

TEST(RestoreInfoParser, ZvpStationListTable)
{
    // A station counts as complete when ip, ipv6, port and prgmid are all present. In the first
    // row, the first channel lacks prgmid and the second lacks ip, so the third is taken and the
    // fourth ignored. An empty ipv6 element still counts as present, and port 70000 falls back to
    // 3300 without disqualifying the station.
    const XmlCase cases[] = {
        {"first complete taken",
         L"<result><code>0</code><channels>"
         L"<channel><ip>1.1.1.1</ip><ipv6>::1</ipv6><port>80</port></channel>"
         L"<channel><ipv6>::2</ipv6><port>81</port><prgmid>2</prgmid></channel>"
         L"<channel><ip>3.3.3.3</ip><ipv6>::3</ipv6><port>82</port><prgmid>9007199254740993</prgmid></channel>"
         L"<channel><ip>4.4.4.4</ip><ipv6>::4</ipv6><port>83</port><prgmid>4</prgmid></channel>"
         L"</channels></result>",
         0, "3.3.3.3", "::3", 82, 9007199254740993LL},
        {"port out of range keeps default",
         L"<result><channels><channel><ip>a</ip><ipv6></ipv6><port>70000</port><prgmid>5</prgmid></channel>"
         L"</channels></result>",
         0, "a", "", 3300, 5},
        {"no complete station",
         L"<result><channels><channel><ip>a</ip><ipv6>b</ipv6><port>1</port></channel></channels></result>",
         0xE0000000, "", "", 3300, -1},
        {"root not result", L"<reply><channels/></reply>", 0xE0000000, "", "", 3300, -1},
        {"no list", L"<result><code>1</code></result>", 0xE0000000, "", "", 3300, -1},
        {"list of the other kind",
         L"<result><infos><info><ip>a</ip><ipv6>b</ipv6><port>1</port><prgmid>2</prgmid></info></infos></result>",
         0xE0000000, "", "", 3300, -1},
        {"not xml", L"", 0xE0000000, "", "", 3300, -1},
    };
    for (const XmlCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new entry per row lets the failing rows prove that nothing is written on failure: "no
        // complete station" has ip "a" in its text, yet stationip must stay empty.
        _RESTORE_CHANNEL_INFO e;
        EXPECT_EQ(c.result, restore_info::ParseStationXml(c.xml, L"channels", L"channel", "chInfo", e));
        EXPECT_EQ(c.ip, e.stationip);
        EXPECT_EQ(c.ipv6, e.stationipv6);
        EXPECT_EQ(c.port, e.port);
        EXPECT_EQ(c.prgmid, e.prgmid);
    }
    _RESTORE_CHANNEL_INFO e;
    // The same text fails in the table when asked for channels and channel. The list and element
    // names passed in decide which list is read.
    EXPECT_EQ(0u, restore_info::ParseStationXml(
                      L"<result><infos><info><ip>a</ip><ipv6>b</ipv6><port>1</port><prgmid>2</prgmid></info></infos>"
                      L"</result>",
                      L"infos", L"info", "migInfo", e));
    EXPECT_EQ(2, e.prgmid);
    // A null text gives the same failure code as an unusable document. The entry still holds the
    // station read above, so only the result is checked.
    EXPECT_EQ(0xE0000000u, restore_info::ParseStationXml(nullptr, L"infos", L"info", "migInfo", e));
}

}  // namespace

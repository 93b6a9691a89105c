// The channel-parameter text read into its record, through every way in:
// CQRXCmd and CZVPCmd into a given record and into their held record, and the
// two C exports. Every case is checked against the whole record, so a value
// stored in the wrong field, or stale bytes left behind, fail too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CMoxLog.h"
#include "CQRXCmd.h"
#include "CZVPCmd.h"
#include "zorvqrx/zorvqrx_command.h"

namespace {

using Record = _QRX_CHANNEL_PARAM;

// The record's fields by kind, as the header names them.
enum class K { Text, Raw, I32, I64, Port, None };
// One row of the table that Diff and EveryKeySetsItsField walk. The kind decides which value a
// test sends and which bytes it expects back; a None field has no key but is still compared.
struct Field {
    const char* name;
    size_t offset, size;
    K kind;
};
// The stringized member name serves twice: as the label in a Diff message and, with "=" added, as
// the key sent to the parser. A field whose key differed from its name could not use this macro.
#define F(field, kind) Field{#field, offsetof(Record, field), sizeof(Record::field), K::kind}
// A record field left out of this table is still compared by Diff, but a mismatch in it is then
// reported as "padding".
const std::vector<Field> kFields = {
    F(exemode, Text), F(auth, Text), F(ip, Raw), F(port, Port), F(prgmid, I64),
    F(lock, I32), F(adult, I32), F(special, I32), F(limits, I32), F(login, I32),
    F(hidden, I32), F(src_hidden, I32), F(permitrelay, I32), F(nochat, I32), F(specific, I32),
    F(geoblock, I32), F(mobile, I32), F(nosave, I32), F(multibps, I32), F(brmode, I32),
    F(cat, I32), F(title, Text), F(entrypwd, Text), F(desc, Text), F(notice, Text),
    F(managed, I32), F(chat, Text), F(ishome, I32), F(maxWarning, None), F(rlmode, I32),
    F(resH, I32), F(resV, I32), F(fps, I32), F(qualityV, I32), F(soundmode, I32),
    F(freq, I32), F(qualityA, I32), F(id, Text), F(pwd, Text), F(url, Text),
    F(hostname, Text), F(authserver, Text), F(authproto, Text), F(snapshotserver, Text), F(logserver, Text),
    F(vandel, Text), F(vandel_port, I32), F(vandel_relay_port, I32), F(loglevel, I32), F(vwmode, I32),
    F(get_error, I32), F(cmdName, Text), F(protocolVer, I32), F(pd_zorvid, Text), F(pd_recent, I32),
    F(referer, Text), F(src_url, Text), F(home_url, Text),
};
#undef F

// The expected defaults are written out here instead of being taken from Init, so that Init itself
// can be checked against them.
Record Defaults()
{
    Record r;
    // Clears the padding too, which member initializers need not do; Diff compares the whole
    // record, so stray padding bytes would count as a difference.
    std::memset(&r, 0, sizeof r);
    r.port = 3300;
    r.limits = 1000;
    r.permitrelay = 1;
    r.maxWarning = 5;
    r.pd_recent = 1;
    return r;
}

// Names of the fields where the records differ; "padding" when only bytes
// between fields do.
std::string Diff(const Record& a, const Record& b)
{
    std::string out;
    // Whole fields are compared, not strings up to their terminator, so old bytes left after a
    // shorter text show up as well.
    for (const Field& f : kFields)
        if (std::memcmp(reinterpret_cast<const char*>(&a) + f.offset, reinterpret_cast<const char*>(&b) + f.offset,
                        f.size) != 0)
            out += std::string(out.empty() ? "" : ", ") + f.name;
    if (out.empty() && std::memcmp(&a, &b, sizeof a) != 0) out = "padding";
    return out;
}

// One way into the parse.
struct Way {
    const char* name;
    // Takes the text and the record to fill, and returns the status, 0 on success.
    std::function<uint32_t(const char*, Record*)> parse;
};

// Parses twice with one object, so the second result shows whether the held record was reset. If
// it was not, "stale" or the 9 in lock would survive into any case that does not set those fields.
template <class Cmd>
uint32_t ThroughHeld(const char* text, Record* out)
{
    Cmd cmd;
    EXPECT_EQ(0u, cmd.ParseParam("title=stale&lock=9"));  // the next parse starts from the defaults
    const uint32_t r = cmd.ParseParam(text);
    // The held record is reached through cmd, which is gone on return, so its bytes are copied
    // out, padding included.
    std::memcpy(out, &cmd.Param(), sizeof *out);
    return r;
}

// The names become test name suffixes, so they must be unique and made of letters, digits or
// underscores.
const Way kWays[] = {
    {"QRXCmd", [](const char* t, Record* r) { return CQRXCmd().ParseParam(t, r); }},
    {"ZVPCmd", [](const char* t, Record* r) { return CZVPCmd().ParseParam(t, r); }},
    {"QRXCmdHeld", ThroughHeld<CQRXCmd>},
    {"ZVPCmdHeld", ThroughHeld<CZVPCmd>},
    {"QRXExport", QRX_ParseChannelParam},
    {"ZVPExport", ZVP_ParseChannelParam},
};

// Each TEST_P on this fixture runs once for every entry of kWays, so all the ways in must give the
// same record.
class ChannelParam : public ::testing::TestWithParam<Way> {
protected:
    // Parses into a record first filled with a pattern: the parse must reset
    // it.
    Record Parse(const std::string& text)
    {
        Record r;
        std::memset(&r, 0x5A, sizeof r);
        // EXPECT is needed here because the ASSERT macros return without a value and do not
        // compile in a function that returns a record.
        EXPECT_EQ(0u, GetParam().parse(text.c_str(), &r)) << text;
        return r;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Way.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

INSTANTIATE_TEST_SUITE_P(Ways, ChannelParam, ::testing::ValuesIn(kWays),
                         [](const auto& info) { return std::string(info.param.name); });

// Writes no terminator and checks no bounds: the field must already be zeroed, as Defaults leaves
// it, and the text must fit.
void Put(char* field, const std::string& s) { std::memcpy(field, s.data(), s.size()); }

// The function states only what differs from the defaults; an empty one means the text must change
// nothing.
struct Case {
    std::string text;
    std::function<void(Record&)> expect;  // applied to the defaults
};

std::vector<Case> Cases()
{
    const std::string x300(300, 'x');
    // Padding to reach the limit on number length: 22 zeros and "1" make 23 characters, which
    // still read as 1, while "01" makes 24 and the final 1 is lost, leaving 0.
    const std::string z22(22, '0');
    // Some values worked out: 99999999999999999999 saturates to the largest 64-bit number, whose
    // low 32 bits are all ones, hence -1; the negative one saturates to the smallest, whose low 32
    // bits are zero. For title the cut is at 191 characters: 189 letters plus "%41" is 192, so the
    // escape loses its last digit and stays as "%4", while 188 plus "%41" is exactly 191 and
    // decodes to "A".
    return {
        {"", [](Record&) {}},
        {"&&&", [](Record&) {}},
        // port: only 1..65535 is taken
        {"port=8080", [](Record& r) { r.port = 8080; }},
        {"port=1", [](Record& r) { r.port = 1; }},
        {"port=65535", [](Record& r) { r.port = 65535; }},
        {"port=70000", [](Record&) {}},
        {"port=65536", [](Record&) {}},
        {"port=0", [](Record&) {}},
        {"port=-1", [](Record&) {}},
        {"port=abc", [](Record&) {}},
        {"port=", [](Record&) {}},
        {"port=80&port=70000", [](Record& r) { r.port = 80; }},
        // 32-bit numbers: the low 32 bits of the saturated 64-bit number
        {"lock=4294967297", [](Record& r) { r.lock = 1; }},
        {"lock=2147483648", [](Record& r) { r.lock = std::numeric_limits<int32_t>::min(); }},
        {"lock=99999999999999999999", [](Record& r) { r.lock = -1; }},
        {"lock=-99999999999999999999", [](Record& r) { r.lock = 0; }},
        {"lock=abc", [](Record&) {}},
        {"lock=12abc", [](Record& r) { r.lock = 12; }},
        {"lock= \t-7", [](Record& r) { r.lock = -7; }},
        {"lock=+5", [](Record& r) { r.lock = 5; }},
        {"lock=--5", [](Record&) {}},
        {"lock=0x10", [](Record&) {}},
        {"limits=", [](Record& r) { r.limits = 0; }},
        {"limits=abc", [](Record& r) { r.limits = 0; }},
        {"lock=" + z22 + "1", [](Record& r) { r.lock = 1; }},  // 23 characters read
        {"lock=" + z22 + "01", [](Record&) {}},                // the 24th is not
        // the 64-bit program id
        {"prgmid=-1", [](Record& r) { r.prgmid = -1; }},
        {"prgmid=12345678901234", [](Record& r) { r.prgmid = 12345678901234; }},
        {"prgmid=9223372036854775807", [](Record& r) { r.prgmid = std::numeric_limits<int64_t>::max(); }},
        {"prgmid=9223372036854775808", [](Record& r) { r.prgmid = std::numeric_limits<int64_t>::max(); }},
        {"prgmid=-9223372036854775808", [](Record& r) { r.prgmid = std::numeric_limits<int64_t>::min(); }},
        {"prgmid=-9223372036854775809", [](Record& r) { r.prgmid = std::numeric_limits<int64_t>::min(); }},
        // texts: decoded, except ip
        {"title=A%20b+c", [](Record& r) { Put(r.title, "A b c"); }},
        {"title=%E2%82%AC", [](Record& r) { Put(r.title, "\xE2\x82\xAC"); }},
        {"title=ab%00cd", [](Record& r) { Put(r.title, "ab"); }},
        {"title=100%&desc=%zz%4", [](Record& r) {
             // A percent sign without two hex digits after it is kept as it stands, whether at the
             // end of the text, before "zz" or before a single digit.
             Put(r.title, "100%");
             Put(r.desc, "%zz%4");
         }},
        {"ip=1%2E2", [](Record& r) { Put(r.ip, "1%2E2"); }},
        {"ip=1111:2222:3333:4444", [](Record& r) { Put(r.ip, "1111:2222:3333:"); }},
        {"url=a%3Fb=c", [](Record& r) { Put(r.url, "a?b=c"); }},
        // cut to the field's size less one, before decoding
        {"title=" + x300, [x300](Record& r) { Put(r.title, x300.substr(0, 191)); }},
        {"title=" + std::string(189, 'x') + "%41", [](Record& r) { Put(r.title, std::string(189, 'x') + "%4"); }},
        {"title=" + std::string(188, 'x') + "%41", [](Record& r) { Put(r.title, std::string(188, 'x') + "A"); }},
        {"entrypwd=123456789012345", [](Record& r) { Put(r.entrypwd, "12345678901"); }},
        {"auth=" + std::string(2100, 'k'), [](Record& r) { Put(r.auth, std::string(2047, 'k')); }},
        {"desc=" + std::string(600, 'd'), [](Record& r) { Put(r.desc, std::string(503, 'd')); }},
        {"home_url=" + std::string(1100, 'h'), [](Record& r) { Put(r.home_url, std::string(1023, 'h')); }},
        // pairs
        {"lock=1&lock=0", [](Record&) {}},
        {"lock=1&&&adult=1", [](Record& r) {
             r.lock = 1;
             r.adult = 1;
         }},
        {"&lock=1&", [](Record& r) { r.lock = 1; }},
        {"title=abcdef&title=xy", [](Record& r) { Put(r.title, "xy"); }},
        {"LOCK=1&locks=1&lock&=1&maxWarning=9&Title=t", [](Record&) {}},
        {"hidden=1&src_hidden=2&url=u&src_url=s&port=81&vandel_port=82",
         [](Record& r) {
             // These keys end in one another, as url does in src_url and port in vandel_port. A
             // parser that searched for the key anywhere in the text would mix them up.
             r.hidden = 1;
             r.src_hidden = 2;
             Put(r.url, "u");
             Put(r.src_url, "s");
             r.port = 81;
             r.vandel_port = 82;
         }},
    };
}

TEST_P(ChannelParam, Cases)
{
    for (const Case& c : Cases()) {
        Record want = Defaults();
        c.expect(want);
        const Record got = Parse(c.text);
        // The text is shortened because some cases run to over two thousand characters.
        EXPECT_EQ("", Diff(got, want)) << "text: " << c.text.substr(0, 80);
    }
}

TEST_P(ChannelParam, DefaultsOfAnEmptyText)
{
    // The literals are repeated here so that a wrong value in Defaults cannot pass merely by
    // agreeing with the parser.
    const Record r = Parse("");
    EXPECT_EQ(3300, r.port);
    EXPECT_EQ(1000, r.limits);
    EXPECT_EQ(1, r.permitrelay);
    EXPECT_EQ(5, r.maxWarning);
    EXPECT_EQ(1, r.pd_recent);
    EXPECT_EQ(0, r.prgmid);
    EXPECT_EQ('\0', r.title[0]);
    EXPECT_EQ("", Diff(r, Defaults()));
}

// Each key sets its own field, and only that one: a number key reads "7",
// a text key decodes "Ab%21" (ip keeps it).
TEST_P(ChannelParam, EveryKeySetsItsField)
{
    int keys = 0;
    for (const Field& f : kFields) {
        const std::string key = std::string(f.name) + "=";
        // None is sent a number as well: "maxWarning=7" must leave the default 5 in place.
        const bool number = f.kind == K::I32 || f.kind == K::I64 || f.kind == K::Port || f.kind == K::None;
        const Record got = Parse(key + (number ? "7" : "Ab%21"));
        Record want = Defaults();
        // Fields are written by offset with memcpy, as the table knows their place and kind but
        // not their C++ type.
        char* field = reinterpret_cast<char*>(&want) + f.offset;
        switch (f.kind) {
        case K::Text: Put(field, "Ab!"); break;
        case K::Raw: Put(field, "Ab%21"); break;
        case K::I32: { const int32_t v = 7; std::memcpy(field, &v, 4); break; }
        case K::I64: { const int64_t v = 7; std::memcpy(field, &v, 8); break; }
        case K::Port: { const uint16_t v = 7; std::memcpy(field, &v, 2); break; }
        case K::None: break;  // no key sets it
        }
        // Adds 1 for each field that has a key.
        keys += f.kind != K::None;
        EXPECT_EQ("", Diff(got, want)) << "key " << key;
    }
    // The table has 58 rows, and maxWarning has no key. A keyed field added to the table changes
    // this number.
    EXPECT_EQ(57, keys);
}

TEST(ChannelParamExport, NullTextOrRecordTouchesNothing)
{
    // Both exports must have the same signature for this list to compile.
    for (const auto parse : {QRX_ParseChannelParam, ZVP_ParseChannelParam}) {
        Record r;
        std::memset(&r, 0x5A, sizeof r);
        Record before;
        // A snapshot of the pattern, to prove that the refused call did not even write the
        // defaults.
        std::memcpy(&before, &r, sizeof r);
        EXPECT_EQ(0xE0000001u, parse(nullptr, &r));
        EXPECT_EQ(0, std::memcmp(&before, &r, sizeof r));
        EXPECT_EQ(0xE0000001u, parse("lock=1", nullptr));
        EXPECT_EQ(0xE0000001u, parse(nullptr, nullptr));
    }
}

TEST(ChannelParamCmd, ConstructorHoldsTheDefaults)
{
    // The temporary object lives until the end of the full expression, so the reference from Param
    // stays valid while Diff reads it.
    EXPECT_EQ("", Diff(CQRXCmd().Param(), Defaults()));
    EXPECT_EQ("", Diff(CZVPCmd().Param(), Defaults()));
    Record r;
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(0u, CQRXCmd::Init(&r));
    EXPECT_EQ("", Diff(r, Defaults()));
    EXPECT_EQ(0xE0000001u, CZVPCmd::Init(nullptr));
}

TEST(ChannelParamCmd, DecodeParamInPlace)
{
    // The limit here is on the decoded output, 4094 characters: after 4093 letters there is room
    // for one more, so "%41" still becomes "A" although its three characters run past 4094 in the
    // input, and "%42" is dropped.
    struct {
        std::string in, out;
    } const cases[] = {
        {"A%20b+c", "A b c"},
        {"%E2%82%ACx", "\xE2\x82\xAC" "x"},
        {"cut%4", "cut%4"},
        {"", ""},
        {std::string(5000, 'a'), std::string(4094, 'a')},
        {std::string(5000, '+'), std::string(4094, ' ')},
        {std::string(4093, 'a') + "%41%42", std::string(4093, 'a') + "A"},
    };
    for (const auto& c : cases) {
        // Decoding overwrites its input, so each case gets a writable, terminated copy.
        std::vector<char> text(c.in.begin(), c.in.end());
        text.push_back('\0');
        CQRXCmd::DecodeParam(text.data());
        EXPECT_EQ(c.out, std::string(text.data())) << c.in.substr(0, 40);
    }
    CZVPCmd::DecodeParam(nullptr);  // ignored
}

// A file that cannot be opened gives an empty string. The search for secrets would then pass, but
// the search for the expected lines fails.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every stored value is logged under its label, except the secrets: auth,
// entrypwd and pwd leave the label alone, neither encoded nor decoded.
TEST(ChannelParamLog, LabelsValuesButNeverSecrets)
{
    // A writable array, because mkdtemp replaces the XXXXXX in place.
    char dir[] = "/tmp/chparamXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string path = std::string(dir) + "/log.txt";
    const std::wstring wpath(path.begin(), path.end());
    g_pLog->openFile(wpath.c_str());
    // Has to come before the parses, since their log lines are what the test reads back.
    g_pLog->setLevel(MOX_LOG_DBGX);

    // The second port is out of range: it must be logged as ignored while 8080 is still logged as
    // stored.
    const char* text =
        "auth=ZV_ID%3DQzAuthSecret&entrypwd=QzEntry%31&pwd=QzPass+word&title=Visible%20one&port=8080&"
        "prgmid=-12&vandel=redir.invalid&cat=3&ip=10.0.0.1&port=70000";
    Record r;
    ASSERT_EQ(0u, QRX_ParseChannelParam(text, &r));
    ASSERT_EQ(0u, ZVP_ParseChannelParam(text, &r));
    // Shows that the password really was decoded, so its plain form existed and could have reached
    // the log.
    EXPECT_STREQ("QzPass word", r.pwd);
    // Pushes out buffered lines before the file is read.
    g_pLog->flush();
    const std::string log = ReadAll(path);
    g_pLog->setLevel(MOX_LOG_EOPR);
    // The file goes first, as rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);

    // Each fragment is the part that encoding leaves unchanged, so one search covers both forms:
    // "QzPass" matches "QzPass+word" and "QzPass word".
    for (const char* secret : {"QzAuthSecret", "QzEntry", "QzPass"})
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    // The newline straight after the three secret labels proves that nothing follows them. Several
    // labels differ from their keys: prgmid is logged as chID, port as svrPort and vandel as
    // redirserver.
    for (const char* line : {"channel_param: authData\n", "channel_param: entrypwd\n", "channel_param: pwd\n",
                             "channel_param: title=Visible one\n", "channel_param: svrPort=8080\n",
                             "channel_param: chID=-12\n", "channel_param: redirserver=redir.invalid\n",
                             "channel_param: category=3\n", "channel_param: svrIP=10.0.0.1\n",
                             "channel_param: svrPort=70000 out of range, ignored\n"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
}

}  // namespace

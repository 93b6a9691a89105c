// The command-record exports of both generations through their C entry
// points: the terminated buffer of the get call, null arguments, the update
// that touches only the named fields, and set / update / reset cycles whose
// lists the sanitizer build checks for leaks. The string form itself is the
// codec's (its own tests).
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "CMoxLog.h"
#include "CQRXCommand.h"
#include "mox/CZVPCommand.h"
#include "zorvqrx/zorvqrx_command.h"

namespace {

constexpr uint32_t kInval = 0xE0000001;

// Percent-encodes every byte but letters and digits, as a caller would.
std::string Enc(const std::string& s)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// One generation's entry points under common names (P: QRX or ZVP).
#define CMD_EXPORTS(P)                               \
    static constexpr auto Set = &P##_SetCommand;     \
    static constexpr auto Get = &P##_GetCommand;     \
    static constexpr auto Reset = &P##_ResetCommand;
struct QrxApi {
    using Record = _QRX_COMMAND;
    using Codec = CQRXCommand;
    static constexpr const char* kProfile = "profileid=1&target=0&resH=1280&resV=720&qualityV=2000";
    CMD_EXPORTS(QRX)
    static char* Title(Record& r) { return r.prgmtitle; }
};
struct ZvpApi {
    using Record = _ZVP_COMMAND;
    using Codec = CZVPCommand;
    static constexpr const char* kProfile = "profile_id=1&target=0&resH=1280&resV=720&qualityV=2000";
    CMD_EXPORTS(ZVP)
    static char* Title(Record& r) { return r.title; }
};

#undef CMD_EXPORTS

template <class A>
class CommandExports : public ::testing::Test {
protected:
    using Record = typename A::Record;
    void SetUp() override
    {
        g_pLog->setLevel(0);
        std::memset(&rec, 0, sizeof rec);
    }
    void TearDown() override { EXPECT_EQ(0u, A::Reset(&rec)); }

    // A command string with the given profiles and streamer names.
    static std::string Text(int profiles, const std::string& streamers, const std::string& title = "t")
    {
        std::string list;
        for (int i = 0; i < profiles; ++i) list += (i ? "|" : "") + std::string(A::kProfile);
        return std::string("prgmid=42&") +
               (std::is_same_v<A, QrxApi> ? "prgmtitle=" : "title=") + Enc(title) + "&streamers=" + Enc(streamers) +
               "&streams=" + Enc(list);
    }
    static std::vector<std::string> Names(const Record& r)
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < QRX_COMMAND_STREAMERS && r.streamers[i] != nullptr; ++i) out.emplace_back(r.streamers[i]);
        return out;
    }
    static int Profiles(const Record& r)
    {
        int n = 0;
        for (auto* p = r.streams; p != nullptr; p = p->next) ++n;
        return n;
    }

    Record rec;
};
using Apis = ::testing::Types<QrxApi, ZvpApi>;
TYPED_TEST_SUITE(CommandExports, Apis);

TYPED_TEST(CommandExports, GetAlwaysTerminatesAndReportsTheFullLength)
{
    using A = TypeParam;
    ASSERT_EQ(0u, A::Set("prgmid=7", &this->rec));
    const uint32_t len = A::Get(&this->rec, nullptr, 0);
    ASSERT_GT(len, 10u);
    std::vector<char> full(len + 1);
    ASSERT_EQ(len, A::Get(&this->rec, full.data(), len + 1));
    const std::string text(full.data());
    ASSERT_EQ(len, text.size());
    EXPECT_NE(std::string::npos, text.find("prgmid=7"));

    struct Case {
        const char* what;
        uint32_t size;
        bool nullBuffer;
        size_t chars;  // characters written before the terminator; npos: nothing written
    } const cases[] = {
        {"size 0 writes nothing", 0, false, std::string::npos},
        {"size 1 writes the terminator alone", 1, false, 0},
        {"the exact length loses the last character", len, false, len - 1},
        {"length + 1 holds it all", len + 1, false, len},
        {"a larger buffer holds it all", len + 50, false, len},
        {"a null buffer measures", len + 50, true, std::string::npos},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buf(len + 60, 'X');
        EXPECT_EQ(len, A::Get(&this->rec, c.nullBuffer ? nullptr : buf.data(), c.size));
        if (c.chars == std::string::npos) {
            EXPECT_EQ(std::string(buf.size(), 'X'), std::string(buf.begin(), buf.end()));
            continue;
        }
        EXPECT_EQ(text.substr(0, c.chars), std::string(buf.data(), c.chars));
        EXPECT_EQ('\0', buf[c.chars]);
        EXPECT_EQ('X', buf[c.size]) << "written past the buffer";
    }
}

TYPED_TEST(CommandExports, NullArgumentsAnswerInvalidArgument)
{
    using A = TypeParam;
    char buf[8] = "keep";
    EXPECT_EQ(kInval, A::Set(nullptr, &this->rec));
    EXPECT_EQ(kInval, A::Set("prgmid=1", nullptr));
    EXPECT_EQ(kInval, A::Get(nullptr, buf, sizeof buf));
    EXPECT_STREQ("keep", buf);
    EXPECT_EQ(kInval, A::Reset(nullptr));
    if constexpr (std::is_same_v<A, QrxApi>) {
        EXPECT_EQ(kInval, QRX_UpdateCommand(nullptr, &this->rec));
        EXPECT_EQ(kInval, QRX_UpdateCommand("prgmid=1", nullptr));
    }
}

// Set, reset and set again with lists of several lengths: the sanitizer
// build finds any profile or name that is not released.
TYPED_TEST(CommandExports, ResetThenSetCyclesKeepNoLists)
{
    using A = TypeParam;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0u, A::Set(this->Text(2, "ann|bob|cy").c_str(), &this->rec));
        EXPECT_EQ(2, this->Profiles(this->rec));
        EXPECT_EQ((std::vector<std::string>{"ann", "bob", "cy"}), this->Names(this->rec));
        EXPECT_EQ(42, this->rec.prgmid);
        EXPECT_EQ(0u, A::Reset(&this->rec));
        EXPECT_EQ(nullptr, this->rec.streams);
        EXPECT_EQ(nullptr, this->rec.streamers[0]);
        EXPECT_EQ(42, this->rec.prgmid);  // the other fields stay
        ASSERT_EQ(0u, A::Set(this->Text(1, "dee").c_str(), &this->rec));
        EXPECT_EQ(1, this->Profiles(this->rec));
        EXPECT_EQ(std::vector<std::string>{"dee"}, this->Names(this->rec));
        EXPECT_EQ(0u, A::Reset(&this->rec));
    }
    // What the get writes, set into a fresh record, is the same record.
    ASSERT_EQ(0u, A::Set(this->Text(2, "x&y|%z", "a&b=c+d").c_str(), &this->rec));
    std::vector<char> text(A::Get(&this->rec, nullptr, 0) + 1);
    A::Get(&this->rec, text.data(), static_cast<uint32_t>(text.size()));
    typename A::Record again;
    std::memset(&again, 0, sizeof again);
    ASSERT_EQ(0u, A::Set(text.data(), &again));
    EXPECT_STREQ("a&b=c+d", A::Title(again));
    EXPECT_EQ(this->Names(this->rec), this->Names(again));
    EXPECT_EQ(2, this->Profiles(again));
    EXPECT_EQ(0u, A::Reset(&again));
}

using QrxCommandExports = CommandExports<QrxApi>;

TEST_F(QrxCommandExports, UpdateChangesOnlyTheNamedFields)
{
    ASSERT_EQ(0u, QRX_SetCommand("prgmid=5&resH=320&cat=2&prgmtitle=old&chat=room", &rec));
    _QRX_COMMAND expected;
    std::memcpy(&expected, &rec, sizeof rec);
    ASSERT_EQ(0u, QRX_UpdateCommand("resH=640&prgmtitle=new%20one&unknown=1", &rec));
    expected.resH = 640;
    std::memset(expected.prgmtitle, 0, sizeof expected.prgmtitle);
    std::strcpy(expected.prgmtitle, "new one");
    EXPECT_EQ(0, std::memcmp(&expected, &rec, sizeof rec));
    // An empty update changes nothing; a set starts from the reset values.
    ASSERT_EQ(0u, QRX_UpdateCommand("", &rec));
    EXPECT_EQ(0, std::memcmp(&expected, &rec, sizeof rec));
    ASSERT_EQ(0u, QRX_SetCommand("resH=1", &rec));
    EXPECT_EQ(-1, rec.prgmid);
    EXPECT_EQ(0, rec.cat);
    EXPECT_STREQ("", rec.chat);
}

// An update with a shorter streamer list releases the names it drops, and a
// profile list given again replaces the old one; the reset releases the rest.
TEST_F(QrxCommandExports, UpdateCyclesReleaseWhatTheyReplace)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0u, QRX_SetCommand(Text(2, "a|b|c|d").c_str(), &rec));
        ASSERT_EQ(0u, QRX_UpdateCommand(("streamers=" + Enc("e|f")).c_str(), &rec));
        EXPECT_EQ((std::vector<std::string>{"e", "f"}), Names(rec));
        EXPECT_EQ(nullptr, rec.streamers[2]);
        ASSERT_EQ(0u, QRX_UpdateCommand(("streams=" + Enc(QrxApi::kProfile)).c_str(), &rec));
        EXPECT_EQ(1, Profiles(rec));
        EXPECT_EQ(0u, QRX_ResetCommand(&rec));
    }
}

}  // namespace

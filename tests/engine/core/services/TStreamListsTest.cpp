// The stream profiles and streamer names of a command record, through the
// codec classes of both generations: their text forms, the parsers' edge
// cases, the count by target, and the deep copy of a codec's lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CMoxLog.h"
#include "CQRXCommand.h"
#include "mox/CZVPCommand.h"

namespace {

// '=', '&' and '|' as the list's encoding writes them, spelled out here so
// that the codec's own encoder is not its judge.
std::string Encoded(std::string text)
{
    // Only the three listed characters are replaced. Others, '%' included, pass through as they
    // are, so the expected texts must not contain anything else that the codec escapes.
    std::string out;
    for (char c : text) {
        if (c == '=') out += "%3d";
        else if (c == '&') out += "%26";
        else if (c == '|') out += "%7c";
        else out += c;
    }
    return out;
}

// Value initialization zeroes the fields without a parameter, baseline, passthrough and attrs
// among them, and leaves next null. The result is thus a complete one-element list until a test
// links it.
_QRX_MULTI_STREAM Profile(int id, int target, int resH, int resV, int fps, int qv, int sm, int freq, int qa)
{
    _QRX_MULTI_STREAM p{};
    p.profileid = id;
    p.target = target;
    p.resH = resH;
    p.resV = resV;
    p.fps = fps;
    p.qualityV = qv;
    p.soundmode = sm;
    p.freq = freq;
    p.qualityA = qa;
    return p;
}

// Flattens a linked list for comparison. The nodes are copied shallowly, so each copy's next still
// points into the original list and must not be followed once that list is released.
std::vector<_QRX_MULTI_STREAM> List(const _QRX_MULTI_STREAM* p)
{
    std::vector<_QRX_MULTI_STREAM> out;
    for (; p; p = p->next) out.push_back(*p);
    return out;
}

// Null slots are skipped, so a gap in the array does not show in the result. Tests that care about
// positions must look at rec.streamers directly.
std::vector<std::string> Names(const _QRX_COMMAND& rec)
{
    std::vector<std::string> out;
    for (const char* name : rec.streamers)
        if (name) out.emplace_back(name);
    return out;
}

// Each test gets its own initialized record, and TearDown hands it to Uninit even after a fatal
// assertion. Names placed in the record must therefore be heap strings that Uninit can release.
class StreamListsTest : public ::testing::Test {
protected:
    void SetUp() override { g_pLog->setLevel(0); }
    void TearDown() override { CQRXCommand::Uninit(&rec_); }
    // The lambda is called at once, so the record has been through Init before any test body or
    // TearDown can touch it.
    _QRX_COMMAND rec_ = [] {
        _QRX_COMMAND r;
        CQRXCommand::Init(&r);
        return r;
    }();
};

TEST_F(StreamListsTest, TwoProfilesAreWrittenAsOneEncodedText)
{
    // The second profile is built first because the first one links to it. Both live on the stack,
    // so this list must not go to releaseStreamProfile.
    _QRX_MULTI_STREAM second = Profile(2, 1, 640, 360, 25, 800, 1, 48000, 64);
    second.baseline = 1;
    second.passthrough = 2;
    second.attrs = 3;
    _QRX_MULTI_STREAM first = Profile(1, 0, 1280, 720, 30, 2000, 2, 44100, 128);
    first.next = &second;

    // The old content shows that a successful write replaces the output instead of appending to
    // it. The null list below is the contrast: it also returns 0, but leaves the text as it was.
    CStdStrA out("untouched");
    EXPECT_EQ(CQRXCommand::SerializeProfile(&first, &out), 0u);
    EXPECT_EQ(out, Encoded("profileid=1&target=0&resH=1280&resV=720&fps=30&qualityV=2000&soundmode=2&freq=44100"
                           "&qualityA=128&baseline=0&passthrough=0&attrs=0|profileid=2&target=1&resH=640&resV=360"
                           "&fps=25&qualityV=800&soundmode=1&freq=48000&qualityA=64&baseline=1&passthrough=2&attrs=3"));

    CStdStrA empty("untouched");
    EXPECT_EQ(CQRXCommand::SerializeProfile(nullptr, &empty), 0u);
    EXPECT_EQ(empty, "untouched");

    // The ZVP form spells its first key profile_id and ends at baseline, without passthrough and
    // attrs. Fields left at zero are still written.
    _ZVP_MULTI_STREAM z{};
    z.profile_id = 7;
    z.resV = 480;
    CStdStrA zout;
    EXPECT_EQ(CZVPCommand::SerializeProfile(&z, &zout), 0u);
    EXPECT_EQ(zout, Encoded("profile_id=7&target=0&resH=0&resV=480&fps=0&qualityV=0&soundmode=0&freq=0&qualityA=0"
                            "&baseline=0"));
}

TEST_F(StreamListsTest, ProfileTextsParseAsTheirCasesSay)
{
    // A piece survives only if a tested field is above 0; resH=10 or qualityA=1 is enough. When no
    // piece survives, the held profile 99 stays, otherwise the parsed list takes its place. In the
    // row with target=3 in the middle, the pieces around it give ids {1, 2} and bitrates {0, 9}.
    struct Case {
        const char* text;
        std::vector<int> ids;      // profileids of the list afterwards
        std::vector<int> qualityA; // and their audio bitrates
    };
    // The list held before each parse: one profile with profileid 99.
    const Case cases[] = {
        {"target=2&fps=30", {99}, {0}},                                   // no tested field: dropped
        {"qualityA=1", {0}, {1}},                                         // one tested field is enough
        {"resH=-1&resV=0&qualityV=0&qualityA=0", {99}, {0}},              // negative is not above 0
        {"PROFILEID=3&qualityA=5", {0}, {5}},                             // keys are case-sensitive
        {"profileid3&qualityA=5", {0}, {5}},                              // and need their '='
        {"profileid=1&resH=10||profileid=2&resH=10", {1}, {0}},           // "||" ends the scan
        {"|profileid=1&resH=10", {99}, {0}},                              // a leading '|' parses nothing
        {"profileid=1&resH=10|target=3|profileid=2&qualityA=9", {1, 2}, {0, 9}},  // invalid one in between
        {"profileid=4&&qualityA=9", {99}, {0}},                           // an empty field ends the piece
        {"profileid=5&qualityA=99999999999999999999", {5}, {2147483647}}, // numbers saturate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The node comes from the C heap because the codec takes over its release. Zeroed memory
        // gives it a null next and the qualityA of 0 that the rows keeping it expect.
        auto* held = static_cast<_QRX_MULTI_STREAM*>(calloc(1, sizeof(_QRX_MULTI_STREAM)));
        ASSERT_NE(held, nullptr);
        held->profileid = 99;
        held->resH = 1;
        _QRX_MULTI_STREAM* head = held;
        // The parser takes a mutable char pointer, so each row passes its own copy rather than the
        // literal.
        std::string text = c.text;
        EXPECT_EQ(CQRXCommand::DeserializeProfile(text.data(), &head), 0u);
        std::vector<int> ids, qa;
        for (const _QRX_MULTI_STREAM& p : List(head)) {
            ids.push_back(p.profileid);
            qa.push_back(p.qualityA);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(qa, c.qualityA);
        // Releases head, not held: after a successful parse head may point to a different list.
        CQRXCommand::releaseStreamProfile(head);
    }
}

TEST_F(StreamListsTest, StreamerTextsParseAsTheirCasesSay)
{
    // Builds 1025 names, one more than the parser keeps. The last one stored is n1023, so n1024 is
    // dropped and the call still returns 0.
    std::string many;
    for (int i = 0; i < 1025; ++i) many += "n" + std::to_string(i) + "|";
    // A name needs no closing bar at the end of the text, but an empty name ends the scan. So
    // "a||b|" yields only "a", and "|a" yields nothing.
    struct Case {
        std::string text;
        size_t count;
        std::string first, last;
    };
    const Case cases[] = {
        {"a|b|", 2, "a", "b"},
        {"a", 1, "a", "a"},
        {"|a", 0, "", ""},
        {"a||b|", 1, "a", "a"},
        {many, 1024, "n0", "n1023"},
    };
    for (const Case& c : cases) {
        // The prefix keeps the trace readable for the row with 1025 names.
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(CQRXCommand::DeserializeStreamers(c.text.c_str(), &rec_), 0u);
        const std::vector<std::string> names = Names(rec_);
        ASSERT_EQ(names.size(), c.count);
        // Names fill the slots from the first on.
        for (size_t i = 0; i < names.size(); ++i) EXPECT_NE(rec_.streamers[i], nullptr);
        // front() and back() are undefined on an empty vector, so rows that expect no names stop
        // at the size check.
        if (c.count) {
            EXPECT_EQ(names.front(), c.first);
            EXPECT_EQ(names.back(), c.last);
        }
        // Empties the record between rows. The next row can then be parsed into it, and no count
        // can include names from the row before.
        CQRXCommand::Uninit(&rec_);
    }
    // Either null argument gives 0xFFFFFFFF, unlike an empty result, which returns 0.
    EXPECT_EQ(CQRXCommand::DeserializeStreamers(nullptr, &rec_), 0xFFFFFFFFu);
    EXPECT_EQ(CQRXCommand::DeserializeStreamers("a|", nullptr), 0xFFFFFFFFu);
}

TEST_F(StreamListsTest, AShorterStreamerListLeavesNoStaleNames)
{
    // Three names, then one: slots 1 and 2 must be emptied, not merely slot 0 overwritten.
    ASSERT_EQ(CQRXCommand::DeserializeStreamers("a|b|c|", &rec_), 0u);
    ASSERT_EQ(CQRXCommand::DeserializeStreamers("x|", &rec_), 0u);
    EXPECT_EQ(Names(rec_), std::vector<std::string>{"x"});
    EXPECT_EQ(rec_.streamers[1], nullptr);

    // The same through an update of the command string.
    ASSERT_EQ(CQRXCommand::Deserialize("streamers=p%7cq%7cr%7c", &rec_, false), 0u);
    // Each %7c decodes to the bar that closes a name, so this value reaches the name parser as
    // "s|".
    ASSERT_EQ(CQRXCommand::Deserialize("streamers=s%7c", &rec_, false), 0u);
    EXPECT_EQ(Names(rec_), std::vector<std::string>{"s"});
}

TEST_F(StreamListsTest, StreamersAreWrittenEachWithItsBar)
{
    // The blank and the '&' stay as they are: this form escapes nothing itself, in contrast to
    // SerializeProfile.
    ASSERT_EQ(CQRXCommand::DeserializeStreamers("a b|c&d|", &rec_), 0u);
    CStdStrA out;
    EXPECT_EQ(CQRXCommand::SerializeStreamers(&rec_, &out), 0u);
    EXPECT_EQ(out, "a b|c&d|");

    // A name holding '|' cannot travel in this form: it is left out.
    free(rec_.streamers[0]);
    // The slot's old name was freed above, and the replacement comes from strdup because
    // TearDown's Uninit will release it like a parsed name.
    rec_.streamers[0] = strdup("x|y");
    EXPECT_EQ(CQRXCommand::SerializeStreamers(&rec_, &out), 0u);
    EXPECT_EQ(out, "c&d|");
}

TEST_F(StreamListsTest, ProfilesAreCountedByTarget)
{
    CQRXCommand codec;
    // Each piece carries one field above 0, so none is dropped. The argument -1 counts the whole
    // list, target 2 matches twice, and an absent target gives 0.
    const std::string list = Encoded("target=2&resH=1|target=0&resH=1|target=2&qualityA=1");
    ASSERT_EQ(codec.Deserialize(("streams=" + list).c_str()), 0u);
    EXPECT_EQ(codec.GetProfileCount(-1), 3u);
    EXPECT_EQ(codec.GetProfileCount(2), 2u);
    EXPECT_EQ(codec.GetProfileCount(0), 1u);
    EXPECT_EQ(codec.GetProfileCount(5), 0u);
}

// Checks that two codecs hold equal values in separate memory. The fixed numbers, three profiles
// and two names, belong to the text in CopiesAreDeepInBothGenerations and must change with it.
template <class Codec>
void ExpectDeepCopy(const Codec& from, const Codec& to)
{
    const auto& a = from.Command();
    const auto& b = to.Command();
    int profiles = 0;
    // The loop goes on while either list has a node. If one list is shorter, the assertion inside
    // fails and returns before the null pointer is followed.
    for (auto *p = a.streams, *q = b.streams; p || q; p = p->next, q = q->next, ++profiles) {
        ASSERT_TRUE(p && q);
        EXPECT_NE(p, q);
        EXPECT_EQ(p->resH, q->resH);
        EXPECT_EQ(p->target, q->target);
        EXPECT_EQ(p->qualityA, q->qualityA);
    }
    EXPECT_EQ(profiles, 3);
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(b.streamers[i], nullptr);
        EXPECT_NE(a.streamers[i], b.streamers[i]);
        EXPECT_STREQ(a.streamers[i], b.streamers[i]);
    }
    // The assignment target held a third name before, so a slot left over from it would show here.
    EXPECT_EQ(b.streamers[2], nullptr);
    EXPECT_EQ(std::memcmp(a.chname, b.chname, sizeof a.chname), 0);
}

template <class Codec>
void CheckCopies(const char* text)
{
    Codec from;
    ASSERT_EQ(from.Deserialize(text), 0u);
    const Codec built(from);
    ExpectDeepCopy(from, built);

    Codec assigned;
    // The target starts with more names than the source and a profile of its own, so the
    // assignment has old content to replace.
    ASSERT_EQ(assigned.Deserialize("streamers=old%7cname%7cthird%7c&streams=resH%3d9"), 0u);
    assigned = from;  // its own lists are released first (LeakSanitizer)
    ExpectDeepCopy(from, assigned);
    // The reference makes this an assignment of the object to itself. An operator that released
    // its lists before copying would destroy its own source, and the comparison below would fail.
    const Codec& self = assigned;
    assigned = self;
    ExpectDeepCopy(from, assigned);
}

TEST_F(StreamListsTest, CopiesAreDeepInBothGenerations)
{
    // The three profiles stay valid through different fields, resH, resV and qualityA, and have
    // different targets, so a node lost or copied twice is noticed.
    const std::string text = "chname=ch&streamers=" + Encoded("one|two|") + "&streams=" +
                             Encoded("target=1&resH=1|target=2&resV=2|target=3&qualityA=3");
    CheckCopies<CQRXCommand>(text.c_str());
    CheckCopies<CZVPCommand>(text.c_str());
}

}  // namespace

// Status texts and server notices of both channel generations: the network
// status text, the broadcast-information update with its 0x108 callback,
// system notices (taken once, hold-on, resurrected, far-future time stamps)
// with their 0x10C record, and the small accessors of the status interface.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ChannelAdmissionTestUtil.h"
#include "core/wire/TMsgHeader.h"

namespace {

// Adds nothing to AdmissionFixture. It only gives these cases a suite of their own, run once per
// channel type, with the fixture's Make(), AddStream(), events, clock and parts.
template <class C>
class StatusTest : public AdmissionFixture<C> {};
TYPED_TEST_SUITE(StatusTest, ChannelTypes);

// A non-zero result marks a sub-stream as pending. The last row of the status table mixes in
// 0xE000030A to show that the particular code does not matter.
constexpr MoxResult kNotReady = 0xE0000702;
// The entry for the server comes first in every status text, and it is the whole text when there
// are no sub-streams to list.
const std::string kServer = "idx=-1&parent=100@[10.0.0.1()]:3300";

std::string Entry(int idx, int reqbw, int realbw, int queue)
{
    return "idx=" + std::to_string(idx) + "&parent=100@[10.1.0." + std::to_string(idx + 1) +
           "()]:" + std::to_string(4000 + idx) + "&reqbw=" + std::to_string(reqbw) +
           "&realbw=" + std::to_string(realbw) + "&queue=" + std::to_string(queue) + "&lastseq=77";
}

// The in-streams' answers and the text each generation makes of them: QRX
// lists the measured sub-streams first and the pending ones after them at
// the measured average; ZVP lists every sub-stream with its own values.
TYPED_TEST(StatusTest, NetworkStatusText)
{
    using G = typename TestFixture::G;
    // Index 0 is QRX and the other generation is ZVP; the tests below pick their expected values
    // the same way.
    const bool qrx = G::kIndex == 0;
    struct Stream {
        MoxResult rc;
        double nominal, received;
    };
    struct Row {
        const char* name;
        std::vector<Stream> streams;
        std::string qrxText, zvpText;
    };
    // In the second row the rates are cut, not rounded: 380.9 shows as 380 and 500.7 as 500. QRX
    // then lists pending stream 1 last, with the average of the two measured nominal rates, 450,
    // and a real rate of 0. In the third row the received 10 is dropped by QRX but kept by ZVP.
    // With nothing measured there is no average to give, so QRX lists the server alone.
    const Row rows[] = {
        {"no in-streams", {}, kServer, kServer},
        {"one pending of three",
         {{0, 400, 380.9}, {kNotReady, 0, 0}, {0, 500.7, 450}},
         kServer + ";" + Entry(0, 400, 380, 0) + ";" + Entry(2, 500, 450, 2) + ";" + Entry(1, 450, 0, 1),
         kServer + ";" + Entry(0, 400, 380, 0) + ";" + Entry(1, 0, 0, 1) + ";" + Entry(2, 500, 450, 2)},
        {"a zero nominal rate is pending too",
         {{0, 0, 10}, {0, 300, 300}},
         kServer + ";" + Entry(1, 300, 300, 1) + ";" + Entry(0, 300, 0, 0),
         kServer + ";" + Entry(0, 0, 10, 0) + ";" + Entry(1, 300, 300, 1)},
        {"nothing measured", {{kNotReady, 0, 0}, {0xE000030A, 0, 0}}, kServer,
         kServer + ";" + Entry(0, 0, 0, 0) + ";" + Entry(1, 0, 0, 1)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto& ch = this->Make();
        for (const Stream& st : r.streams) {
            auto& s = this->AddStream();
            s.qualityRc = st.rc;
            s.nominal = st.nominal;
            s.received = st.received;
            // The queue length equals the index, so an entry paired with another stream's values
            // shows up even after QRX has reordered them.
            s.queueLength = s.idx;
        }
        const std::string& want = qrx ? r.qrxText : r.zvpText;
        EXPECT_EQ(want, ch.GetNetworkStatus());
        // Starts with old text so that the check also proves the overload replaces the string
        // instead of appending to it.
        CStdStrW wide(L"old");
        ch.GetNetworkStatus(&wide);
        EXPECT_EQ(std::wstring(want.begin(), want.end()), wide);
    }
}

// Stopped after joining: the caller's text stays; stopped before joining
// the text is still made.
TYPED_TEST(StatusTest, StoppedChannelLeavesTheCallersText)
{
    // This channel is stopped without having joined, so the server entry is still written over the
    // caller's text.
    auto& ch = this->Make();
    ch.GetNetworkStatus(nullptr);  // nothing to fill
    ch.Stop(0);
    CStdStrW text(L"caller's");
    ch.GetNetworkStatus(&text);
    EXPECT_EQ(std::wstring(kServer.begin(), kServer.end()), text);

    // After a join and a stop the two overloads differ: the one with a pointer leaves the string
    // alone, the other returns an empty string.
    auto& joined = this->Make();
    joined.SetJoined();
    joined.Stop(0);
    text = L"caller's";
    joined.GetNetworkStatus(&text);
    EXPECT_EQ(L"caller's", text);
    EXPECT_EQ("", joined.GetNetworkStatus());
}

// The record as a channel starts with before each row: every field set, so
// that a key left out shows as a field left alone.
void FillRecord(_CHANNEL_INFO& ci)
{
    ci.cat = 1;
    ci.maxVw = 2;
    ci.maxWarning = 3;
    // Bit 32 is set so that losing the upper half of the 64-bit options would show in the rows
    // without a BOPT key.
    ci.bropt = 0x100000004ull;
    ci.resH = 640;
    ci.resV = 480;
    ci.qV = 500;
    ci.fps = 15;
    ci.playlist = 9;
    std::strcpy(ci.title, "old title");
    std::strcpy(ci.desc, "old desc");
}

// The expected record after an update. The defaults repeat FillRecord and must change with it,
// apart from desc and password: those are empty because an update without DESC or PWD clears them,
// whereas a missing or empty TITLE keeps the old title.
struct Fields {
    uint16_t cat = 1, mv = 2;
    uint8_t maxWarning = 3;
    uint64_t bropt = 0x100000004ull;
    uint16_t resH = 640, resV = 480, qV = 500, fps = 15;
    uint32_t playlist = 9;
    std::string title = "old title", desc, password;
};

// Each row applies one text to a freshly filled record and compares every field, so both the keys
// present and the keys left out are checked.
TYPED_TEST(StatusTest, UpdateChannelInfoTable)
{
    using G = typename TestFixture::G;
    const bool qrx = G::kIndex == 0;
    const std::string longTitle(300, 'T');
    const std::string longDesc(600, 'D');
    struct Row {
        const char* name;
        std::string text;
        Fields want;
    };
    Fields all;
    // 3000000000 is above the signed 32-bit range but within the unsigned one, so both generations
    // must read the same number.
    all.cat = 3, all.mv = 4, all.maxWarning = 5, all.bropt = 3000000000ull, all.resH = 1280, all.resV = 720;
    all.qV = 900, all.fps = 30, all.playlist = 77;
    all.title = "New Title", all.desc = "New desc", all.password = "pw2";
    Fields longOnes;
    // Overlong texts are cut to 191 and 503 bytes, and the terminator checks below make sure that
    // the last byte of each array stays zero.
    longOnes.title = longTitle.substr(0, 191);
    longOnes.desc = longDesc.substr(0, 503);
    Fields oneKey;
    oneKey.fps = 25;
    Fields truncated;
    // Oversized numbers wrap to the width of their field: 70000 - 65536 = 4464 for 16 bits, 300 -
    // 256 = 44 for 8 bits, and -1 becomes the largest 32-bit value.
    truncated.cat = 4464, truncated.maxWarning = 44, truncated.playlist = 0xFFFFFFFFu;
    Fields bigBopt;
    // 8589934593 is 0x200000001. ZVP stops at the 32-bit maximum; keeping only the low 32 bits
    // would have given 1.
    bigBopt.bropt = qrx ? 0x200000001ull : 0xFFFFFFFFull;  // ZVP reads a 32-bit number
    Fields malformed;
    // Leading digits count and the rest is ignored, so 12x reads as 12, while abc has no digits
    // and overwrites the old value with 0.
    malformed.cat = 0, malformed.resH = 12;
    const Row rows[] = {
        {"every key",
         "CAT=3;MV=4;MAXWARNING=5;BOPT=3000000000;RESHOR=1280;RESVER=720;QUALITYV=900;FPS=30;PLAYLIST=77;"
         "TITLE=New%20Title;DESC=New%20desc;PWD=pw2",
         all},
        {"a 300-byte TITLE and a 600-byte DESC", "TITLE=" + longTitle + ";DESC=" + longDesc, longOnes},
        {"empty TITLE and DESC", "TITLE=;DESC=", Fields{}},
        {"missing keys and PWD", "FPS=25", oneKey},
        {"values cut to their fields", "CAT=70000;MAXWARNING=300;PLAYLIST=-1", truncated},
        {"a 64-bit BOPT", "BOPT=8589934593", bigBopt},
        {"a malformed number reads as 0", "CAT=abc;RESHOR=12x", malformed},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto& ch = this->Make();
        ch.Info().Update(FillRecord);
        // Sets a password beforehand, so that the rows without PWD prove it is cleared and not
        // merely unset.
        ch.Info().SetEntryPassword("oldpw");
        // The recorder belongs to the fixture and keeps counting over all rows, so only the
        // difference tells whether this update called back once.
        const size_t before = this->events.Count(0x108);
        ch.UpdateChannelInfo(r.text);
        EXPECT_EQ(before + 1, this->events.Count(0x108));
        Fields got;
        ch.Info().Read([&got](const _CHANNEL_INFO& ci) {
            got.cat = ci.cat, got.mv = ci.maxVw, got.maxWarning = ci.maxWarning, got.bropt = ci.bropt;
            got.resH = ci.resH, got.resV = ci.resV, got.qV = ci.qV, got.fps = ci.fps, got.playlist = ci.playlist;
            // strnlen keeps the read inside the array even if the terminator were missing, which
            // the checks below then report.
            got.title.assign(ci.title, strnlen(ci.title, sizeof(ci.title)));
            got.desc.assign(ci.desc, strnlen(ci.desc, sizeof(ci.desc)));
            EXPECT_EQ('\0', ci.title[sizeof(ci.title) - 1]);
            EXPECT_EQ('\0', ci.desc[sizeof(ci.desc) - 1]);
        });
        got.password = ch.GetPassword();
        const Fields& w = r.want;
        EXPECT_EQ(w.cat, got.cat);
        EXPECT_EQ(w.mv, got.mv);
        EXPECT_EQ(w.maxWarning, got.maxWarning);
        EXPECT_EQ(w.bropt, got.bropt);
        EXPECT_EQ(w.resH, got.resH);
        EXPECT_EQ(w.resV, got.resV);
        EXPECT_EQ(w.qV, got.qV);
        EXPECT_EQ(w.fps, got.fps);
        EXPECT_EQ(w.playlist, got.playlist);
        EXPECT_EQ(w.title, got.title);
        EXPECT_EQ(w.desc, got.desc);
        EXPECT_EQ(w.password, got.password);
    }
}

// The 0x10C record as the caller reads it: the code at offset 0, the text
// pointer right behind it.
struct NoticeSeen {
    uint32_t code;
    bool hasText;
    std::string text;
};
// Serves as both callback and parameter: SetCBParam must be given the recorder's address, because
// Callback casts its param back to this type.
struct NoticeRecorder {
    std::mutex mu;
    std::vector<NoticeSeen> seen;
    static int Callback(void* param, void*, unsigned short event, void* data)
    {
        auto* self = static_cast<NoticeRecorder*>(param);
        if (event != 0x10C || data == nullptr) return 0;
        const auto* raw = static_cast<const unsigned char*>(data);
        NoticeSeen n{};
        std::memcpy(&n.code, raw, 4);
        const char* text = nullptr;
        // The pointer sits at offset 4, which is not aligned for an 8-byte pointer, so it is
        // copied out bytewise instead of being read through a cast.
        std::memcpy(&text, raw + 4, sizeof(text));
        n.hasText = text != nullptr;
        // Copies the text, so the later checks do not depend on how long the channel keeps its
        // buffer.
        if (text != nullptr) n.text = text;
        std::lock_guard<std::mutex> g(self->mu);
        self->seen.push_back(n);
        return 0;
    }
};

TYPED_TEST(StatusTest, SysNotifyTakesEachNoticeOnce)
{
    using NoticeTime = typename TypeParam::NoticeTime;
    auto& ch = this->Make();
    NoticeRecorder rec;
    ch.SetCallback(&NoticeRecorder::Callback);
    ch.SetCBParam(&rec);
    const auto t = static_cast<NoticeTime>(TestClock::Now());
    // Only a time stamp above the last one kept is taken: t passes once, then t again and t - 1
    // are refused without a callback, and t + 1 passes.
    EXPECT_TRUE(ch.SysNotify(t, 7, "first"));
    EXPECT_FALSE(ch.SysNotify(t, 7, "first again"));
    EXPECT_FALSE(ch.SysNotify(t - 1, 7, "older"));
    EXPECT_TRUE(ch.SysNotify(t + 1, 8, ""));
    EXPECT_EQ(t + 1, ch.GetLastNoticeTime());
    ASSERT_EQ(2u, rec.seen.size());
    EXPECT_EQ(7u, rec.seen[0].code);
    EXPECT_TRUE(rec.seen[0].hasText);
    EXPECT_EQ("first", rec.seen[0].text);
    EXPECT_EQ(8u, rec.seen[1].code);
    EXPECT_FALSE(rec.seen[1].hasText);  // no text: a null pointer
    EXPECT_FALSE(ch.IsHoldOn());
    EXPECT_FALSE(ch.IsResurrected());
}

// Code 4 starts the hold-on. The limit is inclusive: it still holds at 1500 ms and ends at 1501,
// and its end brings no second 0x10C event.
TYPED_TEST(StatusTest, HoldOnLastsFifteenHundredMilliseconds)
{
    using NoticeTime = typename TypeParam::NoticeTime;
    auto& ch = this->Make();
    EXPECT_TRUE(ch.SysNotify(static_cast<NoticeTime>(TestClock::Now()), 4, ""));
    EXPECT_TRUE(ch.IsHoldOn());
    this->clock.Advance(1500);
    EXPECT_TRUE(ch.IsHoldOn());
    this->clock.Advance(1);
    EXPECT_FALSE(ch.IsHoldOn());
    EXPECT_EQ(1u, this->events.Count(0x10C));
}

// Code 5 marks the channel as resurrected without putting it on hold.
TYPED_TEST(StatusTest, ResurrectedNoticeSetsTheFlagAndCallsBack)
{
    using NoticeTime = typename TypeParam::NoticeTime;
    auto& ch = this->Make();
    EXPECT_TRUE(ch.SysNotify(static_cast<NoticeTime>(TestClock::Now()), 5, "back"));
    EXPECT_TRUE(ch.IsResurrected());
    EXPECT_FALSE(ch.IsHoldOn());
    EXPECT_EQ(1u, this->events.Count(0x10C));
}

// A time stamp more than a day ahead of the engine clock is applied but not
// kept, so the genuine notices after it are still taken; one a day ahead is kept.
TYPED_TEST(StatusTest, FarFutureNoticeDoesNotSilenceLaterOnes)
{
    using NoticeTime = typename TypeParam::NoticeTime;
    const uint64_t day = 86400000;
    auto& ch = this->Make();
    const uint64_t now = TestClock::Now();
    // One millisecond beyond the day: the notice takes effect, but the last notice time stays 0.
    EXPECT_TRUE(ch.SysNotify(static_cast<NoticeTime>(now + day + 1), 4, "bogus"));
    EXPECT_TRUE(ch.IsHoldOn());  // applied
    EXPECT_EQ(NoticeTime{0}, ch.GetLastNoticeTime());
    EXPECT_TRUE(ch.SysNotify(static_cast<NoticeTime>(now + 5), 7, ""));
    EXPECT_EQ(static_cast<NoticeTime>(now + 5), ch.GetLastNoticeTime());
    EXPECT_TRUE(ch.SysNotify(static_cast<NoticeTime>(now + day), 7, ""));
    EXPECT_EQ(static_cast<NoticeTime>(now + day), ch.GetLastNoticeTime());
    // now + 6 is newer than the second notice but older than the kept now + day, so it is refused
    // and adds no event to the three.
    EXPECT_FALSE(ch.SysNotify(static_cast<NoticeTime>(now + 6), 7, ""));
    EXPECT_EQ(3u, this->events.Count(0x10C));
}

// The same for broadcast-information versions: one more than 2^20 ahead of
// the newest is applied but not kept.
TYPED_TEST(StatusTest, FarAheadInformationVersionIsNotKept)
{
    auto& ch = this->Make();
    EXPECT_TRUE(ch.TakeBroadcastInfoSeq(10));
    // This is 1048587, one step past the limit counted from 10, so it is taken but 10 stays the
    // newest and 11 can follow. Below, the same number is exactly 2^20 ahead of 11, so it is kept
    // and 12 is refused.
    EXPECT_TRUE(ch.TakeBroadcastInfoSeq(10 + (1u << 20) + 1));
    EXPECT_TRUE(ch.TakeBroadcastInfoSeq(11));
    EXPECT_FALSE(ch.TakeBroadcastInfoSeq(11));
    EXPECT_TRUE(ch.TakeBroadcastInfoSeq(11 + (1u << 20)));
    EXPECT_FALSE(ch.TakeBroadcastInfoSeq(12));
}

// SYS_NOTIFY and BROADCAST_INFO bodies through the codec into a real
// channel, as a parent link delivers them: each notice taken once.
TYPED_TEST(StatusTest, NoticesThroughTheCodec)
{
    using G = typename TestFixture::G;
    auto& ch = this->Make();
    typename TChannelTraits<G>::Codec codec(false);
    const bool qrx = G::kIndex == 0;
    const uint64_t t = TestClock::Now();
    // The fixed part is the time stamp, a 4-byte code and a 4-byte text length. The stamp takes 8
    // bytes for QRX and 4 for ZVP, which gives 16 and 12; the text follows.
    std::vector<unsigned char> notice(qrx ? 16 : 12);
    size_t o = 0;
    if (qrx) {
        PutBE(notice.data(), 0, t, 8);
        o = 8;
    } else {
        PutBE(notice.data(), 0, t & 0xFFFFFFFFu, 4);
        o = 4;
    }
    PutBE(notice.data(), o, 4, 4);  // hold on
    const std::string text = "hold on";
    PutBE(notice.data(), o + 4, text.size(), 4);
    notice.insert(notice.end(), text.begin(), text.end());
    // The repeated delivery also returns 0: a duplicate is dropped quietly, not reported as an
    // error.
    for (int delivery = 0; delivery < 2; ++delivery)
        EXPECT_EQ(0u, codec.Process(&ch, 0x71, notice.data(), static_cast<unsigned>(notice.size()), nullptr));
    EXPECT_EQ(1u, this->events.Count(0x10C));
    EXPECT_EQ(1u, this->parts.log.Count("childs.broadcast"));  // passed on once
    EXPECT_TRUE(ch.IsHoldOn());

    const std::string info = "TITLE=Relayed;PWD=pw";
    // Four bytes of version, four of text length, then the text. Version 1 is repeated below, so
    // the second delivery is not applied.
    std::vector<unsigned char> body(8);
    PutBE(body.data(), 0, 1, 4);
    PutBE(body.data(), 4, info.size(), 4);
    body.insert(body.end(), info.begin(), info.end());
    for (int delivery = 0; delivery < 2; ++delivery)
        EXPECT_EQ(0u, codec.Process(&ch, 0x38, body.data(), static_cast<unsigned>(body.size()), nullptr));
    EXPECT_EQ(1u, this->events.Count(0x108));
    // The log is shared with the notice above: one broadcast for the notice and one for the
    // information.
    EXPECT_EQ(2u, this->parts.log.Count("childs.broadcast"));
    EXPECT_EQ("pw", ch.GetPassword());
    ch.Info().Read([](const _CHANNEL_INFO& ci) { EXPECT_STREQ("Relayed", ci.title); });
}

// The entry password never reaches the log; the notice's first line names
// its mark as the generation does.
TYPED_TEST(StatusTest, LogLinesOfTheUpdates)
{
    using G = typename TestFixture::G;
    using NoticeTime = typename TypeParam::NoticeTime;
    logtest::RunIsolated([this] {
        logtest::TempDir dir;
        LogTail log(dir.file("log.txt"));
        auto& ch = this->Make();
        ch.UpdateChannelInfo("TITLE=Shown;DESC=Told;PWD=MkSecretPw");
        // A stamp as small as 1234 is still taken, because a new channel's last notice time is 0.
        ch.SysNotify(static_cast<NoticeTime>(1234), 4, "");
        const std::string lines = log.Next();
        EXPECT_NE(std::string::npos, lines.find("title=Shown")) << lines;
        EXPECT_NE(std::string::npos, lines.find("desc=Told")) << lines;
        EXPECT_EQ(std::string::npos, lines.find("MkSecretPw")) << lines;
        const char* start = G::kIndex == 0 ? "start:tms=1234,code=0x00000004" : "start:seq=1234,code=0x00000004";
        EXPECT_NE(std::string::npos, lines.find(start)) << lines;
        EXPECT_NE(std::string::npos, lines.find("hold_on")) << lines;
    });
}

TYPED_TEST(StatusTest, SmallAccessors)
{
    auto& ch = this->Make();
    EXPECT_EQ(L"", ch.GetHoldingParent());
    ch.SetHoldingParentText("10.1.0.1");
    EXPECT_EQ(L"10.1.0.1", ch.GetHoldingParent());
    ch.SetCurrentUserNum(5);  // a viewer has no uplink: nothing happens

    auto caster = std::make_unique<FakeChannelCaster<typename TestFixture::G>>(&this->parts.log);
    // The channel takes ownership of the caster; this plain pointer is only for looking at it
    // while the channel holds it.
    auto* c = caster.get();
    ch.AttachCaster(std::move(caster));
    ch.SetCurrentUserNum(-1);
    EXPECT_EQ(-1, c->currentUsers);
    // Zero is a valid count; only negative numbers are ignored.
    ch.SetCurrentUserNum(0);
    EXPECT_EQ(0, c->currentUsers);
    ch.SetCurrentUserNum(42);
    EXPECT_EQ(42, c->currentUsers);

    // An empty chain answers -1, and appending more ids leaves the first one in place.
    EXPECT_EQ(-1, ch.GetFirstChannelIdInChain());
    ch.AppendChannelIdToChain(100);
    ch.AppendChannelIdToChain(101);
    EXPECT_EQ(100, ch.GetFirstChannelIdInChain());
}

TEST(ZvpChannel, SpecialFollowsOptionBit4)
{
    // No fixture here, so the test sets up the ZVP configuration itself, before the channel is
    // constructed.
    ScopedConfig<ZVPGeneration> config;
    CZVPChannel ch;
    EXPECT_FALSE(ch.IsSpecial());
    ch.Info().SetBroptBits(ZORVQRX_BROPT_SPECIAL, true);
    EXPECT_TRUE(ch.IsSpecial());
    // Clears the special bit together with bit 0, then sets the two lowest bits, to show that
    // other options do not make a channel special.
    ch.Info().SetBroptBits(ZORVQRX_BROPT_SPECIAL | 0x1, false);
    ch.Info().SetBroptBits(0x3, true);
    EXPECT_FALSE(ch.IsSpecial());
}

}  // namespace

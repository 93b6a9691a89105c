// The media-data exports of both generations through their C entry points,
// on real channels registered in the real registry: the chunk rules, the
// split on the way in (a recording uplink), the reassembly on the way out
// (units put in the channel's media queue), records, null arguments and the
// media-type list that outlives a new description.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CQRXChannelList.h"
#include "QRXCommon/LogTestSupport.h"
#include "engine/QueueTestUnits.h"
#include "core/channel/CMediaChunkRule.h"
#include "core/channel/TChannelCaster.h"
#include "core/services/CEngineClock.h"
#include "core/services/CEngineSettings.h"
#include "mox/CZVPChannelList.h"
#include "zorvqrx/zorvqrx_media.h"

namespace {

constexpr uint32_t kChunk = CMediaAttr::kChunk;
constexpr uint32_t kKey = CMediaAttr::kKeyFrame;
// The answer of a read that has no unit to give, whether the queue is empty, the channel is
// suspended or a started assembly got no last chunk. kInval below stands for null pointers and
// unknown handles instead.
constexpr uint32_t kEmpty = 0xE0000304;
constexpr uint32_t kInval = 0xE0000001;

// ---- the pure rules ----

TEST(MediaChunkRule, ChunkSizeTable)
{
    struct Case {
        int64_t chid;
        int subStreams;
        uint32_t qV, fps, want;
    };
    // The wanted size is the whole part of qV / fps times 128, kept between 4096 and 262144. 1000
    // / 30 gives 33 and 33 x 128 = 4224; 900 / 30 gives 30 and 3840, which is raised to 4096;
    // 60000 / 25 gives 2400, past the top, so 262144. The last three rows fall back to 4096
    // because an input is missing; the zero frame rate must also not end in a division.
    const Case cases[] = {
        {7, 4, 1000, 30, 4224},    // 33 kbit per frame
        {7, 4, 900, 30, 4096},     // 30: below 33
        {7, 4, 60000, 25, 262144}, // 2400: above 2047
        {7, 4, 61410, 30, 262016}, // 2047: the largest q x 128
        {7, 4, 1000, 0, 4096},     // no frame rate
        {-1, 4, 1000, 30, 4096},   // no id yet
        {7, 0, 1000, 30, 4096},    // no sub-streams
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.qV) + "/" + std::to_string(c.fps));
        EXPECT_EQ(c.want, CMediaChunkRule::ChunkSize(c.chid, c.subStreams, c.qV, c.fps));
    }
}

TEST(MediaChunkRule, SplitRuleInSigned64Bits)
{
    struct Case {
        int64_t len;
        bool key;
        bool split;
    };
    // With 4096-byte chunks the limit for a cut lies a quarter above the chunk: 5120 = 4096 + 1024
    // still travels whole and 5121 is cut. This spares a unit just over one chunk from being sent
    // with a tiny tail.
    const Case cases[] = {
        {10000, false, true}, {5000, false, false}, {5120, false, false}, {5121, false, true},
        {4096, false, false}, {4096, true, false},  // a key frame of one chunk: whole
        {3000, true, false},                         // a key frame shorter than a chunk: whole
        {0, true, false},      {5121, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.len) + (c.key ? " key" : ""));
        EXPECT_EQ(c.split, CMediaChunkRule::ShouldSplit(c.len, 4096, c.key));
    }
    // The bound is the larger of the configured byte count and 64 chunks. A setting of 1 gives 64
    // x 4096 = 262144, a setting of 1000 with the largest chunk gives 64 x 262144, and 2^30 is
    // already above the floor and stays as it is.
    EXPECT_EQ(64u * 4096, CMediaChunkRule::AssemblyBound(1, 4096));
    EXPECT_EQ(64u * 262144, CMediaChunkRule::AssemblyBound(1000, 262144));
    EXPECT_EQ(uint64_t(1) << 30, CMediaChunkRule::AssemblyBound(uint64_t(1) << 30, 4096));
}

// ---- the generations' entry points ----

struct QRXApi {
    using G = QRXGeneration;
    using Ch = CQRXChannel;
    using List = CQRXChannelList;
    using Ex = _QRX_MEDIA_DATAEX;
    using Holder = CQRXStreamData;
    // Taking the C entry points as constants lets one typed test body call either generation, for
    // example as A::Set(handle, &unit). A name used by a typed test must exist in both structures
    // with a matching meaning.
    static constexpr auto Set = &QRX_SetMediaDataEx;
    static constexpr auto SetShort = &QRX_SetMediaData;
    static constexpr auto Get = &QRX_GetMediaDataEx;
    static constexpr auto GetShort = &QRX_GetMediaData;
    static constexpr auto PeekAttr = &QRX_PeekMediaDataAttr;
    static constexpr auto Copy = &QRX_CopyMediaDataEx;
    static constexpr auto Clone = &QRX_CloneMediaDataEx;
    static constexpr auto Free = &QRX_FreeMediaDataEx;
    static constexpr auto FreeShort = &QRX_FreeMediaData;
    static constexpr auto MediaType = &QRX_GetMediaType;
    static constexpr auto Count = &QRX_GetQueueCount;
    static constexpr auto Gap = &QRX_GetQueueTimeGap;
    static constexpr auto TimeInfo = &QRX_GetTimeInfo;
    static constexpr auto Fps = &QRX_GetAveFPS;
    static constexpr auto QueuingTime = &QRX_GetBroadcastQueuingTime;
    static constexpr auto SetCastSize = &QRX_SetBroadcastQueueSize;
    static constexpr auto GetCastSize = &QRX_GetBroadcastQueueSize;
    static List& Registry() { return List::Instance(); }
};
// The counterpart of QRXApi. The member names must stay the same in both, since each typed test is
// instantiated once with either structure.
struct ZVPApi {
    using G = ZVPGeneration;
    using Ch = CZVPChannel;
    using List = CZVPChannelList;
    using Ex = _ZVP_MEDIA_DATAEX;
    using Holder = CZVPStreamData;
    static constexpr auto Set = &ZVP_SetMediaDataEx;
    static constexpr auto SetShort = &ZVP_SetMediaData;
    static constexpr auto Get = &ZVP_GetMediaDataEx;
    static constexpr auto GetShort = &ZVP_GetMediaData;
    static constexpr auto PeekAttr = &ZVP_PeekMediaDataAttr;
    static constexpr auto Copy = &ZVP_CopyMediaDataEx;
    static constexpr auto Clone = &ZVP_CloneMediaDataEx;
    static constexpr auto Free = &ZVP_FreeMediaDataEx;
    static constexpr auto FreeShort = &ZVP_FreeMediaData;
    static constexpr auto MediaType = &ZVP_GetMediaType;
    static constexpr auto Count = &ZVP_GetQueueCount;
    static constexpr auto Gap = &ZVP_GetQueueTimeGap;
    static constexpr auto TimeInfo = &ZVP_GetTimeInfo;
    static constexpr auto Fps = &ZVP_GetAveFPS;
    static constexpr auto QueuingTime = &ZVP_GetBroadcastQueuingTime;
    static constexpr auto SetCastSize = &ZVP_SetBroadcastQueueSize;
    static constexpr auto GetCastSize = &ZVP_GetBroadcastQueueSize;
    static List& Registry() { return List::Instance(); }
};

// An uplink that keeps a copy of every unit it is given.
template <class G>
class RecordingCaster : public TChannelCaster<G> {
public:
    // The payload is copied into a vector, so checks made after the export returns do not depend
    // on how long the unit's own buffer lives.
    struct Seen {
        typename G::Seq typeSeq;
        uint32_t attr;
        uint32_t type;
        std::vector<unsigned char> bytes;
    };
    void GetBroadcastInfo(uint32_t* seq, std::string* text) override
    {
        *seq = 0;
        text->clear();
    }
    MoxResult Open(const char*, const char*, uint16_t) override { return 0; }
    void Stop() override {}
    void Shutdown() override {}
    MoxResult AddData(TMediaDataEx<G>* u) override
    {
        // Refused units are not stored, so seen.size() stops growing at failAt and later calls are
        // refused as well. With failAt = 1 the first unit is kept and the second gets the error; a
        // negative value switches refusal off.
        if (failAt >= 0 && static_cast<int>(seen.size()) == failAt) return 0xE000030B;
        Seen s{u->typeSeq, u->attr, u->type, {}};
        s.bytes.assign(u->payload.data, u->payload.data + u->payload.size);
        seen.push_back(std::move(s));
        return 0;
    }
    void SetStopError(uint32_t) override {}
    void CutDown() override {}
    void SetCurrentUserNum(int) override {}
    int GetCurrentUserNum() const override { return 0; }
    void SetQueueSize(int size) override { queueSize = size; }
    int GetQueueSize() const override { return queueSize; }
    uint32_t GetQueueTime(uint32_t) override { return queueTime; }
    std::vector<Seen> seen;
    int failAt = -1;
    int queueSize = 7;
    uint32_t queueTime = 0;
};

// One registered channel with chunk size 4096 when chunked.
template <class A>
class Registered {
public:
    // Sets up the channel completely before it is registered, so a lookup finds it with its id,
    // rates and chunk flag in place. The check is an EXPECT because the fatal ASSERT macros cannot
    // be used in a constructor.
    explicit Registered(int64_t id, bool chunked) : ch_(new typename A::Ch(true)), id_(id)
    {
        ch_->SetChannelID(id);
        ch_->Info().Update([](_CHANNEL_INFO& ci) {
            ci.qV = 900;  // 30 kbit per frame: 4096
            ci.fps = 30;
        });
        ch_->Info().SetBroptBits(ZORVQRX_BROPT_CHUNKED, chunked);
        // The cell, not the channel pointer, is the handle that the C entry points are given. It
        // is kept apart because teardown has to detach and release it separately.
        cell_ = A::List::NewCell(ch_);
        EXPECT_EQ(0u, A::Registry().Add(id, ch_, cell_));
    }
    ~Registered()
    {
        // The order matters: the registry entry goes first, then the cell loses its pointer to the
        // channel, then the cell is released and flushed. The channel is deleted last, when
        // neither the registry nor the cell leads to it any more.
        A::Registry().Remove(id_, ch_);
        A::Registry().SetCellChannel(cell_, nullptr);
        A::Registry().AddReleased(cell_);
        A::Registry().FlushReleased();
        delete ch_;
    }
    typename A::Ch& ch() { return *ch_; }
    void* handle() { return cell_; }
    // Ownership of the recorder passes to the channel. The raw pointer is for looking at the
    // results and must not be deleted or used once the channel has let go of the recorder.
    RecordingCaster<typename A::G>* AttachRecorder()
    {
        auto c = std::make_unique<RecordingCaster<typename A::G>>();
        auto* raw = c.get();
        ch_->AttachCaster(std::move(c));
        return raw;
    }
    // A unit in the media queue (payload byte i = seq + i).
    void Queue(uint64_t seq, uint64_t typeSeq, uint32_t attr, uint32_t len, uint32_t type = MOX_MEDIA_VIDEO)
    {
        // The timestamp grows by 1000 per sequence number, so units queued with rising numbers
        // have a measurable time gap. A failed ASSERT below leaves only this helper; the calling
        // test runs on.
        auto* h = qtest::Make<typename A::Holder>(type, seq, typeSeq, attr, static_cast<int64_t>(seq) * 1000, len);
        ASSERT_EQ(0u, ch_->Queue().AddData(h));
    }

private:
    typename A::Ch* ch_;
    void* cell_;
    int64_t id_;
};

// Builds a record that borrows the vector's storage: the vector must outlive the record and must
// not be resized meanwhile. Such a record must not go to A::Free, which would release memory owned
// by the vector.
template <class A>
typename A::Ex Unit(uint32_t type, uint32_t attr, std::vector<unsigned char>& bytes, uint64_t typeSeq = 9)
{
    typename A::Ex u;
    std::memset(&u, 0, sizeof(u));
    u.typeSeq = static_cast<decltype(u.typeSeq)>(typeSeq);
    u.attr = attr;
    u.type = type;
    u.timestamp = 123;
    u.payload.size = static_cast<uint32_t>(bytes.size());
    u.payload.data = bytes.data();
    return u;
}

std::vector<unsigned char> Pattern(size_t n, unsigned seed)
{
    std::vector<unsigned char> v(n);
    // Each byte is 7 above the one before it, modulo 256: seed 3 gives 3, 10, 17 and so on.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed + i * 7);
    return v;
}

// The engine clock under the test, with a sleep that advances it.
class SleepClock {
public:
    // Installs both functions for the whole process, and the destructor takes them out again, so
    // the object has to live as long as the code under test reads the clock or sleeps.
    SleepClock() { CEngineClock::SetForTest(&Now, &Sleep); }
    ~SleepClock() { CEngineClock::SetForTest(nullptr); }
    static uint64_t Now() { return Value().load(); }
    static void Sleep(uint32_t ms) { Value().fetch_add(ms); }

private:
    // The value is static and is not reset by a new SleepClock. Tests therefore have to compare
    // differences between two readings, not absolute times.
    static std::atomic<uint64_t>& Value()
    {
        static std::atomic<uint64_t> v{5000000};
        return v;
    }
};

// Runs body(readLog) in a child process whose log goes, at the most detailed
// level, to a private file; readLog() answers what was written so far.
template <class Body>
void WithLog(Body&& body)
{
    // The log file, the log level and counters held in static storage are process-wide; in a child
    // process changes to them do not reach the other tests.
    logtest::RunIsolated([&] {
        logtest::TempDir dir;
        const std::string path = dir.file("log.txt");
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
        body([&] {
            // Lines may still sit in the logger's buffer, so it is flushed before the file is read
            // back.
            g_pLog->flush();
            return logtest::ReadFile(path);
        });
    });
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

template <class A>
class MediaExports : public ::testing::Test {
protected:
    // Gives each registration a fresh id, beginning at 710001. The counter belongs to the
    // fixture's instantiation, so both generations hand out the same numbers, which do not meet
    // because each has its own registry.
    static int64_t NextId()
    {
        static int64_t id = 710000;
        return ++id;
    }
};
using Apis = ::testing::Types<QRXApi, ZVPApi>;
TYPED_TEST_SUITE(MediaExports, Apis);

TYPED_TEST(MediaExports, SetSplitsBySignedRule)
{
    using A = TypeParam;
    struct Case {
        const char* name;
        bool chunked;
        uint32_t type;
        uint32_t attr;
        size_t len;
        std::vector<uint32_t> sizes;  // of the units the uplink got
        std::vector<uint32_t> attrs;
    };
    // The extra bit 0x100 shows that the caller's attribute bits reach the first chunk and are not
    // repeated on the later ones.
    const uint32_t own = kKey | 0x100;
    // In the first row 10000 - 2 x 4096 leaves 1808 for the last chunk. The words 0x40001, 0x40002
    // and 0x40004 mark the first, a middle and the last chunk; a cut into two, as with 5121 = 4096
    // + 1025, has no middle one. Units sent whole keep their attribute word unchanged.
    const Case cases[] = {
        {"10000 bytes in three chunks", true, MOX_MEDIA_VIDEO, own, 10000, {4096, 4096, 1808},
         {own | 0x40001, 0x40002, 0x40004}},
        {"5000 bytes whole", true, MOX_MEDIA_VIDEO, 0, 5000, {5000}, {0}},
        {"short key frame whole", true, MOX_MEDIA_VIDEO, kKey, 3000, {3000}, {kKey}},
        {"long key frame cut", true, MOX_MEDIA_VIDEO, kKey, 5121, {4096, 1025}, {kKey | 0x40001, 0x40004}},
        {"audio never cut", true, MOX_MEDIA_AUDIO, 0, 10000, {10000}, {0}},
        {"not chunked: whole", false, MOX_MEDIA_VIDEO, 0, 10000, {10000}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Registered<A> r(this->NextId(), c.chunked);
        auto* up = r.AttachRecorder();
        auto bytes = Pattern(c.len, 3);
        auto u = Unit<A>(c.type, c.attr, bytes);
        ASSERT_EQ(0u, A::Set(r.handle(), &u));
        // Fatal on purpose: the loop below indexes the expected lists by the number of recorded
        // units, so a surplus unit would read past their end.
        ASSERT_EQ(c.sizes.size(), up->seen.size());
        std::vector<unsigned char> joined;
        for (size_t i = 0; i < up->seen.size(); ++i) {
            EXPECT_EQ(c.sizes[i], up->seen[i].bytes.size()) << i;
            EXPECT_EQ(c.attrs[i], up->seen[i].attr) << i;
            EXPECT_EQ(9u, static_cast<uint64_t>(up->seen[i].typeSeq));
            EXPECT_EQ(c.type, up->seen[i].type);
            joined.insert(joined.end(), up->seen[i].bytes.begin(), up->seen[i].bytes.end());
        }
        EXPECT_EQ(bytes, joined);
        EXPECT_EQ(c.attr, u.attr);  // the caller's record is only read
    }
}

TYPED_TEST(MediaExports, SetStopsAtTheFirstRefusedChunk)
{
    using A = TypeParam;
    Registered<A> r(this->NextId(), true);
    auto* up = r.AttachRecorder();
    // The 10000 bytes would make three chunks. The recorder takes the first and refuses the
    // second; the export passes the recorder's code on to the caller, and the chunk already
    // delivered is not taken back.
    up->failAt = 1;
    auto bytes = Pattern(10000, 1);
    auto u = Unit<A>(MOX_MEDIA_VIDEO, 0, bytes);
    EXPECT_EQ(0xE000030Bu, A::Set(r.handle(), &u));
    EXPECT_EQ(1u, up->seen.size());
}

TYPED_TEST(MediaExports, SetWithoutUplinkAndShortRecord)
{
    using A = TypeParam;
    Registered<A> r(this->NextId(), false);
    auto bytes = Pattern(100, 1);
    auto u = Unit<A>(MOX_MEDIA_VIDEO, 0, bytes);
    EXPECT_EQ(0xE0000007u, A::Set(r.handle(), &u));  // a viewer has no uplink
    auto* up = r.AttachRecorder();
    _SHORT_MEDIA_DATA s;
    std::memset(&s, 0, sizeof(s));
    s.seq = 77;
    s.attr = kKey;
    s.type = MOX_MEDIA_VIDEO;
    s.payload.size = 100;
    s.payload.data = bytes.data();
    ASSERT_EQ(0u, A::SetShort(r.handle(), &s));
    ASSERT_EQ(1u, up->seen.size());
    // The short record has a single seq field, and its value arrives at the uplink as the unit's
    // typeSeq.
    EXPECT_EQ(77u, static_cast<uint64_t>(up->seen[0].typeSeq));
    EXPECT_EQ(kKey, up->seen[0].attr);
    EXPECT_EQ(bytes, up->seen[0].bytes);
}

// What a read handed out, its payload compared with the queue's pattern.
template <class A>
struct Taken {
    // The sequence number is widened to 64 bits so that tests can compare it alike for both
    // generations. After a failed read the remaining fields keep their zero and empty defaults.
    uint32_t rc = 0;
    uint64_t typeSeq = 0;
    uint32_t attr = 0;
    std::vector<unsigned char> bytes;
};
template <class A>
Taken<A> Read(void* h, uint32_t type = MOX_MEDIA_VIDEO)
{
    typename A::Ex out;
    std::memset(&out, 0, sizeof(out));
    Taken<A> t;
    t.rc = A::Get(h, type, &out);
    if (t.rc == 0) {
        t.typeSeq = static_cast<uint64_t>(out.typeSeq);
        t.attr = out.attr;
        // The bytes have to be copied before A::Free, which releases the payload and clears the
        // record. When the read fails, the output is neither looked at nor freed.
        t.bytes.assign(out.payload.data, out.payload.data + out.payload.size);
        A::Free(&out);
    }
    return t;
}
// The payload qtest::Make gives a unit of sequence number seq.
std::vector<unsigned char> Made(uint64_t seq, uint32_t len)
{
    std::vector<unsigned char> v(len);
    // The pattern starts at seq, so pieces of different units start differently: unit 1 begins 1,
    // 2, 3 and unit 2 begins 2, 3, 4. Joining chunks in the wrong order would therefore show up in
    // a comparison.
    for (uint32_t i = 0; i < len; ++i) v[i] = static_cast<unsigned char>(seq + i);
    return v;
}
std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

TYPED_TEST(MediaExports, ReassemblesChunksAndPassesWholeUnits)
{
    using A = TypeParam;
    Registered<A> r(this->NextId(), true);
    // The three chunks share type sequence 5 while their own sequence numbers run from 1 to 3; the
    // shared number ties them together. A single read takes all three and returns 4096 + 4096 +
    // 1808 = 10000 bytes.
    r.Queue(1, 5, kKey | kChunk | 0x1, 4096);
    r.Queue(2, 5, kChunk | 0x2, 4096);
    r.Queue(3, 5, kChunk | 0x4, 1808);
    r.Queue(4, 6, 0, 700);
    const auto t = Read<A>(r.handle());
    ASSERT_EQ(0u, t.rc);
    EXPECT_EQ(5u, t.typeSeq);
    EXPECT_EQ(kKey | kChunk | 0x1, t.attr);  // the first chunk's word
    EXPECT_EQ(Cat({Made(1, 4096), Made(2, 4096), Made(3, 1808)}), t.bytes);
    // A unit without the chunk bit is handed out as it is, even though the channel is marked as
    // chunked.
    const auto w = Read<A>(r.handle());
    ASSERT_EQ(0u, w.rc);
    EXPECT_EQ(Made(4, 700), w.bytes);
    EXPECT_EQ(kEmpty, Read<A>(r.handle()).rc);  // nothing pending: at once
}

TYPED_TEST(MediaExports, BrokenSequencesNeverReachTheCaller)
{
    using A = TypeParam;
    Registered<A> r(this->NextId(), true);
    // A middle chunk of another unit: dropped; the next first chunk starts afresh.
    r.Queue(1, 5, kChunk | 0x1, 100);
    // Type sequence 8 does not continue the assembly begun for 5, so both this chunk and the 100
    // bytes collected so far are lost.
    r.Queue(2, 8, kChunk | 0x2, 100);
    r.Queue(3, 5, kChunk | 0x4, 100);  // its assembly is gone: dropped too
    r.Queue(4, 9, kChunk | 0x1, 50);
    r.Queue(5, 9, kChunk, 20);          // no position bit: ignored
    r.Queue(6, 9, kChunk | 0x4, 60);
    // One read skips the broken units 1 to 3 and goes on to the next complete assembly, 50 + 60 =
    // 110 bytes, without reporting an error for what it dropped.
    auto t = Read<A>(r.handle());
    ASSERT_EQ(0u, t.rc);
    EXPECT_EQ(9u, t.typeSeq);
    EXPECT_EQ(Cat({Made(4, 50), Made(6, 60)}), t.bytes);
    // A whole unit during an assembly: returned, the assembly discarded.
    r.Queue(7, 10, kChunk | 0x1, 100);
    r.Queue(8, 11, 0, 30);
    // When the whole unit 8 is returned, this last chunk is still queued. The next read finds no
    // assembly for it, drops it and reports an empty queue.
    r.Queue(9, 10, kChunk | 0x4, 100);
    t = Read<A>(r.handle());
    ASSERT_EQ(0u, t.rc);
    EXPECT_EQ(11u, t.typeSeq);
    EXPECT_EQ(Made(8, 30), t.bytes);
    EXPECT_EQ(kEmpty, Read<A>(r.handle()).rc);
}

TYPED_TEST(MediaExports, ReassemblyIsBounded)
{
    using A = TypeParam;
    WithLog([&](auto readLog) {
        CEngineSettings::Set(EEngineSetting::ChunkAssemblyBytes, L"1");  // the floor: 64 chunks of 4096
        Registered<A> r(this->NextId(), true);
        uint64_t seq = 1;
        r.Queue(seq++, 5, kChunk | 0x1, 4096);
        // The first chunk and 63 middle ones make exactly 64 x 4096 = 262144 bytes, which still
        // fits. The 64th middle chunk goes over and ends the assembly, leaving 70 - 64 = 6 middle
        // chunks and the last one without a home: 1 + 6 + 1 = 8 rejected packets.
        for (int i = 0; i < 70; ++i) r.Queue(seq++, 5, kChunk | 0x2, 4096);
        r.Queue(seq++, 5, kChunk | 0x4, 10);
        // Remembers the sequence number of the next assembly's first chunk, 73 here, because the
        // expected payload pattern is computed from it.
        const uint64_t first = seq;
        r.Queue(seq++, 6, kChunk | 0x1, 10);
        r.Queue(seq++, 6, kChunk | 0x4, 20);
        const auto t = Read<A>(r.handle());
        // The setting is put back before the first fatal check, since a failing ASSERT would leave
        // the body and skip the reset.
        CEngineSettings::Set(EEngineSetting::ChunkAssemblyBytes, nullptr);
        ASSERT_EQ(0u, t.rc);
        EXPECT_EQ(6u, t.typeSeq);
        EXPECT_EQ(Cat({Made(first, 10), Made(first + 1, 20)}), t.bytes);
        const std::string log = readLog();
        // The 64th middle chunk overflows the bound; the six middle chunks
        // and the last chunk behind it find no assembly.
        EXPECT_EQ(8u, Occurrences(log, "error:invalid packet(5,5)"));
    });
}

TYPED_TEST(MediaExports, PendingAssemblyWaitsAboutOneSecond)
{
    using A = TypeParam;
    // Declared before the channel, so it is destroyed after it and the channel is still torn down
    // under the test clock. As time moves only when something sleeps, the measured wait is exact
    // and the test takes no real second.
    SleepClock clock;
    Registered<A> r(this->NextId(), true);
    r.Queue(1, 5, kChunk | 0x1, 100);
    // No last chunk follows, so the read holds an unfinished assembly. That makes it wait for more
    // data, where an empty queue with nothing pending answers at once.
    r.Queue(2, 5, kChunk | 0x2, 100);
    const uint64_t start = SleepClock::Now();
    EXPECT_EQ(kEmpty, Read<A>(r.handle()).rc);
    const uint64_t waited = SleepClock::Now() - start;
    EXPECT_EQ(1020u, waited);  // 102 waits of 10 ms
}

TYPED_TEST(MediaExports, SuspendedStoppedAndUnknown)
{
    using A = TypeParam;
    Registered<A> r(this->NextId(), false);
    r.Queue(1, 1, kKey, 10);
    r.Queue(2, 2, 0, 10);
    r.ch().Suspend(false);
    _SHORT_MEDIA_DATA s;
    // A filling other than zero reveals any write to the record, including one that only clears
    // it. The suspended read must leave each byte alone.
    std::memset(&s, 0xAB, sizeof(s));
    _SHORT_MEDIA_DATA before = s;
    EXPECT_EQ(kEmpty, A::GetShort(r.handle(), MOX_MEDIA_VIDEO, &s));
    EXPECT_EQ(0, std::memcmp(&before, &s, sizeof(s)));
    r.ch().Resume(false);
    // Suspending held the unit back without consuming it: after the resume, the first read still
    // delivers unit 1.
    ASSERT_EQ(0u, A::GetShort(r.handle(), MOX_MEDIA_VIDEO, &s));
    EXPECT_EQ(1u, s.seq);
    EXPECT_EQ(Made(1, 10), std::vector<unsigned char>(s.payload.data, s.payload.data + s.payload.size));
    A::FreeShort(&s);
    EXPECT_EQ(nullptr, s.payload.data);
    EXPECT_EQ(0u, A::PeekAttr(r.handle()));  // the next video unit carries no bits
    // Together with unit 2, still queued, these give timestamps 2000, 3000 and 4000, so the gap
    // must be positive before the stop and 0 after it.
    r.Queue(3, 3, 0, 10);
    r.Queue(4, 4, 0, 10);
    EXPECT_GT(A::Gap(r.handle(), 0, MOX_MEDIA_VIDEO), 0);
    r.ch().Stop(0);
    EXPECT_EQ(0, A::Gap(r.handle(), 0, MOX_MEDIA_VIDEO));

    // Unknown handles: neutral values.
    int dummy = 0;
    void* unknown = &dummy;
    typename A::Ex out;
    std::memset(&out, 0, sizeof(out));
    int64_t f = 0, c = 0, l = 0;
    uint32_t n = 99;
    EXPECT_EQ(kInval, A::Get(unknown, MOX_MEDIA_VIDEO, &out));
    EXPECT_EQ(kInval, A::Set(unknown, &out));
    EXPECT_EQ(0u, A::PeekAttr(unknown));
    EXPECT_EQ(0u, A::Count(unknown, 0, MOX_MEDIA_VIDEO));
    EXPECT_EQ(0, A::Gap(unknown, 0, MOX_MEDIA_VIDEO));
    EXPECT_EQ(kInval, A::TimeInfo(unknown, MOX_MEDIA_VIDEO, &f, &c, &l));
    EXPECT_EQ(0u, A::Fps(unknown));
    EXPECT_EQ(nullptr, A::MediaType(unknown, &n));
    // The count is left as it was for an unknown handle, so a caller must go by the null list and
    // not by the count.
    EXPECT_EQ(99u, n);
    EXPECT_EQ(0u, A::QueuingTime(unknown, MOX_MEDIA_VIDEO));
    EXPECT_EQ(kInval, A::SetCastSize(unknown, 0, 5));
    // This getter returns an int, so the error code arrives as a negative number and needs the
    // cast for the comparison.
    EXPECT_EQ(static_cast<int>(kInval), A::GetCastSize(unknown, 0));
    EXPECT_EQ(kInval, A::Get(nullptr, MOX_MEDIA_VIDEO, &out));
}

TYPED_TEST(MediaExports, NullPointersComeFirst)
{
    using A = TypeParam;
    Registered<A> r(this->NextId(), true);
    auto* up = r.AttachRecorder();
    r.Queue(1, 1, kKey, 10);
    int64_t t = 5;
    uint32_t n = 3;
    struct Case {
        const char* name;
        uint32_t rc;
    };
    // The calls run while the table is being built, in the order written. The checks after the
    // loop thus cover the joint effect of all of them: t unchanged although two of its three
    // pointers were valid, nothing sent, and unit 1 still queued.
    const Case cases[] = {
        {"set null unit", A::Set(r.handle(), nullptr)},
        {"set null short unit", A::SetShort(r.handle(), nullptr)},
        {"get null out", A::Get(r.handle(), MOX_MEDIA_VIDEO, nullptr)},
        {"get null short out", A::GetShort(r.handle(), MOX_MEDIA_VIDEO, nullptr)},
        {"time info null first", A::TimeInfo(r.handle(), MOX_MEDIA_VIDEO, nullptr, &t, &t)},
        {"time info null current", A::TimeInfo(r.handle(), MOX_MEDIA_VIDEO, &t, nullptr, &t)},
        {"time info null last", A::TimeInfo(r.handle(), MOX_MEDIA_VIDEO, &t, &t, nullptr)},
    };
    for (const Case& c : cases) EXPECT_EQ(kInval, c.rc) << c.name;
    EXPECT_EQ(5, t);
    EXPECT_TRUE(up->seen.empty());
    EXPECT_EQ(1u, Read<A>(r.handle()).typeSeq);  // nothing was taken
    EXPECT_EQ(nullptr, A::MediaType(r.handle(), nullptr));
    EXPECT_EQ(3u, n);

    // Copy and clone: exactly one null touches nothing; both null is 0.
    auto bytes = Pattern(10, 1);
    auto src = Unit<A>(MOX_MEDIA_VIDEO, 1, bytes);
    // The filling and the two snapshots below make a write to either record visible, even when the
    // call reports an error.
    typename A::Ex dst;
    std::memset(&dst, 0x5A, sizeof(dst));
    const typename A::Ex dstBefore = dst;
    const typename A::Ex srcBefore = src;
    for (auto fn : {A::Copy, A::Clone}) {
        EXPECT_EQ(kInval, fn(&src, nullptr));
        EXPECT_EQ(kInval, fn(nullptr, &dst));
        EXPECT_EQ(0u, fn(nullptr, nullptr));
    }
    EXPECT_EQ(0, std::memcmp(&dst, &dstBefore, sizeof(dst)));
    EXPECT_EQ(0, std::memcmp(&src, &srcBefore, sizeof(src)));
}

TYPED_TEST(MediaExports, CopyOwnsItsPayloadCloneSharesIt)
{
    using A = TypeParam;
    typename A::Ex src;
    std::memset(&src, 0, sizeof(src));
    src.crc = 0x1234;
    src.attr = kKey;
    // The payload must come from the library's own allocation, because it is later released
    // through A::Free; a vector's storage would not do here.
    ASSERT_EQ(0, BINSet(&src.payload, "abcdef", 6));
    typename A::Ex copy, clone;
    std::memset(&copy, 0, sizeof(copy));
    std::memset(&clone, 0, sizeof(clone));
    // On success copy and clone return the source's crc value, not 0, so a non-zero result alone
    // does not mean failure.
    EXPECT_EQ(0x1234u, A::Copy(&src, &copy));
    EXPECT_NE(src.payload.data, copy.payload.data);
    EXPECT_EQ(0, std::memcmp(copy.payload.data, "abcdef", 6));
    EXPECT_EQ(kKey, copy.attr);
    EXPECT_EQ(0x1234u, A::Clone(&src, &clone));
    // Both records now hold the same pointer. Once the clone is freed, src.payload.data dangles,
    // so src must be neither read through nor freed after that.
    EXPECT_EQ(src.payload.data, clone.payload.data);
    // The shared payload is freed once, through the clone; the copy on its own.
    A::Free(&clone);
    EXPECT_EQ(nullptr, clone.payload.data);
    EXPECT_EQ(0u, clone.attr);
    A::Free(&copy);
    A::Free(nullptr);
}

TYPED_TEST(MediaExports, AttributeCalls)
{
    _SHORT_MEDIA_DATA s;
    std::memset(&s, 0, sizeof(s));
    // Calls of both generations are mixed on one record, as the short record type is common to
    // them. The getter answers true only if all bits asked for are set: after 0x1 is reset,
    // 0x10001 fails while 0x10000 still holds.
    QRX_SetMediaDataAttr(&s, 0x10001);
    EXPECT_TRUE(QRX_GetMediaDataAttr(&s, 0x10001));
    ZVP_ResetMediaDataAttr(&s, 0x1);
    EXPECT_FALSE(ZVP_GetMediaDataAttr(&s, 0x10001));
    EXPECT_TRUE(QRX_GetMediaDataAttr(&s, 0x10000));
    EXPECT_FALSE(QRX_GetMediaDataAttr(nullptr, 0));
    QRX_SetMediaDataAttr(nullptr, 1);
    typename TypeParam::Ex e;
    std::memset(&e, 0, sizeof(e));
    // The extended calls take the generation's own record type. With if constexpr the branch for
    // the other generation is discarded at instantiation; a plain if would have to compile both.
    if constexpr (std::is_same_v<TypeParam, QRXApi>) {
        QRX_SetMediaDataAttrEx(&e, 0x40001);
        EXPECT_TRUE(QRX_GetMediaDataAttrEx(&e, 0x40000));
        EXPECT_FALSE(QRX_GetMediaDataAttrEx(nullptr, 0));
    } else {
        ZVP_SetMediaDataAttrEx(&e, 0x40001);
        EXPECT_TRUE(ZVP_GetMediaDataAttrEx(&e, 0x40000));
        EXPECT_FALSE(ZVP_GetMediaDataAttrEx(nullptr, 0));
    }
}

TYPED_TEST(MediaExports, BroadcastQueueFigures)
{
    using A = TypeParam;
    Registered<A> r(this->NextId(), false);
    // A known channel without an uplink answers -1, which differs from the invalid-argument code
    // given for an unknown handle.
    EXPECT_EQ(-1, A::GetCastSize(r.handle(), 0));  // no uplink
    EXPECT_EQ(0u, A::QueuingTime(r.handle(), MOX_MEDIA_VIDEO));
    auto* up = r.AttachRecorder();
    EXPECT_EQ(0u, A::SetCastSize(r.handle(), 0, 42));
    EXPECT_EQ(42, A::GetCastSize(r.handle(), 0));
    EXPECT_EQ(-1, A::GetCastSize(r.handle(), 1));  // no sub-channel there
    up->queueTime = 6000;
    WithLog([&](auto readLog) {
        // Six equal delays have to produce two log lines, so the caller is told the figure each
        // time while the log is thinned out. The search below matches the 6000 ms text only and
        // says nothing about the 4999 ms call.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(6000u, A::QueuingTime(r.handle(), MOX_MEDIA_VIDEO));
        up->queueTime = 4999;
        EXPECT_EQ(4999u, A::QueuingTime(r.handle(), MOX_MEDIA_VIDEO));
        // The 1st and the 6th delay of this generation's count are logged
        // (the count starts at 0 in this child process).
        EXPECT_EQ(2u, Occurrences(readLog(), "delay=6000[ms]"));
    });
}

// A record with n media types whose format blocks hold the byte b.
struct OwnedInfo {
    // The record points into ptrs, whose entries point into types, and all types share one format
    // block. A copied OwnedInfo would still point into the original's vectors, so it should be
    // used where it was built.
    _CHANNEL_INFO info{};
    std::vector<_ZQMS_AMMediaType> types;
    std::vector<_ZQMS_AMMediaType*> ptrs;
    std::vector<unsigned char> block;
    OwnedInfo(uint32_t n, unsigned char b) : types(n), ptrs(n), block(16, b)
    {
        for (uint32_t i = 0; i < n; ++i) {
            std::memset(&types[i], 0, sizeof(types[i]));
            types[i].majorType[0] = b;
            types[i].formatLength = 16;
            types[i].formatBlock = block.data();
            ptrs[i] = &types[i];
        }
        info.mediaTypeCount = n;
        info.mediaTypes = ptrs.data();
    }
};

TYPED_TEST(MediaExports, MediaTypeListOutlivesANewDescription)
{
    using A = TypeParam;
    Registered<A> r(this->NextId(), false);
    // The two descriptions differ in count and in fill byte, so a list that had been overwritten
    // by the second one would be noticed.
    OwnedInfo first(2, 0x11), second(1, 0x22);
    ASSERT_EQ(0u, r.ch().Info().CopyChannelInfo(&first.info));
    uint32_t n = 0;
    _ZQMS_AMMediaType** list = A::MediaType(r.handle(), &n);
    ASSERT_EQ(2u, n);
    ASSERT_NE(nullptr, list);
    // A new description replaces the list; the one handed out stays readable.
    ASSERT_EQ(0u, r.ch().Info().CopyChannelInfo(&second.info));
    // Clearing the description as well shows that the first list survives both a replacement and a
    // release of the channel's data.
    r.ch().Info().FreeChannelInfo();
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(0x11, list[i]->majorType[0]);
        // Byte 15 is the last of the 16-byte format block, so the nested block must have stayed
        // alive too, not just the array of types.
        EXPECT_EQ(0x11, list[i]->formatBlock[15]);
    }
    uint32_t m = 0;
    EXPECT_EQ(nullptr, A::MediaType(r.handle(), &m));  // cleared now
    EXPECT_EQ(0u, m);
}

}  // namespace

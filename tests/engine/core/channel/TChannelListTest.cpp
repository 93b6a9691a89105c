// The channel registry of both generations on fake channels: the life of a
// handle, references that keep a released channel alive, stale and foreign
// handles, registration and lookups, Clear, the channel summaries, the
// viewer-attribute update, the collection walks and the job cycle. The
// generations' differences are checked where they show.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <type_traits>
#include <vector>

#include "FakeListChannel.h"
#include "QRXCommon/LogTestSupport.h"
#include "QRXUPnPCheck.h"
#include "engine/core/services/EngineTestClock.h"
#include "mox/ZVPUPnPCheck.h"

namespace {

// The network mode the registry reads, per generation (one place to change
// when the variables move).
template <class G>
std::atomic<int32_t>& NetModeVar()
{
    if constexpr (std::is_same_v<G, QRXGeneration>)
        return g_netMode;
    else
        return g_zvp_netMode;
}

// Lines of level 3 and above go to a file of dir; its path.
std::string OpenLog(logtest::TempDir& dir)
{
    const std::string path = dir.file("list.log");
    g_pLog->openFile(logtest::Widen(path).c_str());
    g_pLog->setLevel(MOX_LOG_INFO);
    return path;
}

template <class G>
class ChannelListTest : public ::testing::Test {
protected:
    using Ch = FakeListChannel<G>;
    using List = FakeChannelList<G>;
    static constexpr bool kQRX = std::is_same_v<G, QRXGeneration>;

    ScopedEngineClock clock;
    PartsLog log;
    std::unique_ptr<List> list = std::make_unique<List>();

    ~ChannelListTest() override
    {
        // Whatever a test left registered or parked is freed here.
        list->SetTimeout(20);
        list->Clear();
        list.reset();
    }

    Ch* New(int64_t id) { return new Ch(&log, id); }
    // Opens a channel as the C interface will: a cell, then Add.
    void* Register(Ch* ch)
    {
        void* cell = List::NewCell(ch);
        EXPECT_NE(nullptr, cell);
        EXPECT_EQ(0u, list->Add(ch->GetChannelID(), ch, cell));
        return cell;
    }
    // A switch of the handle to next (same cell), then the old one's release.
    void Switch(void* cell, Ch* old, Ch* next)
    {
        list->Lock();
        EXPECT_TRUE(list->SetCellChannel(cell, next));
        EXPECT_EQ(0u, list->Add(next->GetChannelID(), next, cell));
        list->Unlock();
        list->Remove(old->GetChannelID(), old);
        list->AddDeleted(old);
    }
    // A release: the cell emptied, the channel closed, removed and parked, the
    // cell parked.
    void Release(void* cell, Ch* ch)
    {
        list->Lock();
        EXPECT_TRUE(list->SetCellChannel(cell, nullptr));
        list->Unlock();
        ch->Close();
        list->Remove(ch->GetChannelID(), ch);
        list->AddDeleted(ch);
        list->AddReleased(cell);
    }
    bool Deleted(int64_t id) { return log.Count("deleted:" + std::to_string(id)) == 1; }
};

using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(ChannelListTest, Generations);

// ---- handles and references ---------------------------------------------

// A handle through its life: open, calls, a switch that keeps the handle,
// release, the flushes; after the cell is freed the handle resolves to
// nothing and is never read.
TYPED_TEST(ChannelListTest, HandleLife)
{
    auto& list = *this->list;
    auto* a = this->New(1);
    auto* b = this->New(2);
    void* cell = nullptr;
    struct Step {
        const char* what;
        std::function<void()> act;
        typename TestFixture::Ch* inCell;  // what GetChannel gives
        bool exists;                       // Exist(cell)
        bool aDeleted, bDeleted;
    };
    const Step steps[] = {
        {"add", [&] { cell = this->Register(a); }, a, true, false, false},
        {"get and release", [&] { list.ReleaseChannel(list.GetChannel(cell)); }, a, true, false, false},
        {"switch", [&] { this->Switch(cell, a, b); }, b, true, false, false},
        {"flush deleted", [&] { list.FlushDeleted(); }, b, true, true, false},
        {"release", [&] { this->Release(cell, b); }, nullptr, false, true, false},
        {"flush deleted", [&] { list.FlushDeleted(); }, nullptr, false, true, true},
        {"flush released", [&] { list.FlushReleased(); }, nullptr, false, true, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        auto* got = list.GetChannel(cell);
        EXPECT_EQ(s.inCell, got);
        if (got != nullptr) {
            EXPECT_EQ(1, got->GetRefCount());
            list.ReleaseChannel(got);
            EXPECT_EQ(0, got->GetRefCount());
        }
        EXPECT_EQ(s.exists, list.Exist(cell));
        EXPECT_EQ(s.aDeleted, this->Deleted(1));
        EXPECT_EQ(s.bDeleted, this->Deleted(2));
    }
    // The cell is freed: every handle operation refuses it without reading it.
    EXPECT_EQ(nullptr, list.GetChannel(cell));
    EXPECT_EQ(nullptr, list.TryGetChannel(cell, 10));
    list.ReleaseChannel(cell);
    EXPECT_FALSE(list.SetCellChannel(cell, nullptr));
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(nullptr, list.GetChannelContainer(1));
    EXPECT_EQ(nullptr, list.GetChannelContainer(2));
}

// A channel released while a call holds it survives the release, every flush
// and the 5001 ms bound, and is freed at the first flush after the call let go.
TYPED_TEST(ChannelListTest, ReferencedChannelOutlivesItsRelease)
{
    auto& list = *this->list;
    auto* a = this->New(1);
    void* cell = this->Register(a);
    auto* held = list.GetChannel(cell);
    ASSERT_EQ(a, held);
    this->Release(cell, a);
    for (uint64_t step : {0, 1000, 4000, 1, 10000, 60000}) {
        this->clock.Advance(step);
        list.FlushDeleted();
        list.FlushReleased();
        ASSERT_FALSE(this->Deleted(1)) << "freed while held, after " << step;
        (void)held->Use();
        EXPECT_EQ(1, held->GetRefCount());
    }
    list.ReleaseChannel(held);
    EXPECT_FALSE(this->Deleted(1)) << "only the flush frees";
    list.FlushDeleted();
    EXPECT_TRUE(this->Deleted(1));
}

// The still-held line: not before 5001 ms after AddDeleted, then once.
TYPED_TEST(ChannelListTest, HeldChannelIsLoggedOnceAfterTheBound)
{
    logtest::RunIsolated([this] {
        logtest::TempDir dir;
        const std::string path = OpenLog(dir);
        auto& list = *this->list;
        auto* a = this->New(41);
        a->root = 40;
        void* cell = this->Register(a);
        auto* held = list.GetChannel(cell);
        this->Release(cell, a);
        const std::string line = "error:[41/40] m_refCount=1 tmGap=";
        auto count = [&] {
            g_pLog->flush();
            const std::string text = logtest::ReadFile(path);
            size_t n = 0;
            for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
            return n;
        };
        this->clock.Advance(5000);
        list.FlushDeleted();
        EXPECT_EQ(0u, count());
        this->clock.Advance(1);
        list.FlushDeleted();
        EXPECT_EQ(1u, count());
        this->clock.Advance(1000);
        list.FlushDeleted();
        EXPECT_EQ(1u, count());
        list.ReleaseChannel(held);
        list.FlushDeleted();
        g_pLog->flush();
        const std::string text = logtest::ReadFile(path);
        EXPECT_NE(std::string::npos, text.find("[41/40] m_refCount=1\n")) << text;     // AddDeleted
        EXPECT_NE(std::string::npos, text.find("[41/40] m_refCount=0 tmGap=6001")) << text;  // the free
        EXPECT_NE(std::string::npos, text.find(std::is_same_v<TypeParam, QRXGeneration> ? "(CQRXChannelList::"
                                                                                       : "(CZVPChannelList::"));
        list.Clear();
    });
}

// Handles the registry never registered, or null, resolve to nothing, change
// no count and are not written.
TYPED_TEST(ChannelListTest, ForeignAndNullHandles)
{
    auto& list = *this->list;
    auto* a = this->New(1);
    void* cell = this->Register(a);
    void* foreign = static_cast<void*>(a);  // a slot that holds the channel, but not a cell of the registry
    void* slot = &foreign;
    for (void* h : {static_cast<void*>(nullptr), slot}) {
        EXPECT_EQ(nullptr, list.GetChannel(h));
        EXPECT_EQ(nullptr, list.TryGetChannel(h, 5));
        list.ReleaseChannel(h);
        EXPECT_FALSE(list.Exist(h));
        EXPECT_FALSE(list.SetCellChannel(h, nullptr));
    }
    EXPECT_EQ(static_cast<void*>(a), foreign);
    EXPECT_EQ(0, a->GetRefCount());
    list.ReleaseChannel(static_cast<typename TestFixture::Ch*>(nullptr));
    // An empty cell gives nothing and changes no count.
    ASSERT_TRUE(list.SetCellChannel(cell, nullptr));
    EXPECT_EQ(nullptr, list.GetChannel(cell));
    list.ReleaseChannel(cell);
    EXPECT_EQ(0, a->GetRefCount());
    ASSERT_TRUE(list.SetCellChannel(cell, a));
}

// A cell parked twice is freed once (ASan would see a second free).
TYPED_TEST(ChannelListTest, CellParkedTwiceIsFreedOnce)
{
    auto& list = *this->list;
    auto* a = this->New(1);
    void* cell = this->Register(a);
    this->Release(cell, a);
    list.AddReleased(cell);
    list.AddReleased(nullptr);
    list.FlushReleased();
    list.FlushReleased();
    EXPECT_EQ(nullptr, list.GetChannel(cell));
}

// Exist: QRX also accepts a live cell whose channel is registered under
// another handle; ZVP looks at the handle map only.
TYPED_TEST(ChannelListTest, ExistByHandleOrChannel)
{
    auto& list = *this->list;
    auto* a = this->New(1);
    void* first = this->Register(a);
    void* second = TestFixture::List::NewCell(a);
    ASSERT_EQ(0u, list.Add(1, a, second));  // the handle map now names the second cell
    EXPECT_TRUE(list.Exist(second));
    EXPECT_EQ(TestFixture::kQRX, list.Exist(first));
    ASSERT_TRUE(list.SetCellChannel(first, nullptr));
    EXPECT_FALSE(list.Exist(first));
    list.AddReleased(first);
    list.FlushReleased();
    EXPECT_FALSE(list.Exist(first));
    EXPECT_TRUE(list.Exist(second));
}

// ---- registration and lookups -------------------------------------------

TYPED_TEST(ChannelListTest, ChangeMovesOnlyAFullEntry)
{
    auto& list = *this->list;
    auto* a = this->New(10);
    void* cellA = this->Register(a);
    auto* b = this->New(20);
    ASSERT_EQ(0u, list.Add(20, b, nullptr));  // a channel without a handle
    const struct {
        int64_t from, to;
        int64_t cellAt;  // the key that holds a's cell afterwards
    } cases[] = {
        {10, 10, 10},  // equal ids
        {99, 30, 10},  // unknown id
        {20, 30, 10},  // no handle under 20
        {10, 30, 30},  // moved
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "=>" + std::to_string(c.to));
        list.Change(c.from, c.to);
        for (int64_t key : {10, 20, 30}) EXPECT_EQ(key == c.cellAt ? cellA : nullptr, list.GetChannelContainer(key)) << key;
        EXPECT_EQ(2, list.Count());
    }
    // The channel entries moved with the handles: Remove finds a under 30 and
    // b still under 20.
    list.Remove(10, a);
    EXPECT_EQ(2, list.Count());
    list.Remove(30, a);
    EXPECT_EQ(1, list.Count());
    list.Remove(20, b);
    EXPECT_EQ(0, list.Count());
    list.AddDeleted(a);
    list.AddDeleted(b);
    list.AddReleased(cellA);
}

// A switch to a channel of the same id registers the new channel first; the
// old one's Remove must leave the new registration alone.
TYPED_TEST(ChannelListTest, SameIdSwitchKeepsTheNewRegistration)
{
    auto& list = *this->list;
    auto* a = this->New(7);
    void* cell = this->Register(a);
    auto* b = this->New(7);
    this->Switch(cell, a, b);
    EXPECT_EQ(b, list.Find(7));
    EXPECT_EQ(cell, list.GetChannelContainer(7));
    auto* got = list.GetChannel(cell);
    EXPECT_EQ(b, got);
    list.ReleaseChannel(got);
    EXPECT_EQ(1, list.Count());
    list.Remove(7, b);
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(nullptr, list.GetChannelContainer(7));
    list.AddDeleted(b);
    list.AddReleased(cell);
}

TYPED_TEST(ChannelListTest, FindFamilyWithChains)
{
    using Ch = typename TestFixture::Ch;
    auto& list = *this->list;
    auto* viewer5 = this->New(5);
    auto* switched = this->New(10);  // came from 5: its chain begins with 5
    switched->chainFirst = 5;
    auto* redirected = this->New(20);  // came from 7
    redirected->chainFirst = 7;
    redirected->parent = 3;
    redirected->root = 1;
    switched->parent = 3;
    switched->root = 2;
    for (auto* c : {viewer5, switched, redirected}) this->Register(c);
    struct Case {
        int64_t id;
        bool exact;
        Ch* found;
    } const cases[] = {
        {5, true, viewer5}, {5, false, viewer5},     // the lower id comes first
        {7, true, nullptr}, {7, false, redirected},  // only through the chain
        {10, true, switched}, {20, false, redirected}, {99, false, nullptr}, {99, true, nullptr},
    };
    for (const auto& c : cases) EXPECT_EQ(c.found, list.FindEx(c.id, c.exact)) << c.id << "/" << c.exact;
    EXPECT_EQ(redirected, list.Find(7));
    EXPECT_EQ(switched, list.FindByParent(3));  // first in id order
    EXPECT_EQ(redirected, list.FindByRoot(1));
    EXPECT_EQ(nullptr, list.FindByRoot(9));
    EXPECT_EQ(3, list.Count());
}

TYPED_TEST(ChannelListTest, EmptyRegistryAnswersNothing)
{
    auto& list = *this->list;
    EXPECT_EQ(nullptr, list.Find(1));
    EXPECT_EQ(nullptr, list.FindByParent(1));
    EXPECT_EQ(nullptr, list.FindByRoot(1));
    EXPECT_EQ(nullptr, list.GetChannelContainer(1));
    EXPECT_EQ(0, list.Count());
    EXPECT_FALSE(list.IsBroadcasting());
    EXPECT_EQ(0, list.GetTotalRecentBuffering(30));
    CStdStrW text(L"old");
    EXPECT_EQ(0u, list.GetChildsStatus(&text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(0xE0000001u, list.GetChildsStatus(nullptr));
}

// ---- Clear ----------------------------------------------------------------

TYPED_TEST(ChannelListTest, ClearOfAnEmptyRegistryLogsNoError)
{
    logtest::RunIsolated([this] {
        logtest::TempDir dir;
        const std::string path = OpenLog(dir);
        this->list->Clear();
        g_pLog->flush();
        const std::string text = logtest::ReadFile(path);
        EXPECT_NE(std::string::npos, text.find("start")) << text;
        EXPECT_EQ(std::string::npos, text.find("error")) << text;
    });
}

// Channels the caller left open are closed and freed at once (no wait for the
// 60 s timeout); one a call still holds is closed, logged and kept until the
// call lets go; every registered cell is freed.
TYPED_TEST(ChannelListTest, ClearFreesOpenChannelsAndKeepsAHeldOne)
{
    logtest::RunIsolated([this] {
        logtest::TempDir dir;
        const std::string path = OpenLog(dir);
        auto& list = *this->list;
        auto* a = this->New(1);
        auto* b = this->New(2);
        void* cellA = this->Register(a);
        void* cellB = this->Register(b);
        auto* parked = this->New(3);
        list.AddDeleted(parked);

        // Nothing under way: Clear does not wait for the default timeout.
        auto open = std::async(std::launch::async, [&] {
            list.Clear();
            return 0;
        });
        ASSERT_EQ(std::future_status::ready, open.wait_for(std::chrono::seconds(20)));
        EXPECT_TRUE(this->Deleted(1));
        EXPECT_TRUE(this->Deleted(2));
        EXPECT_TRUE(this->Deleted(3));
        EXPECT_EQ(1u, this->log.Count("close:1"));
        EXPECT_EQ(0, list.Count());
        EXPECT_EQ(nullptr, list.GetChannel(cellA));
        EXPECT_EQ(nullptr, list.GetChannel(cellB));

        // A held channel: closed, logged, left; freed by the flush once released.
        auto* c = this->New(4);
        void* cellC = this->Register(c);
        auto* held = list.GetChannel(cellC);
        list.SetTimeout(30);
        list.Clear();
        EXPECT_EQ(1u, this->log.Count("close:4"));
        EXPECT_FALSE(this->Deleted(4));
        EXPECT_EQ(nullptr, list.GetChannel(cellC));
        (void)held->Use();
        list.ReleaseChannel(held);
        list.FlushDeleted();
        EXPECT_TRUE(this->Deleted(4));

        g_pLog->flush();
        const std::string text = logtest::ReadFile(path);
        for (const char* line : {"error:not all channel terminated(rest=2)", "delete channel:ch=1",
                                 "delete channel:ch=2", "delete channel container",
                                 "error:not all channel terminated(rest=1)", "error:[4/-1] m_refCount=1"})
            EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
        EXPECT_EQ(std::string::npos, text.find("delete channel:ch=4")) << text;
        list.Clear();
    });
}

// ---- summaries ------------------------------------------------------------

TYPED_TEST(ChannelListTest, ChannelSummariesKeepTheirBounds)
{
    auto& list = *this->list;
    auto* a = this->New(8);
    a->parent = 6;
    a->root = 4;
    a->sid = 888;
    a->server.ipv4 = std::string(70, '4');  // longer than the field
    a->server.ipv6 = std::string(64, '6');  // exactly the field
    a->server.port = 7001;
    a->Info().Update([](_CHANNEL_INFO& ci) {
        std::memset(ci.uniqid, 'u', sizeof(ci.uniqid));  // no terminator in 128 bytes
        std::memcpy(ci.svctype, "svc", 4);
        ci.bropt = 0x4 | (uint64_t(1) << 40);
        ci.resH = 1920;
        ci.resV = 1080;
        ci.qV = 2500;
        ci.fps = 30;
        ci.sound = 2;
        ci.freq = 44;
        ci.qA = 128;
    });
    a->Info().SetEntryPassword("0123456789abcdef");
    auto* b = this->New(3);
    b->sid = 333;
    this->Register(a);
    this->Register(b);

    std::vector<_MY_CHANNEL_INFO*> infos;
    std::vector<int64_t> sids;
    list.GetMyChannelInfos(&infos, &sids);
    ASSERT_EQ(2u, infos.size());
    EXPECT_EQ((std::vector<int64_t>{333, 888}), sids);  // ascending ids
    const _MY_CHANNEL_INFO& r = *infos[1];
    EXPECT_EQ(std::wstring(64, L'4'), std::wstring(r.ip));
    EXPECT_EQ(std::wstring(64, L'6'), std::wstring(r.ipv6));
    EXPECT_EQ(7001, r.port);
    EXPECT_EQ(8, r.chid);
    EXPECT_EQ(6, r.pchid);
    EXPECT_EQ(4, r.rchid);
    EXPECT_EQ(0x4 | (uint64_t(1) << 40), r.bropt);
    EXPECT_EQ(1920, r.resH);
    EXPECT_EQ(1080, r.resV);
    EXPECT_EQ(2500, r.qualityV);
    EXPECT_EQ(30, r.fps);
    EXPECT_EQ(2, r.soundmode);
    EXPECT_EQ(44, r.freq);
    EXPECT_EQ(128, r.qualityA);
    EXPECT_STREQ("0123456789a", r.entrypwd);
    if constexpr (TestFixture::kQRX) {
        EXPECT_EQ(std::string(128, 'u'), std::string(r.uniqid));
        EXPECT_STREQ("svc", r.svctype);
    } else {
        EXPECT_STREQ("", r.uniqid);
        EXPECT_STREQ("", r.svctype);
    }
    for (size_t i = std::strlen(r.svctype); i < sizeof(r.svctype); ++i) ASSERT_EQ(0, r.svctype[i]) << i;
    EXPECT_EQ(0, r.uniqid[128]);
    EXPECT_EQ(3, infos[0]->chid);
    for (auto* p : infos) std::free(p);

    // A used record is rewritten whole where the copy writes texts.
    _MY_CHANNEL_INFO dirty;
    std::memset(&dirty, 0xAB, sizeof(dirty));
    b->Info().Update([](_CHANNEL_INFO& ci) { std::memcpy(ci.uniqid, "id", 3); });
    TestFixture::List::CopyMyChannelInfo(&dirty, b);
    EXPECT_EQ(0, dirty.ip[0]);
    EXPECT_EQ(0, dirty.ip[64]);
    EXPECT_STREQ(TestFixture::kQRX ? "id" : "", dirty.uniqid);
    for (size_t i = std::strlen(dirty.uniqid); i < sizeof(dirty.uniqid); ++i) ASSERT_EQ(0, dirty.uniqid[i]) << i;
    for (size_t i = 0; i < sizeof(dirty.svctype); ++i) ASSERT_EQ(0, dirty.svctype[i]) << i;
    EXPECT_EQ(0, dirty.entrypwd[0]);
    EXPECT_EQ(0, dirty.entrypwd[11]);
    TestFixture::List::CopyMyChannelInfo(nullptr, b);
    TestFixture::List::CopyMyChannelInfo(&dirty, nullptr);
}

TYPED_TEST(ChannelListTest, SummariesOfAnEmptyRegistryLeaveTheVectors)
{
    std::vector<_MY_CHANNEL_INFO*> infos{nullptr};
    std::vector<int64_t> sids{42};
    this->list->GetMyChannelInfos(&infos, &sids);
    EXPECT_EQ(1u, infos.size());
    EXPECT_EQ((std::vector<int64_t>{42}), sids);
    this->list->GetMyChannelInfos(nullptr, &sids);
    auto* a = this->New(1);
    this->Register(a);
    this->list->GetMyChannelInfos(&infos, nullptr);  // no sids asked
    ASSERT_EQ(2u, infos.size());
    std::free(infos[1]);
}

// ---- the viewer attribute -----------------------------------------------

TYPED_TEST(ChannelListTest, ViewerAttrFollowsTheNetworkMode)
{
    using Attr = typename TestFixture::Ch::Attr;
    auto& list = *this->list;
    auto& mode = NetModeVar<TypeParam>();
    const int32_t saved = mode.load();
    auto* a = this->New(1);
    this->Register(a);
    // Every bit outside 8..11 stays; QRX has bits 16 and up (video-only 0x10000).
    const Attr keep = TestFixture::kQRX ? static_cast<Attr>(0x3F01F0FF) : static_cast<Attr>(0xF0FF);
    const struct {
        int32_t mode;
        Attr net;
    } cases[] = {{-1, 0x200}, {0, 0x200}, {1, 0x200}, {2, 0x100}, {3, 0x100}};
    for (const auto& c : cases) {
        a->SetViewerAttr(static_cast<Attr>(keep | 0xA00));
        mode.store(c.mode);
        list.SetViewerAttr();
        EXPECT_EQ(static_cast<Attr>(keep | c.net), a->GetViewerAttr()) << "mode " << c.mode;
    }
    mode.store(saved);
}

// ---- walks ------------------------------------------------------------------

TYPED_TEST(ChannelListTest, WalksCallEveryChannelInIdOrder)
{
    using List = typename TestFixture::List;
    auto& list = *this->list;
    auto* viewer = this->New(9);
    viewer->AddInStream(0);
    viewer->AddInStream(1);
    viewer->stat.buffering = 2;
    viewer->childs = "child9";
    auto* caster = this->New(4);
    caster->casting = true;
    caster->stat.buffering = 5;
    caster->childs = "child4";
    this->Register(viewer);
    this->Register(caster);
    void* none = List::NewCell(nullptr);
    ASSERT_EQ(0u, list.Add(6, nullptr, none));  // a null entry is skipped

    EXPECT_TRUE(list.IsBroadcasting());
    EXPECT_EQ(7, list.GetTotalRecentBuffering(30));
    CStdStrW text;
    ASSERT_EQ(0u, list.GetChildsStatus(&text));
    EXPECT_EQ(std::wstring(L"child4\r\nchild9\r\n"), std::wstring(text));

    list.RefreshChannels();
    EXPECT_EQ(1u, this->log.Count("cutdown:4:-1"));
    EXPECT_EQ(0u, this->log.Count("cutdown:9:-1"));
    EXPECT_EQ(1u, this->log.Count("instream.notify:0/0"));
    EXPECT_EQ(1u, this->log.Count("instream.notify:1/0"));

    if constexpr (TestFixture::kQRX) {
        list.Notify(true);
        list.Notify(false);
        EXPECT_EQ(1u, this->log.Count("notify:4:1"));
        EXPECT_EQ(1u, this->log.Count("notify:9:0"));
        list.RestartListener();
        EXPECT_EQ(1u, this->log.Count("restart:4"));
        EXPECT_EQ(1u, this->log.Count("restart:9"));
        EXPECT_FALSE(list.IsAudioOnly());
        viewer->audioOnly = true;
        EXPECT_TRUE(list.IsAudioOnly());
        list.LockSwitch();
        list.UnlockSwitch();
    } else {
        list.Notify();
        EXPECT_EQ(1u, this->log.Count("notify:4:0"));
        EXPECT_EQ(1u, this->log.Count("notify:9:0"));
    }
    // In id order.
    std::vector<std::string> notified;
    {
        std::lock_guard<std::mutex> g(this->log.mu);
        for (const auto& c : this->log.calls)
            if (c.rfind("notify:", 0) == 0) notified.push_back(c.substr(0, 8));
    }
    ASSERT_GE(notified.size(), 2u);
    EXPECT_EQ("notify:4", notified[0]);
    EXPECT_EQ("notify:9", notified[1]);
    caster->casting = false;
    EXPECT_FALSE(list.IsBroadcasting());
}

// What exists in one generation only (flagless Notify,
// neither RestartListener nor IsAudioOnly on ZVP).
template <class L>
concept HasSwitchLock = requires(L& l) {
    l.LockSwitch();
    l.UnlockSwitch();
};
template <class L>
concept HasFlagNotify = requires(L& l) { l.Notify(true); };
template <class L>
concept HasPlainNotify = requires(L& l) { l.Notify(); };
template <class L>
concept HasQrxWalks = requires(L& l) {
    l.RestartListener();
    l.IsAudioOnly();
};
template <class L, class C>
concept CountsReferences = requires(L& l, C* c) {
    l.TryGetChannel(nullptr, 1u);
    l.ReleaseChannel(c);
    l.AddDeleted(c);
    l.FlushDeleted();
};

// Checked when this file compiles: a shape that breaks fails the build.
using ShapeQ = FakeChannelList<QRXGeneration>;
using ShapeZ = FakeChannelList<ZVPGeneration>;
// Both generations serialise switches against releases.
static_assert(HasSwitchLock<ShapeQ> && HasSwitchLock<ShapeZ>);
static_assert(HasFlagNotify<ShapeQ> && !HasPlainNotify<ShapeQ>);
static_assert(HasPlainNotify<ShapeZ> && !HasFlagNotify<ShapeZ>);
static_assert(HasQrxWalks<ShapeQ> && !HasQrxWalks<ShapeZ>);
// Both generations count references.
static_assert(CountsReferences<ShapeQ, FakeListChannel<QRXGeneration>>);
static_assert(CountsReferences<ShapeZ, FakeListChannel<ZVPGeneration>>);

// ---- the job cycle --------------------------------------------------------

// Released cells are freed on the 15th, 30th, ... cycle; parked channels
// without references on every cycle.
TYPED_TEST(ChannelListTest, CycleFlushesCellsEveryFifteenth)
{
    auto& list = *this->list;
    auto* keep = this->New(1);
    void* kept = this->Register(keep);
    for (int round = 1; round <= 2; ++round) {
        // A parked cell that still names a channel shows when it is freed:
        // GetChannel then gives null.
        void* cell = TestFixture::List::NewCell(keep);
        ASSERT_EQ(0u, list.Add(100 + round, keep, cell));
        list.Remove(100 + round, keep);
        list.AddReleased(cell);
        for (int cycle = 1; cycle <= 15; ++cycle) {
            auto* parked = this->New(1000 * round + cycle);
            list.AddDeleted(parked);
            list.RunCycle();
            EXPECT_TRUE(this->Deleted(1000 * round + cycle)) << "cycle " << cycle;
            auto* got = list.GetChannel(cell);
            EXPECT_EQ(cycle < 15 ? keep : nullptr, got) << "round " << round << " cycle " << cycle;
            list.ReleaseChannel(got);
        }
    }
    EXPECT_EQ(keep, list.GetChannel(kept));
    list.ReleaseChannel(keep);
}

}  // namespace

// The channel object of both generations: construction, ids, the first
// error, flags, the once-only stop with its reasons, the endings, Alert's
// restore request, migration, the repair of one sub-stream, the listener
// restart and teardown, with the overlay, caster and registry as fakes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChannelTestUtil.h"
#include "FakeChannelParts.h"
#include "QRXCommon/LogTestSupport.h"
#include "core/channel/TLightChannelSink.h"
#include "engine/FakeMsgOwner.h"

namespace {

// Runs one set of typed cases over each channel type in ChannelTypes, with the channel's
// collaborators replaced by fakes. Make builds and wires a channel; a test then drives it through
// its public calls and reads the outcome from three records: the call log the fake parts share,
// the jobs queued at the fake registry and the events raised. Parameters set through config choose
// the branch under test, and G::kIndex picks the expectation, 0 for QRX and otherwise ZVP. The
// fakes are fixture members and the channel points to them, so a channel must end before the
// fixture does, which a local of the test body does.
template <class C>
class ChannelTest : public ::testing::Test {
protected:
    using G = typename C::Generation;
    ScopedConfig<G> config;
    // Engine time moves only through Advance, so time limits can be checked to the millisecond.
    TestClock clock;
    // The fakes write into one common log, which lets a test compare the order of calls across
    // different parts.
    FakeParts<G> parts;
    FakeJobQueue jobs;
    EventRecorder events;

    // A full channel with fake parts, the fake registry and the recorder.
    std::unique_ptr<C> Make(bool broadcaster = false)
    {
        auto ch = std::make_unique<C>();
        ch->AttachParts(parts.Make());
        ch->SetJobQueue(&jobs);
        events.Attach(*ch);
        // Three different ids, so that a job or getter that mixes up channel, parent and root
        // shows in the expected values.
        ch->SetChannelID(100);
        ch->SetParentChannelID(50);
        ch->SetRootChannelID(10);
        ch->SetServer("127.0.0.1", "", 1);  // a viewer's stop message is refused at once
        // The caster is what makes the channel a broadcaster. Alert then stops it where a viewer
        // would ask for a restore.
        if (broadcaster) ch->AttachCaster(std::make_unique<FakeChannelCaster<G>>(&parts.log));
        return ch;
    }
};
TYPED_TEST_SUITE(ChannelTest, ChannelTypes);

// The channel is built bare, without Make, so every value here comes from the constructor and not
// from attached parts or setters.
TYPED_TEST(ChannelTest, StartsWithTheInitialValues)
{
    using G = typename TypeParam::Generation;
    TypeParam ch;
    EXPECT_EQ(-1, ch.GetChannelID());
    EXPECT_EQ(-1, ch.GetParentChannelID());
    EXPECT_EQ(-1, ch.GetRootChannelID());
    EXPECT_EQ(-1, ch.GetSid());
    EXPECT_EQ(0u, ch.GetError());
    EXPECT_EQ(G::kVersion, ch.GetVersionByte());
    EXPECT_EQ(G::kIndex == 0 ? 16 : 4, ch.GetSubStreamCount());
    EXPECT_FALSE(ch.IsAlreadyStopped());
    EXPECT_FALSE(ch.IsOpenCompleted());
    EXPECT_FALSE(ch.IsHoldOn());
    EXPECT_FALSE(ch.IsCasting());
    EXPECT_EQ(0u, ch.GetMessageCounter());
    EXPECT_EQ(TestClock::Now(), ch.GetIdleSinceTick());
    // The server socket exists from construction on and already carries the 15000 and 500 ms that
    // SetSockTimeout gives for use 0.
    ASSERT_NE(nullptr, ch.ServerSocket());
    EXPECT_EQ(15000u, ch.ServerSocket()->m_nConnTimeout);
    EXPECT_EQ(500u, ch.ServerSocket()->m_nWaitTimeout);
    EXPECT_NE(nullptr, ch.StopEvent());
    EXPECT_EQ(0, ch.RefuseLight());
}

// A sub-stream count outside 1..32 from a parameter document gives the
// generation's default.
TYPED_TEST(ChannelTest, SubStreamCountOutsideItsRangeFallsBack)
{
    using G = typename TypeParam::Generation;
    // The rows touch both edges: 0 and 33 lie just outside and fall back, while 1 and 32 are kept
    // as given.
    const int fallback = G::kIndex == 0 ? 16 : 4;
    const struct {
        int32_t param;
        int expected;
    } cases[] = {{0, fallback}, {-3, fallback}, {33, fallback}, {1, 1}, {32, 32}, {8, 8}};
    for (const auto& c : cases) {
        this->config.SetParam(ESysParam::QRX_MAX_SUB_STREAM, c.param);
        // Built inside the loop, after the parameter was set, so each row checks a fresh channel.
        TypeParam ch;
        EXPECT_EQ(c.expected, ch.GetSubStreamCount()) << c.param;
    }
}

// SetError only records, and just the first code counts. A later ending still stops the channel
// with its own reason but cannot replace that code, so reason 3 and 0xE0000111 end up side by
// side.
TYPED_TEST(ChannelTest, FirstErrorIsSticky)
{
    auto ch = this->Make(true);
    ch->SetError(0xE0000111);
    ch->SetError(0xE0000222);
    EXPECT_EQ(0xE0000111u, ch->GetError());
    ch->Error(0xE0000333);  // stops with reason 3, the first error stays
    EXPECT_TRUE(ch->IsAlreadyStopped());
    EXPECT_EQ(3, ch->GetStopReason());
    EXPECT_EQ(0xE0000111u, ch->GetError());
}

// Every ending and the reason it stops with; a second ending changes nothing.
TYPED_TEST(ChannelTest, EndingsStopWithTheirReasonOnce)
{
    using C = TypeParam;
    // Lambdas without captures convert to plain function pointers, so each row can hold its own
    // call. BRStopEx maps 0xE0000021 to reason 22 and the other two codes to 1, BlockVW's argument
    // 5 is not its reason, and Stop passes on even a number like 99.
    const struct {
        const char* name;
        void (*end)(C&);
        int reason;
    } cases[] = {
        {"BRStop", [](C& c) { c.BRStop(); }, 1},
        {"BRStopEx 0xE0000021", [](C& c) { c.BRStopEx(0xE0000021); }, 22},
        {"BRStopEx 0xE0000022", [](C& c) { c.BRStopEx(0xE0000022); }, 1},
        {"BRStopEx 0", [](C& c) { c.BRStopEx(0); }, 1},
        {"TerminateBR", [](C& c) { c.TerminateBR(); }, 18},
        {"BlockBR", [](C& c) { c.BlockBR(); }, 6},
        {"BlockVW", [](C& c) { c.BlockVW(5); }, 7},
        {"Error", [](C& c) { c.Error(9); }, 3},
        {"Alert forced", [](C& c) { c.Alert(0xE0000101, true); }, 11},
        {"Stop 15", [](C& c) { c.Stop(15); }, 15},
        {"Stop 99", [](C& c) { c.Stop(99); }, 99},
    };
    for (const auto& c : cases) {
        // A recorder for each case, so that the count of one below covers this channel alone.
        EventRecorder rec;
        auto ch = this->Make(true);
        rec.Attach(*ch);
        c.end(*ch);
        // The same ending again, then two others with reasons 1 and 4. Had any of them got
        // through, there would be a second event or a changed reason; in the BRStop row, whose own
        // reason is 1, only Stop(4) could show a changed reason.
        c.end(*ch);
        ch->BRStop();
        ch->Stop(4);
        ASSERT_EQ(1u, rec.events.size()) << c.name;
        EXPECT_EQ(0x101, rec.events[0].code) << c.name;
        EXPECT_EQ(c.reason, rec.events[0].reason) << c.name;
        EXPECT_EQ(static_cast<void*>(ch.get()), rec.events[0].target) << c.name;
        EXPECT_EQ(c.reason, ch->GetStopReason()) << c.name;
    }
}

// Close ends the channel without telling the event receiver, yet still takes down each part.
TYPED_TEST(ChannelTest, StopZeroRaisesNoEventAndStopsEverything)
{
    auto ch = this->Make(true);
    ch->AddInStream(std::make_unique<FakeInStream<typename TestFixture::G>>(&this->parts.log, 0));
    ch->Close();
    EXPECT_TRUE(ch->IsAlreadyStopped());
    EXPECT_EQ(0u, this->events.events.size());
    // A wait of zero length returns 0 only if the stop event is already set, so the stop has
    // signalled it by the time Close returns.
    EXPECT_EQ(0, ch->StopEvent()->Wait(0));
    const std::vector<std::string> expected = {"caster.stop",  "listener.stop",   "parents.stop:0",
                                               "childs.stop:0", "candidates.stop", "instream.stop:0"};
    // Comparing the whole list fixes the order of the teardown and also that no part is stopped
    // twice.
    EXPECT_EQ(expected, this->parts.log.calls);
}

// Alert by kind, QRX_RESTORE_SELF, force and code: which alerts queue a
// restore (the channel keeps running) and which stop the channel.
TYPED_TEST(ChannelTest, AlertRestoresOrStops)
{
    // A restore needs four things at once: no caster, the parameter at 1, no force, and code
    // 0xE0000101 or 0xE0000019. Rows three to six each break one of them, in turn the code, the
    // parameter, the force and the caster; the last row breaks several.
    const struct {
        bool broadcaster;
        int restoreSelf;
        bool force;
        uint32_t code;
        bool restoreQueued;
    } cases[] = {
        {false, 1, false, 0xE0000101, true},  {false, 1, false, 0xE0000019, true},
        {false, 1, false, 0xE0000123, false}, {false, 0, false, 0xE0000101, false},
        {false, 1, true, 0xE0000101, false},  {true, 1, false, 0xE0000101, false},
        {true, 0, true, 0xE0000019, false},
    };
    for (const auto& c : cases) {
        this->config.SetParam(ESysParam::QRX_RESTORE_SELF, c.restoreSelf);
        // The queue belongs to the fixture and outlives each case's channel, so it is emptied to
        // make jobs[0] this case's job.
        this->jobs.jobs.clear();
        EventRecorder rec;
        auto ch = this->Make(c.broadcaster);
        rec.Attach(*ch);
        ch->Alert(c.code, c.force);
        const std::string label = std::to_string(c.broadcaster) + "/" + std::to_string(c.restoreSelf) + "/" +
                                  std::to_string(c.force) + "/" + std::to_string(c.code);
        if (c.restoreQueued) {
            ASSERT_EQ(1u, this->jobs.jobs.size()) << label;
            const auto& j = this->jobs.jobs[0];
            EXPECT_EQ("restore", j.kind);
            EXPECT_EQ(100, j.chid);
            EXPECT_EQ(50, j.parent);
            EXPECT_EQ(10, j.root);
            EXPECT_EQ(c.code, j.code);
            EXPECT_FALSE(ch->IsAlreadyStopped()) << label;
            EXPECT_TRUE(ch->IsRestoring()) << label;
            // No error is recorded while a restore is pending. As the first error sticks, one set
            // here would hide the real cause of a later stop.
            EXPECT_EQ(0u, ch->GetError()) << label;
        } else {
            EXPECT_TRUE(this->jobs.jobs.empty()) << label;
            EXPECT_TRUE(ch->IsAlreadyStopped()) << label;
            EXPECT_EQ(c.code, ch->GetError()) << label;
            ASSERT_EQ(1u, rec.events.size()) << label;
            EXPECT_EQ(11, rec.events[0].reason) << label;
        }
    }
}

TYPED_TEST(ChannelTest, SecondAlertWhileRestoringIsIgnoredThenForcedAlertStops)
{
    this->config.SetParam(ESysParam::QRX_RESTORE_SELF, 1);
    auto ch = this->Make();
    ch->Alert(0xE0000101, false);
    ch->Alert(0xE0000019, false);
    ch->Alert(0xE0000555, false);  // any non-forced alert waits for the job
    EXPECT_EQ(1u, this->jobs.jobs.size());
    EXPECT_FALSE(ch->IsAlreadyStopped());
    // Force overrides a pending restore: the channel stops at once, drops its restoring state and
    // takes this alert's code as its error.
    ch->Alert(0xE0000101, true);
    EXPECT_TRUE(ch->IsAlreadyStopped());
    EXPECT_FALSE(ch->IsRestoring());
    EXPECT_EQ(0xE0000101u, ch->GetError());
    EXPECT_EQ(1u, this->events.Count(0x101));
}

// A refused request (a job already queued, or no registry) leaves the
// channel running and not restoring, so a later alert may ask again.
TYPED_TEST(ChannelTest, RefusedRestoreKeepsTheChannelRunning)
{
    this->config.SetParam(ESysParam::QRX_RESTORE_SELF, 1);
    // From here the fake registry answers a restore request with an error code instead of 0.
    this->jobs.restoreRc = 0xE0000000;
    auto ch = this->Make();
    ch->Alert(0xE0000101, false);
    EXPECT_FALSE(ch->IsAlreadyStopped());
    EXPECT_FALSE(ch->IsRestoring());
    this->jobs.restoreRc = 0;
    ch->Alert(0xE0000101, false);
    // The fake notes a request even when it refuses it, so the refused and the accepted one make
    // two. Had the first left the channel restoring, the second alert would have been ignored and
    // the count would be one.
    EXPECT_EQ(2u, this->jobs.jobs.size());
    EXPECT_TRUE(ch->IsRestoring());

    // This channel has parts but no job queue. The parameter is still 1 and the code is one that
    // restores, so the missing registry is the sole reason for the refusal.
    auto orphan = std::make_unique<TypeParam>();
    orphan->AttachParts(this->parts.Make());
    orphan->Alert(0xE0000101, false);  // no registry: refused
    EXPECT_FALSE(orphan->IsAlreadyStopped());
    EXPECT_FALSE(orphan->IsRestoring());
}

TYPED_TEST(ChannelTest, MigrateToOwnServer)
{
    using G = typename TestFixture::G;
    auto ch = this->Make();
    // The channel's server has both address families, while the next two requests name one each. A
    // match on either is enough for QRX, and the port plays no part, since 9000 differs from 8000.
    ch->SetServer("10.1.2.3", "fd00::5", 8000);
    ch->Migrate("10.1.2.3", "", 9000, 300);
    ch->Migrate("", "fd00::5", 9000, 301);
    // QRX skips its own server; ZVP passes every request on.
    const size_t own = G::kIndex == 0 ? 0 : 2;
    EXPECT_EQ(own, this->jobs.jobs.size());
    // An address that is not the channel's own is passed on by both generations, so exactly one
    // job is added.
    ch->Migrate("10.9.9.9", "", 9001, 302);
    ASSERT_EQ(own + 1, this->jobs.jobs.size());
    const auto& j = this->jobs.jobs.back();
    EXPECT_EQ("migrate", j.kind);
    EXPECT_EQ(100, j.chid);
    EXPECT_EQ(50, j.parent);
    EXPECT_EQ("10.9.9.9", j.ipv4);
    EXPECT_EQ(9001, j.port);
    EXPECT_EQ(302, j.target);
    // The codec's form: a target without channel id keeps the channel's.
    MsgPeerRecord t;
    t.ipv4 = "10.9.9.8";
    t.port = 1;
    ch->Migrate(t);
    EXPECT_EQ(100, this->jobs.jobs.back().target);
    ch->Stop(1);
    const size_t before = this->jobs.jobs.size();
    // This address is foreign as well, so it is the stop before it that keeps the request from the
    // queue.
    ch->Migrate("10.9.9.7", "", 1, 1);
    EXPECT_EQ(before, this->jobs.jobs.size());
}

TYPED_TEST(ChannelTest, HoldOnLastsFifteenHundredMilliseconds)
{
    TypeParam ch;
    ch.SetHoldOn();
    EXPECT_TRUE(ch.IsHoldOn());
    // The limit is inclusive: at 1500 ms the hold still stands, and one millisecond later it is
    // over.
    this->clock.Advance(1500);
    EXPECT_TRUE(ch.IsHoldOn());
    this->clock.Advance(1);
    EXPECT_FALSE(ch.IsHoldOn());
    ch.SetResurrected(true);
    EXPECT_TRUE(ch.IsResurrected());
}

TYPED_TEST(ChannelTest, ViewerAttribute)
{
    using G = typename TestFixture::G;
    auto ch = this->Make();
    // 0x18000 is bits 15 and 16 together. QRX keeps both and reads them as the audio-only and
    // video-only wishes; the cast to ZVP's 16-bit type cuts bit 16 off and leaves 0x8000.
    ch->SetViewerAttr(static_cast<typename TypeParam::Attr>(0x18000));
    if constexpr (G::kIndex == 0) {
        EXPECT_TRUE(ch->IsAudioOnly());
        EXPECT_TRUE(ch->IsVideoOnly());
        EXPECT_EQ(0x18000, ch->GetViewerAttr());
        // One change tells the parents and the children once each, although two wishes changed
        // with it.
        EXPECT_EQ(1u, this->parts.log.Count("parents.update"));
        EXPECT_EQ(1u, this->parts.log.Count("childs.update"));
        ch->SetViewerAttr(0x18000);  // no change: nobody told
        EXPECT_EQ(1u, this->parts.log.Count("parents.update"));
    } else {
        // 16 bits, no media wishes, nobody told.
        EXPECT_FALSE(ch->IsAudioOnly());
        EXPECT_FALSE(ch->IsVideoOnly());
        EXPECT_EQ(0x8000, ch->GetViewerAttr());
        EXPECT_EQ(0u, this->parts.log.Count("parents.update"));
    }
    ch->SetViewerAttr(0x80);
    EXPECT_TRUE(ch->IsDummy());
    ch->SetViewerAttr(0x2000);
    EXPECT_FALSE(ch->IsNoP2P());  // peer-to-peer-mode bit 25 is off
    // Attribute 0x2000 has no effect until this mode bit is on too. The mode is read at the call,
    // so the answer changes without setting the attribute again.
    this->config.SetP2PMode(1u << 25);
    EXPECT_TRUE(ch->IsNoP2P());
}

TYPED_TEST(ChannelTest, LightChannelRefusesStopAndIsDestroyedSafely)
{
    // The constructor argument false makes a light channel, which has no stop event. Endings must
    // therefore return before they touch one.
    auto light = std::make_unique<TypeParam>(false);
    EXPECT_TRUE(light->IsLight());
    EXPECT_EQ(0xE0000001u, light->RefuseLight());
    EXPECT_EQ(nullptr, light->StopEvent());
    EventRecorder rec;
    rec.Attach(*light);
    // Four different endings, one of them forced: none may mark the channel stopped or raise an
    // event.
    light->Stop(15);
    light->Close();
    light->BRStop();
    light->Alert(0xE0000101, true);
    EXPECT_FALSE(light->IsAlreadyStopped());
    EXPECT_TRUE(rec.events.empty());
    EXPECT_NE(nullptr, light->ServerSocket());
    light->RestartListener();
    // Destroyed here on purpose while the recorder still exists. At the end of the scope the
    // recorder, declared later, would go first.
    light.reset();
}

TYPED_TEST(ChannelTest, ChannelListSinkBuildsLightChannels)
{
    TLightChannelSink<TypeParam> sink;
    MsgChannelEntry e;
    e.ipv4 = "10.0.0.2";
    e.port = 7000;
    e.chid = 31;
    e.parentChid = 30;
    e.rootChid = 29;
    e.resV = 720;
    ASSERT_EQ(0u, sink.AddChannel(e));
    // Take hands over the collected channels and leaves the sink empty, so the limit counts from
    // zero again.
    auto list = sink.Take();
    ASSERT_EQ(1u, list.size());
    EXPECT_TRUE(list[0]->IsLight());
    EXPECT_EQ(31, list[0]->GetChannelID());
    EXPECT_EQ(30, list[0]->GetParentChannelID());
    EXPECT_EQ(29, list[0]->GetRootChannelID());
    EXPECT_EQ("10.0.0.2", list[0]->GetServer().ipv4);
    EXPECT_EQ(720, list[0]->Info().GetResV());
    // kMaxChannels more entries fit although one was added before Take; the entry after them is
    // refused with 0xE0000007.
    for (size_t i = 0; i < TLightChannelSink<TypeParam>::kMaxChannels; ++i) ASSERT_EQ(0u, sink.AddChannel(e));
    EXPECT_EQ(0xE0000007u, sink.AddChannel(e));
}

TYPED_TEST(ChannelTest, RestartListener)
{
    TypeParam bare;
    bare.RestartListener();  // no listener: nothing happens

    auto ch = this->Make();
    // With workers still present after the stop, the restart has to wait for them before it starts
    // the listener again.
    this->parts.listener->workers = 3;
    ch->RestartListener();
    EXPECT_EQ((std::vector<std::string>{"listener.stop", "listener.start"}), this->parts.log.calls);
    // A worker that never leaves: the wait ends (the test clock stands still).
    this->parts.listener->stuck = true;
    ch->RestartListener();
    // The listener is started again even though the worker never left, so the second start comes
    // after a wait that gave up.
    EXPECT_EQ(2u, this->parts.log.Count("listener.start"));
    // Since no clock time passes, the wait has to be bounded by how often it asks, and it must ask
    // many times before it gives up.
    EXPECT_GT(this->parts.listener->asks.load(), 100);
}

// While a master has a sub-channel, its parent and root ids are read from the first one and its
// casting state follows too. The master's own 1 and 2 are only covered, not overwritten, and show
// again after the removal.
TYPED_TEST(ChannelTest, IdsWalkDownAMastersFirstSubChannel)
{
    using G = typename TestFixture::G;
    TypeParam master;
    master.SetParentChannelID(1);
    master.SetRootChannelID(2);
    auto sub = std::make_unique<TypeParam>();
    sub->AttachCaster(std::make_unique<FakeChannelCaster<G>>(&this->parts.log));
    sub->SetParentChannelID(7);
    sub->SetRootChannelID(9);
    // Taken before the move empties the pointer, because RemoveSubChannel finds the sub-channel by
    // its address.
    TypeParam* raw = sub.get();
    master.AddSubChannel(std::move(sub));
    EXPECT_TRUE(master.IsCasting());
    EXPECT_EQ(7, master.GetParentChannelID());
    EXPECT_EQ(9, master.GetRootChannelID());
    ASSERT_TRUE(master.RemoveSubChannel(raw));
    EXPECT_EQ(1, master.GetParentChannelID());
    EXPECT_EQ(2, master.GetRootChannelID());
}

// The removed sub-channels are stopped and freed with the master (ASan
// reports a leak otherwise).
TYPED_TEST(ChannelTest, DestructorStopsCurrentAndRemovedSubChannels)
{
    using G = typename TestFixture::G;
    // Declared outside the inner block because the master's destructor still writes caster stops
    // into it.
    PartsLog log;
    {
        TypeParam master;
        for (int i = 0; i < 2; ++i) {
            auto sub = std::make_unique<TypeParam>();
            sub->AttachCaster(std::make_unique<FakeChannelCaster<G>>(&log));
            TypeParam* raw = sub.get();
            master.AddSubChannel(std::move(sub));
            // The first sub-channel is removed and the second stays, so the destructor meets one
            // of each kind.
            if (i == 0) {
                ASSERT_TRUE(master.RemoveSubChannel(raw));
            }
        }
    }
    EXPECT_EQ(2u, log.Count("caster.stop"));
}

// Candidates are fetched first and then given to the parents. A failure of either step comes back
// unchanged as the result.
TYPED_TEST(ChannelTest, RestoreChannel)
{
    using G = typename TestFixture::G;
    auto ch = this->Make();
    FakeInStream<G> stream(&this->parts.log, 3);
    std::vector<MsgPeerRecord> excluded(1);
    EXPECT_EQ(0u, ch->RestoreChannel(stream, 2, excluded));
    // The log entry holds the requested index 2 and the number of excluded peers, 1.
    EXPECT_EQ(1u, this->parts.log.Count("candidates.get:2/1"));
    EXPECT_EQ(1u, this->parts.log.Count("parents.restore:2"));

    this->parts.candidates->rc = 0xE0000703;
    EXPECT_EQ(0xE0000703u, ch->RestoreChannel(stream, 2, excluded));
    // Set back to success so that the next call gets as far as the parents and returns their code.
    this->parts.candidates->rc = 0;
    this->parts.parents->restoreRc = 0xE0000444;
    EXPECT_EQ(0xE0000444u, ch->RestoreChannel(stream, 2, excluded));
    ch->Stop(1);
    // The parents' fake would still fail with 0xE0000444, so this code shows that a stopped
    // channel refuses before it asks them.
    EXPECT_EQ(0xE0000101u, ch->RestoreChannel(stream, 2, excluded));
}

TYPED_TEST(ChannelTest, SuspendAndResumeNotify)
{
    auto ch = this->Make();
    ch->Suspend(false);
    EXPECT_TRUE(ch->IsSuspended());
    ch->Suspend(true);
    ch->Resume(true);
    EXPECT_FALSE(ch->IsSuspended());
    // Three calls raise two events, 0x120 and then 0x140: one of the two suspends is silent, yet
    // the channel already counts as suspended after the first.
    ASSERT_EQ(2u, this->events.events.size());
    EXPECT_EQ(0x120, this->events.events[0].code);
    EXPECT_EQ(0x140, this->events.events[1].code);
    EXPECT_EQ(static_cast<void*>(ch.get()), this->events.events[1].target);
}

TYPED_TEST(ChannelTest, SocketTimeoutsByUse)
{
    CMoxSocket s(false);
    // The buffer parameter matters for use 2 here: at 0 the receive and connect limits drop from
    // 1000 to 250 ms. Use 7, which has no values of its own, gets the same as use 0.
    const struct {
        int use;
        int32_t oldBuf;
        uint32_t send, recv, conn, wait;
    } cases[] = {{1, 0, 3000, 3000, 3000, 500},     {2, 1, 500, 1000, 1000, 100},
                 {2, 0, 500, 250, 250, 100},        {0, 0, 15000, 15000, 15000, 500},
                 {7, 1, 15000, 15000, 15000, 500}};
    for (const auto& c : cases) {
        this->config.SetParam(ESysParam::QRX_OLD_BUF_STRATEGY, c.oldBuf);
        // One socket serves all rows, so each call has to set all four limits or a value of the
        // row before would remain.
        TypeParam::SetSockTimeout(&s, c.use);
        EXPECT_EQ(c.send, s.m_nSendTimeout) << c.use;
        EXPECT_EQ(c.recv, s.m_nRecvTimeout) << c.use;
        EXPECT_EQ(c.conn, s.m_nConnTimeout) << c.use;
        EXPECT_EQ(c.wait, s.m_nWaitTimeout) << c.use;
    }
    TypeParam ch;
    EXPECT_EQ(0, TypeParam::cb_moxsock(nullptr));
    EXPECT_EQ(0, TypeParam::cb_moxsock(static_cast<TChannel<typename TestFixture::G>*>(&ch)));
    ch.AttachCaster(std::make_unique<FakeChannelCaster<typename TestFixture::G>>(&this->parts.log));
    ch.Stop(0);
    // The callback gives 0 for no channel or a running one and -1 once the channel has stopped,
    // even when it stopped without an event.
    EXPECT_EQ(-1, TypeParam::cb_moxsock(static_cast<TChannel<typename TestFixture::G>*>(&ch)));
}

// The codec's view: the description applied under one lock, read back, the
// counters and the broadcast-information sequence.
TYPED_TEST(ChannelTest, CodecView)
{
    TypeParam ch;
    MsgChannelDescription d;
    d.parent = 11;
    d.root = 12;
    d.sid = 13;
    // An address or extdata comes with a flag that says it is present, so the flag has to be set
    // together with the value.
    d.setIpv4 = true;
    d.ipv4 = "192.0.2.1";
    d.setExtdata = true;
    d.extdata = "ext";
    d.record.bropt = 0x4;
    d.record.resH = 1280;
    // The first media type stays empty and the second gets a format, which shows that entries keep
    // their place on the way through.
    d.record.mediaTypes.resize(2);
    d.record.mediaTypes[1].format = {1, 2, 3};
    ch.ApplyChannelDescription(std::move(d));
    EXPECT_EQ(11, ch.GetParentChannelID());
    EXPECT_EQ(12, ch.GetRootChannelID());
    EXPECT_EQ(13, ch.GetSid());
    // The peer id is the sid under another getter, hence 13 again.
    EXPECT_EQ(13, ch.GetPeerId());
    EXPECT_EQ("192.0.2.1", ch.GetOwnIPv4());
    MsgChannelRecord rec;
    std::string ext;
    ch.GetChannelDescription(&rec, &ext);
    EXPECT_EQ(1280, rec.resH);
    EXPECT_EQ(0x4u, rec.bropt);
    ASSERT_EQ(2u, rec.mediaTypes.size());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), rec.mediaTypes[1].format);
    EXPECT_EQ("ext", ext);

    ch.Info().SetEntryPassword("pw");
    EXPECT_EQ("pw", ch.GetPassword());
    EXPECT_NE(nullptr, ch.GetMsgUserInfo());
    // A sequence number is taken only if it is above the last one taken, so a repeated 5 and a
    // late 4 are refused and 6 passes.
    EXPECT_TRUE(ch.TakeBroadcastInfoSeq(5));
    EXPECT_FALSE(ch.TakeBroadcastInfoSeq(5));
    EXPECT_FALSE(ch.TakeBroadcastInfoSeq(4));
    EXPECT_TRUE(ch.TakeBroadcastInfoSeq(6));
    // The counter gives its value and then moves on: 256 calls yield 0 to 255, and the single byte
    // wraps back to 0.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<uint8_t>(i), ch.TakeMessageCounter());
    EXPECT_EQ(0u, ch.GetMessageCounter());
    // Without a children set no child is admitted.
    EXPECT_FALSE(ch.IsBWAvailable());
}

// The ZVP channel of a special broadcast does not restore itself unless
// operation-mode bit 0 is set; the QRX channel does.
TYPED_TEST(ChannelTest, SpecialChannelRestore)
{
    using G = typename TestFixture::G;
    for (uint32_t opMode : {0u, 1u}) {
        this->config.SetParam(ESysParam::QRX_RESTORE_SELF, 1);
        this->config.SetOpMode(opMode);
        this->jobs.jobs.clear();
        auto ch = this->Make();
        ch->Info().SetBroptBits(ZORVQRX_BROPT_SPECIAL, true);
        ch->Alert(0xE0000101, false);
        // With bit 0 clear only QRX restores; with it set both do. The channel that does not
        // restore must stop instead, so the two checks below are opposites.
        const bool restores = G::kIndex == 0 || opMode == 1;
        EXPECT_EQ(restores ? 1u : 0u, this->jobs.jobs.size()) << opMode;
        EXPECT_EQ(!restores, ch->IsAlreadyStopped()) << opMode;
    }
}

// Neither the entry password nor the cast token reaches the log, whatever
// the channel does with them.
TYPED_TEST(ChannelTest, SecretsNeverReachTheLog)
{
    // The logger is global, so the file and level set in here must not carry over into other
    // tests.
    logtest::RunIsolated([this] {
        logtest::TempDir dir;
        const std::string path = dir.file("log.txt");
        g_pLog->openFile(logtest::Widen(path).c_str());
        // Set before the channel is made, so that its construction and wiring are logged too.
        g_pLog->setLevel(MOX_LOG_DBGX);
        auto ch = this->Make();
        ch->Info().SetEntryPassword("MkEntryPw");
        MsgChannelDescription d;
        d.setExtdata = true;
        d.extdata = "MkCastTok";
        ch->ApplyChannelDescription(std::move(d));
        // This second password begins with the first one, so a search for the first finds either.
        ch->UpdateChannelInfo("PACXCVRW=VgWmykiPn5");
        (void)ch->GetPassword();
        // This code does not ask for a restore, so the alert stops the channel with reason 11, and
        // the Stop after it changes nothing.
        ch->Alert(0xE0000123, false);
        ch->Stop(1);
        // Buffered lines have to be in the file before it is read, or a leaked secret could be
        // missed.
        g_pLog->flush();
        const std::string log = logtest::ReadFile(path);
        // Shows that the log really holds the channel's lines; with an empty file the search for
        // secrets would pass without proving anything.
        EXPECT_NE(std::string::npos, log.find("start:reason=11"));
        for (const char* secret : {"MkEntryPw", "MkCastTok"}) EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    });
}

}  // namespace

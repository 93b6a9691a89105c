// The uplink once a broadcast runs, both generations, against the loopback
// test service (time-outs shortened through CCasterSettings): the reconnect
// after the service closed mid-stream or stopped reading, a service that
// stays away, the user's close with its stop message, the cut-down, the
// server's messages on the uplink, the byte bound with a stalled service and
// an oversized unit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CasterTestUtil.h"
#include "core/services/CEngineSettings.h"

namespace {

using namespace castertest;
using testsvc::Action;

template <class G>
class CasterUplink : public CasterFixture<G> {
protected:
    // The sequence numbers of the units the service read, in order.
    std::vector<int64_t> Seqs()
    {
        std::vector<int64_t> out;
        for (const auto& u : this->Units()) out.push_back(u.fields.at("seq"));
        return out;
    }
    // Index in the service's request list of the n-th start (0-based) and of
    // the unit with sequence seq; -1 when missing.
    long IndexOfStart(size_t n)
    {
        const auto all = this->svc->Requests();
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].type == Gen<G>::kStart && n-- == 0) return long(i);
        return -1;
    }
    long IndexOfUnit(int64_t seq)
    {
        const auto all = this->svc->Requests();
        for (size_t i = 0; i < all.size(); ++i)
            if ((all[i].type == 0x36 || all[i].type == 0x37) && all[i].fields.at("seq") == seq) return long(i);
        return -1;
    }
    // The broadcaster connection (0-based) that carried the unit with sequence seq.
    int64_t UplinkOfUnit(int64_t seq)
    {
        const long i = IndexOfUnit(seq);
        return i < 0 ? -1 : this->svc->Requests().at(size_t(i)).fields.at("uplink");
    }
    size_t Starts() { return this->svc->Requests(Gen<G>::kStart).size(); }
};
TYPED_TEST_SUITE(CasterUplink, Generations);

// The service closes the connection after three units: a new start with bit
// 0x200 and the channel id follows within 10 s, without broadcast
// information, and the numbering goes on from where it was.
TYPED_TEST(CasterUplink, ServiceClosesMidStream)
{
    testsvc::Step close = MakeStep(Action::Close);
    close.afterUnits = 3;
    ASSERT_TRUE(this->svc->Script(Gen<TypeParam>::kStart, close));
    this->desc.info.bropt = ZORVQRX_BROPT_INFO_AT_START;
    ASSERT_EQ(0u, this->Start());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 200));
    ASSERT_TRUE(this->WaitUnits(3));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->Starts() == 2; }, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    const auto again = this->svc->Requests(Gen<TypeParam>::kStart).at(1);
    EXPECT_EQ(1000, again.chid);
    EXPECT_TRUE(static_cast<uint64_t>(again.fields.at("bropt")) & ZORVQRX_BROPT_RETRY);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, this->Add(MOX_MEDIA_AUDIO, 200));
    ASSERT_TRUE(this->WaitUnits(6));
    // The bit is the attempt's only: once open again, the channel's copy is clean.
    EXPECT_FALSE(this->ch->Info().GetBropt() & ZORVQRX_BROPT_RETRY);
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5, 6}), this->Seqs());
    EXPECT_EQ((std::vector<uint32_t>{1, 0}), this->svc->Stats().uplinkInfos);
    EXPECT_FALSE(this->ch->IsStopped());
    EXPECT_EQ(0u, this->caster()->GetLastError());
    EXPECT_TRUE(this->svc->Violations().empty()) << this->svc->Violations()[0];
}

// The service stops reading: a send times out, the unit that failed goes
// first on the new connection and every later unit follows in order. Units
// that the stalled connection had taken into its buffers are lost with it
// (one gap, at the reconnect, and no other).
TYPED_TEST(CasterUplink, StalledServiceSendTimesOutThenReconnects)
{
    testsvc::Step stall = MakeStep(Action::Stall);
    stall.afterUnits = 2;
    ASSERT_TRUE(this->svc->Script(Gen<TypeParam>::kStart, stall));
    ASSERT_EQ(0u, this->Start());
    int64_t added = 0;
    // Enough to fill both sockets' buffers: the send thread then blocks.
    while (this->Starts() < 2 && added < 400) {
        ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 64 * 1024));
        ++added;
        if (added % 20 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->Starts() == 2; }, 10000));
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
    ++added;
    ASSERT_TRUE(this->WaitUnits(added, 10000));
    const std::vector<int64_t> seqs = this->Seqs();
    ASSERT_GE(seqs.size(), 3u);
    EXPECT_EQ(1, seqs[0]);
    EXPECT_EQ(2, seqs[1]);
    size_t gaps = 0;
    for (size_t i = 1; i < seqs.size(); ++i) {
        ASSERT_GT(seqs[i], seqs[i - 1]) << i;
        gaps += seqs[i] != seqs[i - 1] + 1;
    }
    EXPECT_LE(gaps, 1u);
    EXPECT_EQ(added, seqs.back());
    // The first unit of the new connection is the one whose send failed: it
    // comes right after the second start.
    const long second = this->IndexOfStart(1);
    ASSERT_GE(second, 0);
    const auto all = this->svc->Requests();
    ASSERT_GT(all.size(), size_t(second + 1));
    const int64_t first = all[size_t(second) + 1].fields.at("seq");
    EXPECT_GT(first, 2);
    EXPECT_EQ(size_t(added - first + 1), all.size() - size_t(second) - 1);
    this->svc->ClearViolations();
}

// A service that stays away: after the reconnect window the channel stops
// with its error (reason 3) and, in QRX, the cast stop code 0xE0000019.
TYPED_TEST(CasterUplink, ServiceThatStaysAwayStopsTheChannel)
{
    ASSERT_EQ(0u, this->Start());
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
    ASSERT_TRUE(this->WaitUnits(1));
    this->svc->Stop();
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->events.Count(0x101) == 1; }, 10000));
    EXPECT_EQ(3, this->ch->GetStopReason());
    EXPECT_TRUE(TestFixture::Caster::IsSocketError(this->ch->GetError())) << std::hex << this->ch->GetError();
    EXPECT_EQ(TestFixture::kQrx ? 0xE0000019u : 0u, this->caster()->GetStopError());
    this->svc.reset();
}

// ZVP sets the cast stop code after a failed reconnect only for a special
// broadcast; QRX always.
TYPED_TEST(CasterUplink, StopCodeAfterAFailedReconnectBySpecialBit)
{
    this->desc.info.bropt = ZORVQRX_BROPT_SPECIAL;
    ASSERT_EQ(0u, this->Start());
    this->svc->Stop();
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->ch->IsStopped(); }, 10000));
    EXPECT_EQ(0xE0000019u, this->caster()->GetStopError());
    this->svc = std::make_unique<testsvc::CTestService>(ServiceConfig<TypeParam>());
    ASSERT_EQ(0u, this->svc->Start());
    this->NewChannel();
    this->desc.info.bropt = 0;
    ASSERT_EQ(0u, this->Start());
    this->svc->Stop();
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->ch->IsStopped(); }, 10000));
    EXPECT_EQ(TestFixture::kQrx ? 0xE0000019u : 0u, this->caster()->GetStopError());
    this->svc.reset();
}

// The user's close: BROADCAST_STOP_EX with the stop code, both threads end,
// no reconnect.
TYPED_TEST(CasterUplink, UserCloseSendsTheStopCodeAndDoesNotReconnect)
{
    ASSERT_EQ(0u, this->Start());
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
    ASSERT_TRUE(this->WaitUnits(1));
    this->ch->SetCastStopError(0xE0000042);
    this->ch->Close();
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->svc->Channel(1000).stopped; }, 3000));
    EXPECT_EQ(0xE0000042u, this->svc->Channel(1000).stopCode);
    this->ch.reset();  // joins the workers
    EXPECT_EQ(1u, this->Starts());
    EXPECT_EQ(0u, this->events.Count(0x101));  // a close raises no quit event
    EXPECT_TRUE(this->svc->Violations().empty()) << this->svc->Violations()[0];
}

// A cut-down: the next unit still goes out, then the connection drops and a
// new one takes the units that follow.
TYPED_TEST(CasterUplink, CutDownSendsTheNextUnitThenReconnects)
{
    ASSERT_EQ(0u, this->Start());
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
    ASSERT_TRUE(this->WaitUnits(1));
    // The service has unit 1 a moment before the worker is back waiting for
    // the next; a cut-down asked in that moment applies to unit 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    this->ch->CutDown(-1);
    EXPECT_TRUE(this->caster()->IsCutDownPending());
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
    ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->Starts() == 2; }, 10000));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0u, this->Add(MOX_MEDIA_AUDIO, 100));
    ASSERT_TRUE(this->WaitUnits(5));
    EXPECT_EQ((std::vector<int64_t>{1, 2, 3, 4, 5}), this->Seqs());
    // Unit 2 on the first connection, unit 3 on the second.
    EXPECT_EQ(0, this->UplinkOfUnit(2));
    EXPECT_EQ(1, this->UplinkOfUnit(3));
    EXPECT_FALSE(this->caster()->IsCutDownPending());
    EXPECT_TRUE(this->svc->Violations().empty()) << this->svc->Violations()[0];
}

// Broadcast information sent from the caller's thread while the send thread
// writes units: every message arrives whole (the service reads each one
// strictly), the information numbered in order.
TYPED_TEST(CasterUplink, InformationWhileUnitsFlowStaysWhole)
{
    testsvc::ServiceConfig cfg = ServiceConfig<TypeParam>();
    cfg.recvBufferBytes = 65536;  // a narrow window: the uplink's writes go out in pieces
    this->svc = std::make_unique<testsvc::CTestService>(cfg);
    ASSERT_EQ(0u, this->svc->Start());
    ASSERT_EQ(0u, this->Start());
    auto* c = this->caster();
    // Large units against a service that parses every one: the socket
    // buffers fill and writes go out in pieces, where another message could
    // slip in between.
    constexpr int kUnits = 150;
    std::atomic<bool> flowing{true};
    std::atomic<uint32_t> infos{0};
    std::thread info([&] {
        while (flowing.load()) {
            c->UpdateBroadcastInfo();
            ++infos;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    bool added = true;
    for (int i = 0; i < kUnits && added; ++i)
        added = this->Add(i % 3 ? MOX_MEDIA_AUDIO : MOX_MEDIA_VIDEO, 30000 + i) == 0;
    const bool arrived = added && this->WaitUnits(kUnits, 20000);
    flowing.store(false);
    info.join();
    ASSERT_TRUE(added);
    ASSERT_TRUE(arrived) << this->Starts() << " starts, " << this->Units().size() << " units, last "
                         << this->svc->Channel(1000).casterLastSeq << ", " << this->svc->Violations().size()
                         << " violations";
    ASSERT_TRUE(testsvc::CTestService::WaitUntil(
        [&] { return this->svc->Requests(0x38).size() == infos.load(); }, 5000));
    EXPECT_EQ(infos.load(), this->svc->Channel(1000).lastInfoSeq);
    EXPECT_EQ(kUnits, this->svc->Channel(1000).casterLastSeq);
    EXPECT_TRUE(this->svc->Violations().empty()) << this->svc->Violations()[0];
}

// The server's messages on the uplink, as a table: the stop reasons, the
// first error, events, and whether the broadcast goes on.
TYPED_TEST(CasterUplink, ServerMessagesOnTheUplink)
{
    const struct {
        const char* name;
        Action action;
        uint32_t code;
        int reason;       // -1: the channel keeps running
        uint32_t error;   // the channel's first error
        unsigned short event;  // an event raised besides a quit (0: none)
    } cases[] = {
        {"alert", Action::Alert, 0xE0000555, 11, 0xE0000555, 0},
        {"broadcast stop", Action::BroadcastStop, 0, 1, 0, 0},
        {"broadcast stop (0x0A)", Action::BroadcastStopLegacy, 0, 1, 0, 0},
        {"broadcast stop ex 0xE0000021", Action::BroadcastStopEx, 0xE0000021, 22, 0, 0},
        {"broadcast stop ex other", Action::BroadcastStopEx, 0xE0000099, 1, 0, 0},
        {"broadcast block", Action::BroadcastBlock, 0, 6, 0, 0},
        {"broadcast terminate", Action::BroadcastTerminate, 0, 18, 0, 0},
        {"broadcast information", Action::BroadcastInfo, 5, -1, 0, 0x108},
        {"system notice", Action::SysNotify, 4, -1, 0, 0x10C},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->svc = std::make_unique<testsvc::CTestService>(ServiceConfig<TypeParam>());
        ASSERT_EQ(0u, this->svc->Start());
        testsvc::Step step = MakeStep(c.action, c.code);
        step.afterUnits = 1;
        step.text = "CAT=7;TITLE=new%20title";
        ASSERT_TRUE(this->svc->Script(Gen<TypeParam>::kStart, step));
        this->NewChannel();
        ASSERT_EQ(0u, this->Start());
        ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
        if (c.reason >= 0) {
            ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->events.Count(0x101) == 1; }, 5000));
            EXPECT_EQ(c.reason, this->ch->GetStopReason());
            EXPECT_EQ(c.error, this->ch->GetError());
            // The stop message answers the server's order; nothing reconnects.
            ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->svc->Channel(1000).stopped; }, 3000));
            this->ch.reset();
            EXPECT_EQ(1u, this->Starts());
        } else {
            ASSERT_TRUE(testsvc::CTestService::WaitUntil([&] { return this->events.Count(c.event) == 1; }, 5000));
            ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
            ASSERT_TRUE(this->WaitUnits(2));
            EXPECT_FALSE(this->ch->IsStopped());
            if (c.action == Action::BroadcastInfo) {
                EXPECT_EQ(7u, this->ch->Info().Read([](const _CHANNEL_INFO& ci) -> unsigned { return ci.cat; }));
                const auto title = [](const _CHANNEL_INFO& ci) { return std::string(ci.title); };
                EXPECT_EQ("new title", this->ch->Info().Read(title));
            }
        }
    }
}

// The byte bound with a stalled service: the queue fills to its bound, a
// unit past it is refused with its own code (its number consumed), the
// queued units stay, and a close still ends the blocked send at once.
TYPED_TEST(CasterUplink, ByteBoundWithAStalledService)
{
    this->timings.t.sendMs = 30000;  // the stall lasts for the whole test
    this->timings.Apply();
    CEngineSettings::Set(EEngineSetting::CasterQueueBytes, L"1000000");
    this->NewChannel();
    testsvc::Step stall = MakeStep(Action::Stall);
    ASSERT_TRUE(this->svc->Script(Gen<TypeParam>::kStart, stall));
    ASSERT_EQ(0u, this->Start());
    CEngineSettings::Set(EEngineSetting::CasterQueueBytes, nullptr);
    auto& q = this->caster()->SendQueue();
    EXPECT_EQ(1000000u, q.GetBound());
    MoxResult rc = 0;
    int64_t accepted = 0;
    for (int i = 0; i < 4000 && rc == 0; ++i) {
        rc = this->Add(MOX_MEDIA_VIDEO, 60000);
        if (rc == 0) ++accepted;
        else if (rc != 0xE000030Bu) break;
        // The first units leave for the socket buffers; wait for the bound, not for a pass.
        if (rc == 0 && i % 16 == 15) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(0xE000030Bu, rc);
    EXPECT_LE(q.GetBytes(), 1000000u);
    EXPECT_GT(q.GetBytes() + 60000 + Gen<TypeParam>::kRecordFixed, 1000000u);  // a unit more would not fit
    const size_t queued = q.GetCount();
    EXPECT_GT(queued, 0u);
    EXPECT_EQ(0xE000030Bu, this->Add(MOX_MEDIA_VIDEO, 60000));
    EXPECT_EQ(queued, q.GetCount());
    EXPECT_EQ(accepted + 2, q.GetLastSeq());  // both refusals took a number
    const auto t0 = std::chrono::steady_clock::now();
    this->ch->Close();
    this->ch.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    this->svc->ClearViolations();
}

// A unit whose record is over the large body limit is refused with
// 0xE0000007 and consumes its number: the service sees the gap.
TYPED_TEST(CasterUplink, OversizedUnitIsRefusedAndConsumesItsNumber)
{
    ASSERT_EQ(0u, this->Start());
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, 100));
    const size_t limit = TGenLimits<TypeParam>::kMaxPayload;
    EXPECT_EQ(0xE0000007u, this->Add(MOX_MEDIA_VIDEO, limit + 1));
    ASSERT_EQ(0u, this->Add(MOX_MEDIA_VIDEO, limit));  // the largest that fits
    ASSERT_TRUE(this->WaitUnits(3));
    EXPECT_EQ((std::vector<int64_t>{1, 3}), this->Seqs());
    const auto v = this->svc->Violations();
    ASSERT_EQ(1u, v.size());
    EXPECT_NE(std::string::npos, v[0].find("uplink sequence 3, expected 2")) << v[0];
    this->svc->ClearViolations();
}

}  // namespace

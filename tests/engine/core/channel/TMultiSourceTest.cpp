// A multi-source broadcast against several loopback test services (one per
// sub-channel, each checking its uplink strictly), both generations: the slot
// layout, the per-description operations, the id rule and the registry move
// after a restore of slot 0, the numbering of a restored sub-channel, the
// cut-down, the quit rules, and the redirection server as the only server.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CQRXChannelList.h"
#include "MultiSourceTestUtil.h"
#include "mox/CZVPChannelList.h"

namespace {

using namespace multitest;

template <class G>
struct Registry;
template <>
struct Registry<QRXGeneration> {
    static CQRXChannelList& Get() { return CQRXChannelList::Instance(); }
};
template <>
struct Registry<ZVPGeneration> {
    static CZVPChannelList& Get() { return CZVPChannelList::Instance(); }
};

template <class G>
class MultiSource : public MultiFixture<G> {
protected:
    using Base = TChannel<G>;
    static constexpr uint16_t kStart = Gen<G>::kStart;

    TChannelCaster<G>* CasterOf(int slot)
    {
        Base* s = this->Sub(slot);
        return s ? static_cast<TChannelCaster<G>*>(s->GetMsgCaster()) : nullptr;
    }
    std::string Title(int slot)
    {
        return this->Sub(slot)->Info().Read([](const _CHANNEL_INFO& ci) { return std::string(ci.title); });
    }
    bool WaitFor(const std::function<bool()>& pred, int ms = 8000) { return testsvc::CTestService::WaitUntil(pred, ms); }
};
TYPED_TEST_SUITE(MultiSource, Generations);

// S = 2, G = 2: slot g*2 + i holds description i of source g, each on its
// own server; the master answers with slot 0's id.
TYPED_TEST(MultiSource, SlotsDescriptionsAndPerDescriptionOperations)
{
    this->StartServices(4);
    ASSERT_EQ(0u, this->StartMaster(2, 2, {0, 1, 2, 3}));
    for (int slot = 0; slot < 4; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_NE(nullptr, this->Sub(slot));
        EXPECT_EQ(AddressOf(slot), this->Sub(slot)->GetServer().ipv4);
        EXPECT_EQ(ChannelIdOf(slot), this->Sub(slot)->GetChannelID());
        EXPECT_EQ("desc-" + std::to_string(slot % 2), this->Title(slot));
        EXPECT_EQ(77, this->Sub(slot)->GetRootChannelID());
        EXPECT_EQ(slot, this->master->GetMultiChannelIdx(ChannelIdOf(slot)));
    }
    EXPECT_EQ(nullptr, this->Sub(4));
    EXPECT_EQ(-1, this->master->GetMultiChannelIdx(12345));
    EXPECT_EQ(ChannelIdOf(0), this->master->GetChannelID());
    EXPECT_TRUE(this->master->IsMultiSource());
    EXPECT_EQ(2, this->master->GetMultiCounter(0));
    EXPECT_EQ(2, this->master->GetMultiCounter(1));

    // New information for description 1 goes out on slots 1 and 3 only.
    Description changed;
    std::strcpy(changed.info.title, "changed-1");
    this->master->SetMultiChannelInfo(&changed.info, 1);
    ASSERT_TRUE(this->WaitFor([&] {
        return this->svcs[1]->Channel(ChannelIdOf(1)).lastInfoSeq == 1 &&
               this->svcs[3]->Channel(ChannelIdOf(3)).lastInfoSeq == 1;
    }));
    EXPECT_EQ(0u, this->svcs[0]->Channel(ChannelIdOf(0)).lastInfoSeq);
    EXPECT_EQ(0u, this->svcs[2]->Channel(ChannelIdOf(2)).lastInfoSeq);
    EXPECT_EQ("changed-1", this->Title(3));
    EXPECT_EQ("desc-0", this->Title(2));

    // The queue size: set per description, read from the slot alone.
    this->master->SetCastQueueSize(1, 500);
    this->CasterOf(3)->SetQueueSize(900);
    EXPECT_EQ(500, this->master->GetCastQueueSize(1));
    EXPECT_EQ(900, this->master->GetCastQueueSize(3));
    EXPECT_EQ(102400, this->master->GetCastQueueSize(0));
    EXPECT_EQ(-1, this->master->GetCastQueueSize(7));
    EXPECT_EQ(-1, this->master->GetCastQueueSize(-1));

    this->Feed(0, 3);
    this->Feed(1, 3);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(this->WaitSeq(i, 3)) << i;
    this->ExpectNoViolations();

    // The master's stop ends every uplink with the stop message.
    this->master->SetCastStopError(0xE0000042);
    this->master->StopCast();
    EXPECT_EQ(nullptr, this->Sub(0));
    for (int i = 0; i < 4; ++i) {
        const auto ch = this->svcs[i]->Channel(ChannelIdOf(i));
        EXPECT_TRUE(ch.stopped) << i;
        EXPECT_EQ(0xE0000042u, ch.stopCode) << i;
    }
}

// Slot 0 restored on slot 1's server: the new sub-channel numbers on from the
// largest number of its description (slot 1's, above slot 0's own), which
// that server checks, and the registry finds the master under the new id.
TYPED_TEST(MultiSource, RestoreOfSlotZeroContinuesNumberingAndMovesTheId)
{
    using G = TypeParam;
    this->StartServices(2);
    testsvc::Step alert = MakeStep(testsvc::Action::Alert, 0xE0000123);
    alert.afterUnits = 4;
    this->svcs[0]->Script(this->kStart, alert);
    ASSERT_EQ(0u, this->StartMaster(1, 2, {0, 1}, /*redirect=*/1));
    auto& reg = Registry<G>::Get();
    void* cell = reg.NewCell(this->master.get());
    ASSERT_EQ(0u, reg.Add(this->master->GetChannelID(), this->master.get(), cell));
    EXPECT_EQ(cell, reg.GetChannelContainer(ChannelIdOf(0)));

    this->Feed(0, 3);
    ASSERT_TRUE(this->WaitSeq(0, 3) && this->WaitSeq(1, 3));
    for (int k = 0; k < 2; ++k) {
        Unit<G> unit(MOX_MEDIA_VIDEO, 64);
        ASSERT_EQ(0u, this->Sub(1)->AddMediaData(&unit.u));
    }
    ASSERT_TRUE(this->WaitSeq(1, 5));
    auto* lost = this->Sub(0);
    Unit<G> fourth(MOX_MEDIA_VIDEO, 64);
    ASSERT_EQ(0u, lost->AddMediaData(&fourth.u));  // the service alerts after it
    // The slot is replaced first, the master's id moved right after it.
    ASSERT_TRUE(this->WaitFor([&] {
        return this->Sub(0) != nullptr && this->Sub(0) != lost && this->master->GetChannelID() == ChannelIdOf(1);
    }));
    TChannel<G>* restored = this->Sub(0);
    EXPECT_EQ(AddressOf(1), restored->GetServer().ipv4);
    EXPECT_EQ(ChannelIdOf(1), this->master->GetChannelID());
    EXPECT_EQ(cell, reg.GetChannelContainer(ChannelIdOf(1)));
    EXPECT_EQ(nullptr, reg.GetChannelContainer(ChannelIdOf(0)));
    EXPECT_EQ(0u, this->events.Count(0x101));

    Unit<G> next(MOX_MEDIA_VIDEO, 64);
    ASSERT_EQ(0u, restored->AddMediaData(&next.u));
    EXPECT_EQ(6, static_cast<int64_t>(next.u.seq));
    ASSERT_TRUE(this->WaitSeq(1, 6));
    this->ExpectNoViolations();
    reg.Remove(this->master->GetChannelID(), this->master.get());
    (void)reg.SetCellChannel(cell, nullptr);
    reg.AddReleased(cell);
}

TYPED_TEST(MultiSource, CutDownOfEverySubChannelReconnectsEach)
{
    this->StartServices(2);
    ASSERT_EQ(0u, this->StartMaster(1, 2, {0, 1}));
    this->Feed(0, 1);
    ASSERT_TRUE(this->WaitSeq(0, 1) && this->WaitSeq(1, 1));
    this->master->CutDown(-1);
    this->Feed(0, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(this->WaitFor([&] { return this->svcs[i]->Channel(ChannelIdOf(i)).broadcastStarts == 2; }))
            << i;
        EXPECT_TRUE(this->WaitSeq(i, 3)) << i;
    }
    this->ExpectNoViolations();
}

// An empty IPv4 list: the redirection server of the service information is
// the only server; root id -1 is asked of it.
TYPED_TEST(MultiSource, EmptyListUsesTheRedirectionServer)
{
    this->StartServices(1);
    this->config.SetParam(ESysParam::QRX_MULTI_SOURCE_NUM, 1);
    this->redir.Set(AddressOf(0), this->port);
    this->master = std::make_unique<typename TestFixture::Channel>();
    this->master->SetUserInfo(&this->user);
    ASSERT_EQ(0u, this->master->MultiStartCastEx(L"", nullptr, this->port, -1, this->Descriptions(1), 1, "pw",
                                                 nullptr, nullptr, nullptr));
    ASSERT_NE(nullptr, this->Sub(0));
    EXPECT_EQ(AddressOf(0), this->Sub(0)->GetServer().ipv4);
    EXPECT_EQ(77, this->master->GetRootChannelID());
    // The service counts the start just after it has answered it.
    EXPECT_TRUE(this->WaitFor([&] { return this->svcs[0]->Channel(ChannelIdOf(0)).broadcastStarts == 1; }));
}

// A sub-channel that cannot start stops the master and fails the start.
TYPED_TEST(MultiSource, FailedSubChannelFailsTheStart)
{
    this->StartServices(1);
    this->svcs[0]->Script(this->kStart, MakeStep(testsvc::Action::Alert, 0xE0000456));
    EXPECT_EQ(0xE0000456u, this->StartMaster(1, 1, {0}));
    EXPECT_TRUE(this->master->IsStopped());
    EXPECT_EQ(nullptr, this->Sub(0));
}

// A restore on a stopped master: QRX does nothing; ZVP still makes its first
// attempt, then stops and frees what it started.
TYPED_TEST(MultiSource, RestoreOnAStoppedMaster)
{
    this->StartServices(2);
    ASSERT_EQ(0u, this->StartMaster(1, 1, {0}, 1));
    this->master->StopCast();
    Description desc;
    const CStdStrW host = Wide(AddressOf(1));
    EXPECT_EQ(0u, this->master->RestoreSubChannel(0, host.c_str(), nullptr, this->port, &desc.info));
    const bool zvp = TypeParam::kIndex == 1;
    if (zvp) {
        EXPECT_TRUE(this->WaitFor([&] { return this->svcs[1]->Channel(ChannelIdOf(1)).broadcastStarts == 1; }));
    } else {
        EXPECT_EQ(0u, this->svcs[1]->Stats().connections);
    }
    EXPECT_EQ(nullptr, this->Sub(0));
    if (zvp) {
        EXPECT_TRUE(this->WaitFor([&] { return !this->svcs[1]->Channel(ChannelIdOf(1)).broadcasting; }));
    }
}

// The quit rules, driven by what the service sends on one sub-channel's
// uplink: S = 1, G = 2 (slots 0 and 1 on services 0 and 1); restores go to
// service 2, or nowhere (the redirection server is dead and the other slot's
// server refuses).
TYPED_TEST(MultiSource, QuitRules)
{
    enum class Slot { Same, Replaced, Empty };
    using A = testsvc::Action;
    const struct {
        const char* name;
        int slot;
        A action;
        bool recast, restoreWorks;
        Slot want;
        int quit;       // reason forwarded with 0x101, -1: none
        int ended;      // slot forwarded with 0x10F, -1: none
        uint32_t error; // the master's error
    } cases[] = {
        {"blocked, other", 1, A::BroadcastBlock, true, true, Slot::Same, 6, -1, 0},
        {"blocked, default", 0, A::BroadcastBlock, true, true, Slot::Same, 6, -1, 0},
        {"terminated, other", 1, A::BroadcastTerminate, true, true, Slot::Empty, -1, -1, 0},
        {"terminated, default", 0, A::BroadcastTerminate, true, true, Slot::Same, 18, -1, 0},
        {"stopped by server, other", 1, A::BroadcastStop, true, true, Slot::Replaced, -1, -1, 0},
        {"alert, other", 1, A::Alert, true, true, Slot::Replaced, -1, -1, 0},
        {"alert, default", 0, A::Alert, true, true, Slot::Replaced, -1, -1, 0},
        {"alert, other, restore fails twice", 1, A::Alert, true, false, Slot::Empty, -1, 1, 0},
        {"alert, default, restore fails twice", 0, A::Alert, true, false, Slot::Empty, 11, -1, 0xE0000123},
        {"no recast, default", 0, A::Alert, false, true, Slot::Same, 11, -1, 0xE0000123},
        {"no recast, other", 1, A::Alert, false, true, Slot::Replaced, -1, -1, 0},
        {"uplink closed, reconnected", 1, A::Close, true, true, Slot::Same, -1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->master.reset();
        this->svcs.clear();
        this->events.events.clear();
        this->StartServices(3);
        testsvc::Step step = MakeStep(c.action, 0xE0000123);
        step.afterUnits = 1;
        this->svcs[c.slot]->Script(this->kStart, step);
        ASSERT_EQ(0u, this->StartMaster(1, 2, {0, 1}, 2));
        this->config.SetParam(ESysParam::QRX_AUTO_RECAST, c.recast ? 1 : 0);
        if (!c.restoreWorks) {
            this->redir.Set(kDeadAddress, this->port);
            testsvc::Step refuse = MakeStep(A::Alert, 0xE0000789);
            refuse.repeat = true;
            this->svcs[1 - c.slot]->Script(this->kStart, refuse);
        }
        auto* before = this->Sub(c.slot);
        this->Feed(0, 1);
        const auto settled = [&] {
            auto* now = this->Sub(c.slot);
            const bool slotOk = c.want == Slot::Same       ? now == before && now->IsStopped() != (c.action == A::Close)
                                : c.want == Slot::Replaced ? now != nullptr && now != before
                                                           : now == nullptr;
            const bool quitOk = c.quit < 0 || this->events.Count(0x101) == 1;
            const bool endedOk = c.ended < 0 || this->events.Count(0x10F) == 1;
            return slotOk && quitOk && endedOk;
        };
        if (c.action == A::Close) {
            // The reconnect goes to the same server, under the same sub-channel.
            ASSERT_TRUE(this->WaitFor([&] { return this->svcs[1]->Channel(ChannelIdOf(1)).broadcastStarts == 2; }));
            this->Feed(0, 1);
            EXPECT_TRUE(this->WaitSeq(1, 2));
            EXPECT_TRUE(this->svcs[1]->Violations().empty());
        }
        ASSERT_TRUE(this->WaitFor(settled)) << "slot " << c.slot;
        CEngineClock::SleepMs(200);  // nothing more follows
        const auto events = this->events.Get();
        size_t quits = 0, ended = 0;
        for (const auto& e : events) {
            if (e.code == 0x101) {
                ++quits;
                EXPECT_EQ(c.quit, e.value);
                EXPECT_EQ(static_cast<void*>(this->master.get()), e.target);
            }
            if (e.code == 0x10F) {
                ++ended;
                EXPECT_EQ(c.ended, e.value);
            }
        }
        EXPECT_EQ(c.quit < 0 ? 0u : 1u, quits);
        EXPECT_EQ(c.ended < 0 ? 0u : 1u, ended);
        EXPECT_EQ(c.error, this->master->GetError());
        EXPECT_EQ(!c.recast && c.slot == 0, this->master->IsDefaultQuit());
        if (c.want == Slot::Replaced) {
            EXPECT_EQ(AddressOf(2), this->Sub(c.slot)->GetServer().ipv4);
        }
        EXPECT_FALSE(this->master->IsStopped());
    }
}

// With the default-quit flag up, a later abnormal quit is not restored.
TYPED_TEST(MultiSource, NoRestoreAfterTheDefaultQuitWithoutRecast)
{
    this->StartServices(3);
    testsvc::Step first = MakeStep(testsvc::Action::Alert, 0xE0000123);
    first.afterUnits = 1;
    this->svcs[0]->Script(this->kStart, first);
    testsvc::Step second = first;
    second.afterUnits = 2;
    this->svcs[1]->Script(this->kStart, second);
    ASSERT_EQ(0u, this->StartMaster(1, 2, {0, 1}, 2));
    this->config.SetParam(ESysParam::QRX_AUTO_RECAST, 0);
    auto* other = this->Sub(1);
    this->Feed(0, 1);
    ASSERT_TRUE(this->WaitFor([&] { return this->master->IsDefaultQuit(); }));
    Unit<TypeParam> unit(MOX_MEDIA_VIDEO, 64);
    ASSERT_EQ(0u, other->AddMediaData(&unit.u));
    ASSERT_TRUE(this->WaitFor([&] { return other->IsStopped(); }));
    CEngineClock::SleepMs(300);
    EXPECT_EQ(other, this->Sub(1));
    EXPECT_EQ(0u, this->svcs[2]->Stats().connections);
    EXPECT_EQ(1u, this->events.Count(0x101));
}

}  // namespace

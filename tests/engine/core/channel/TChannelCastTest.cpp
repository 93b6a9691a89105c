// The channel's broadcasting operations over stand-in casters, both
// generations: which casters a cut-down reaches by index (the slot rule of a
// multi-source master), the stop code passed down the sub-channel tree, units
// routed to the caster, and the clean-up of removed sub-channels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChannelTestUtil.h"
#include "FakeChannelParts.h"
#include "engine/FakeMsgOwner.h"

namespace {

template <class C>
class ChannelCast : public ::testing::Test {
protected:
    using G = typename C::Generation;
    ScopedConfig<G> config;
    PartsLog own;
    std::vector<std::unique_ptr<PartsLog>> logs;  // one per sub-channel, by slot

    // A master with its own caster and S descriptions for each of G sources.
    std::unique_ptr<C> Master(int perSource, int sources)
    {
        auto m = std::make_unique<C>();
        m->AttachCaster(std::make_unique<FakeChannelCaster<G>>(&own));
        m->SetMultiCounter(0, perSource);
        m->SetMultiCounter(1, sources);
        for (int i = 0; i < perSource * sources; ++i) {
            logs.push_back(std::make_unique<PartsLog>());
            auto sub = std::make_unique<C>();
            sub->AttachCaster(std::make_unique<FakeChannelCaster<G>>(logs.back().get()));
            m->AddSubChannel(std::move(sub));
        }
        return m;
    }
    std::string CutSlots()
    {
        std::string s;
        for (size_t i = 0; i < logs.size(); ++i)
            if (logs[i]->Count("caster.cutDown")) s += std::to_string(i);
        return s;
    }
};
TYPED_TEST_SUITE(ChannelCast, ChannelTypes);

TYPED_TEST(ChannelCast, CutDownReachesTheCastersOfTheIndex)
{
    const struct {
        int idx;
        bool own;
        const char* slots;
    } cases[] = {{-1, true, "0123"}, {0, true, "02"}, {1, false, "13"}, {2, false, "2"},
                 {4, false, ""},     {-2, false, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idx);
        this->logs.clear();
        this->own.calls.clear();
        auto m = this->Master(2, 2);  // slot g*2 + i
        m->CutDown(c.idx);
        EXPECT_EQ(c.own ? 1u : 0u, this->own.Count("caster.cutDown"));
        EXPECT_EQ(c.slots, this->CutSlots());
    }
    // A viewer has no caster to cut.
    TypeParam viewer;
    viewer.CutDown(-1);
    viewer.CutDown(0);
}

TYPED_TEST(ChannelCast, StopCodeGoesDownTheTreeAndUnitsToTheCaster)
{
    auto m = this->Master(1, 2);
    m->SetCastStopError(0xE0000042);
    const std::string code = "caster.stopError:" + std::to_string(0xE0000042u);
    EXPECT_EQ(1u, this->own.Count(code));
    for (auto& l : this->logs) EXPECT_EQ(1u, l->Count(code));
    TMediaDataEx<typename TestFixture::G> unit{};
    EXPECT_EQ(0u, m->AddMediaData(&unit));
    EXPECT_EQ(1u, this->own.Count("caster.add"));
    m->StopCast();
    EXPECT_TRUE(m->IsStopped());
    EXPECT_EQ(0xE0000007u, m->AddMediaData(&unit));
    EXPECT_EQ(1u, this->own.Count("caster.add"));
}

// Removed sub-channels are freed once stopped, the others kept; the channel
// shuts a caster down before it frees it.
TYPED_TEST(ChannelCast, CollectsStoppedRemovedSubChannels)
{
    auto m = this->Master(1, 1);
    auto stopped = std::make_unique<TypeParam>();
    PartsLog stoppedLog, runningLog;
    stopped->AttachCaster(std::make_unique<FakeChannelCaster<typename TestFixture::G>>(&stoppedLog));
    auto running = std::make_unique<TypeParam>();
    running->AttachCaster(std::make_unique<FakeChannelCaster<typename TestFixture::G>>(&runningLog));
    auto* s = stopped.get();
    auto* r = running.get();
    m->AddSubChannel(std::move(stopped));
    m->AddSubChannel(std::move(running));
    ASSERT_TRUE(m->RemoveSubChannel(s));
    ASSERT_TRUE(m->RemoveSubChannel(r));
    s->Stop(0);
    m->gcMultiChannel();
    EXPECT_GE(stoppedLog.Count("caster.shutdown"), 1u);
    EXPECT_EQ(0u, runningLog.Count("caster.shutdown"));
    m->gcMultiChannel();
    EXPECT_EQ(0u, runningLog.Count("caster.shutdown"));
    r->Stop(0);
    m->gcMultiChannel();
    EXPECT_GE(runningLog.Count("caster.shutdown"), 1u);
}

}  // namespace

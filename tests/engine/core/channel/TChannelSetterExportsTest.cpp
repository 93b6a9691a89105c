// The per-channel setters of both generations through their C entry points,
// on channels registered as a create or acquire registers them: the
// callback's param, a broadcaster's viewer count, the buffering statistics;
// unknown handles change nothing.
#include <gtest/gtest.h>

#include <memory>

#include "ChannelApi.h"
#include "ChannelTestUtil.h"
#include "FakeChannelParts.h"
#include "core/channel/CReleaseSleep.h"
#include "engine/FakeMsgOwner.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;

// One generation's entry points under common names (P: QRX or ZVP).
#define SETTER_EXPORTS(P)                                             \
    static constexpr auto SetCBParam = &P##_SetCBParam;               \
    static constexpr auto SetCurrentUserNum = &P##_SetCurrentUserNum; \
    static constexpr auto AddBufferingInfo = &P##_AddBufferingInfo;
template <class G>
struct Setters;
template <>
struct Setters<QRXGeneration> {
    SETTER_EXPORTS(QRX)
};
template <>
struct Setters<ZVPGeneration> {
    SETTER_EXPORTS(ZVP)
};

#undef SETTER_EXPORTS

// One registered channel with a callback and a fake broadcaster uplink,
// released through the C interface at the end.
template <class G>
class ChannelSetters : public ::testing::Test {
protected:
    using A = ChannelApi<G>;
    using S = Setters<G>;

    void SetUp() override
    {
        CReleaseSleep::SetHookForTest([](uint32_t) {});
        auto* c = new typename A::Ch(true);
        ch = c;
        c->SetChannelID(kId);
        auto caster = std::make_unique<FakeChannelCaster<G>>(&log);
        uplink = caster.get();
        c->AttachCaster(std::move(caster));
        first.Attach(*c);
        handle = A::List::NewCell(c);
        ASSERT_EQ(0u, A::Registry().Add(kId, c, handle));
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, A::Release(handle));
        CReleaseSleep::SetHookForTest(nullptr);
    }
    // A server notice: the event the callback receives with its param.
    void Notice(int64_t at) { ch->SysNotify(static_cast<typename A::Ch::NoticeTime>(at), 7, "n"); }

    static constexpr int64_t kId = 830001;
    ScopedConfig<G> config;
    PartsLog log;
    typename A::Ch* ch = nullptr;
    FakeChannelCaster<G>* uplink = nullptr;
    EventRecorder first, second;
    void* handle = nullptr;
};
TYPED_TEST_SUITE(ChannelSetters, Generations);

TYPED_TEST(ChannelSetters, ChangeTheChannelOfTheHandle)
{
    using S = typename TestFixture::S;
    void* h = this->handle;

    S::SetCBParam(h, &this->second);
    this->Notice(1000);
    EXPECT_EQ(0u, this->first.Count(0x10C));
    EXPECT_EQ(1u, this->second.Count(0x10C));

    S::SetCurrentUserNum(h, 42);
    EXPECT_EQ(42, this->uplink->currentUsers);
    S::SetCurrentUserNum(h, -1);  // ignored
    EXPECT_EQ(42, this->uplink->currentUsers);

    const size_t before = this->ch->Stat().GetCounts().buffering;
    S::AddBufferingInfo(h, 3000);
    EXPECT_EQ(before + 1, this->ch->Stat().GetCounts().buffering);
    S::AddBufferingInfo(h, -5);  // ignored
    EXPECT_EQ(before + 1, this->ch->Stat().GetCounts().buffering);
}

TYPED_TEST(ChannelSetters, UnknownHandlesChangeNothing)
{
    using S = typename TestFixture::S;
    int other = 0;
    const size_t before = this->ch->Stat().GetCounts().buffering;
    for (void* h : {static_cast<void*>(nullptr), static_cast<void*>(&other)}) {
        S::SetCBParam(h, &this->second);
        S::SetCurrentUserNum(h, 9);
        S::AddBufferingInfo(h, 3000);
    }
    this->Notice(2000);
    EXPECT_EQ(1u, this->first.Count(0x10C));
    EXPECT_EQ(0u, this->second.Count(0x10C));
    EXPECT_EQ(-1, this->uplink->currentUsers);
    EXPECT_EQ(before, this->ch->Stat().GetCounts().buffering);
}

}  // namespace

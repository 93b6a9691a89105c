// The two registry singletons over the real channel classes: the exported
// pointers set at load, and one channel's way through the registry (ids
// through its chain, references, the viewer attribute, the refresh of its
// in-streams, its summary and Clear).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <type_traits>
#include <vector>

#include "CQRXChannelList.h"
#include "QRXUPnPCheck.h"
#include "engine/FakeMsgOwner.h"
#include "engine/core/channel/FakeChannelParts.h"
#include "mox/CZVPChannelList.h"
#include "mox/ZVPUPnPCheck.h"

namespace {

TEST(ChannelListSingletons, GlobalsNameTheInstances)
{
    ASSERT_NE(nullptr, g_pChList);
    ASSERT_NE(nullptr, g_zvp_pChList);
    EXPECT_EQ(&CQRXChannelList::Instance(), g_pChList);
    EXPECT_EQ(&CZVPChannelList::Instance(), g_zvp_pChList);
    // The two pointers have different class types, so both are cast to void* to be comparable.
    EXPECT_NE(static_cast<void*>(g_pChList), static_cast<void*>(g_zvp_pChList));
}

// The fixture holds no state: the lists are process-wide singletons, so a test has to leave its
// list empty and put back the globals it changes.
template <class List>
class RealChannelListTest : public ::testing::Test {};
using Lists = ::testing::Types<CQRXChannelList, CZVPChannelList>;
TYPED_TEST_SUITE(RealChannelListTest, Lists);

TYPED_TEST(RealChannelListTest, OneChannelThroughTheRegistry)
{
    using Ch = std::conditional_t<std::is_same_v<TypeParam, CQRXChannelList>, CQRXChannel, CZVPChannel>;
    using G = typename Ch::Generation;
    constexpr bool kQRX = std::is_same_v<G, QRXGeneration>;
    ScopedConfig<G> config;
    PartsLog log;
    auto& netMode = kQRX ? g_netMode : g_zvp_netMode;
    // The network mode is a global of the generation under test. It is restored below with no
    // ASSERT between the change and the restore, so a failed check cannot leave it altered.
    const int32_t savedMode = netMode.load();
    TypeParam& list = TypeParam::Instance();

    auto* ch = new Ch(false);
    ch->SetChannelID(11);
    ch->SetRootChannelID(3);
    ch->AppendChannelIdToChain(5);
    ch->AppendChannelIdToChain(11);
    ch->SetServer("10.0.0.1", "fd00::1", 9000);
    ch->Info().SetEntryPassword("pw");
    ch->AddInStream(std::make_unique<FakeInStream<G>>(&log, 0));
    // The QRX value carries a bit above the 0xF00 field, to show that the update of that field
    // leaves the other bits alone.
    const typename Ch::Attr attr = kQRX ? static_cast<typename Ch::Attr>(0x10F00) : 0xF00;
    ch->SetViewerAttr(attr);
    void* cell = TypeParam::NewCell(ch);
    ASSERT_EQ(0u, list.Add(11, ch, cell));

    // Id 5 is only in the chain and the channel's own id is 11, so the lookup succeeds with false
    // and fails with true.
    EXPECT_EQ(ch, list.FindEx(5, false));
    EXPECT_EQ(nullptr, list.FindEx(5, true));
    EXPECT_EQ(ch, list.FindByRoot(3));
    Ch* got = list.GetChannel(cell);
    ASSERT_EQ(ch, got);
    EXPECT_EQ(1, ch->GetRefCount());
    // Dropping the count to 0 does not free the channel: the list still holds it, and the test
    // goes on using it.
    list.ReleaseChannel(got);
    EXPECT_EQ(0, ch->GetRefCount());

    netMode.store(2);
    list.SetViewerAttr();
    // In mode 2 the 0xF00 field becomes 0x100: 0x10F00 turns into 0x10100 for QRX, and 0xF00 into
    // 0x100 for the other list.
    EXPECT_EQ(static_cast<typename Ch::Attr>((attr & ~0xF00) | 0x100), ch->GetViewerAttr());
    if constexpr (kQRX) {
        EXPECT_TRUE(ch->IsVideoOnly());
    }
    netMode.store(savedMode);

    list.RefreshChannels();
    EXPECT_EQ(1u, log.Count("instream.notify:0/0"));

    std::vector<_MY_CHANNEL_INFO*> infos;
    std::vector<int64_t> sids;
    list.GetMyChannelInfos(&infos, &sids);
    ASSERT_EQ(1u, infos.size());
    EXPECT_EQ(std::wstring(L"10.0.0.1"), std::wstring(infos[0]->ip));
    EXPECT_EQ(std::wstring(L"fd00::1"), std::wstring(infos[0]->ipv6));
    EXPECT_EQ(9000, infos[0]->port);
    EXPECT_EQ(11, infos[0]->chid);
    EXPECT_EQ(3, infos[0]->rchid);
    EXPECT_STREQ("pw", infos[0]->entrypwd);
    EXPECT_EQ((std::vector<int64_t>{-1}), sids);
    // The summary record belongs to the caller and is released with free, not delete.
    std::free(infos[0]);

    list.SetTimeout(20);
    // This must run before the test returns, since the fake in-stream writes its stop entry to the
    // local log.
    list.Clear();  // closes and frees the channel, frees the cell
    EXPECT_EQ(0, list.Count());
    EXPECT_EQ(nullptr, list.GetChannel(cell));
    EXPECT_EQ(1u, log.Count("instream.stop:0"));
}

}  // namespace

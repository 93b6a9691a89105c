// The copy under its lock: one thread replaces the description and its
// media-type list over and over (from the wire, from the codec's record and
// from a caller's record) while others read it; every read sees one whole
// list, never a mix or a freed one (run under TSan and ASan).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/channel/TChannelInfoHolder.h"
#include "engine/core/channel/ChannelInfoTestUtil.h"

namespace {

using namespace cinfotest;

TEST(ChannelInfoHolderThreads, ReadersSeeWholeListsWhileTheyAreReplaced)
{
    TChannelInfoHolder<QRXGeneration> holder;
    const std::vector<uint8_t> three = EncodeList(3, {Distinct(3, 8), Distinct(3, 8), Distinct(3, 8)});
    MsgChannelRecord one;
    one.mediaTypes.resize(1);
    one.mediaTypes[0].lSampleSize = 1;
    one.mediaTypes[0].format.assign(8, 1);
    std::atomic<bool> stop{false};

    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i) {
            if (i % 2 == 0) {
                EXPECT_EQ(0u, holder.DeserializeMediaType(three.data(), three.size(), nullptr));
            } else {
                const std::string token = "t";
                EXPECT_EQ(0u, holder.ApplyRecord(one, &token));
            }
        }
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                MsgChannelRecord rec;
                holder.GetRecord(&rec, nullptr);
                const size_t n = rec.mediaTypes.size();
                EXPECT_TRUE(n == 0 || n == 1 || n == 3) << n;
                for (const MsgMediaType& m : rec.mediaTypes) {
                    EXPECT_EQ(n == 3 ? Distinct(3, 0).sample : 1u, m.lSampleSize);
                    EXPECT_EQ(8u, m.format.size());
                }
                _CHANNEL_INFO out{};
                EXPECT_EQ(0u, holder.GetChannelInfo(&out));
                holder.Read([](const _CHANNEL_INFO& c) {
                    _ZQMS_AMMediaType** list = c.mediaTypes;
                    const uint32_t count = c.mediaTypeCount;
                    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(8u, list[i]->formatLength);
                });
            }
        });
    }
    writer.join();
    for (std::thread& r : readers) r.join();
}

}  // namespace

// Uplink-budget corrections of both channel generations from several
// threads at once (children adding and dropping sub-streams): each is
// applied whole.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ChannelAdmissionTestUtil.h"

namespace {

template <class C>
class AdmissionThreadTest : public AdmissionFixture<C> {};
TYPED_TEST_SUITE(AdmissionThreadTest, ChannelTypes);

TYPED_TEST(AdmissionThreadTest, ConcurrentCorrectionsLoseNothing)
{
    auto& ch = this->Make(4, 80, 20);  // 37 kbit/s per sub-stream
    this->capacity.SetPeerUpBW(50000);
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&ch, t] {
            for (int i = 0; i < 200; ++i) ch.CorrectBandwidth(t % 2 == 0 ? 1 : -2);
        });
    for (auto& w : workers) w.join();
    // Two threads take 200 x 37, two give 200 x 74 back; the budget never
    // reaches either bound on the way.
    EXPECT_EQ(50000u - 2 * 200 * 37 + 2 * 200 * 74, this->capacity.GetPeerUpBW());
}

}  // namespace

// The bandwidth smoothing filter: the window of 7, the trimming of a full
// window, the weighted 5-sample mean and the plain mean otherwise.
#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <vector>

#include "CQRXBandwidthFilter.h"

namespace {

int ValueOf(std::initializer_list<int> samples)
{
    CQRXBandwidthFilter f;
    for (int s : samples) f.Add(s);
    return f.GetValue();
}

struct Case {
    const char* name;
    std::vector<int> samples;
    int value;
};

TEST(CBandwidthFilterTest, ValuesBySampleCount)
{
    const Case cases[] = {
        {"empty", {}, 0},
        {"one", {700}, 700},
        {"four: plain mean, truncated", {1, 2, 2, 2}, 1},
        // (10 + 20 + 2*30 + 3*40 + 3*50) / 11
        {"five: weighted, divided by 11", {10, 20, 30, 40, 50}, 32},
        {"six: plain mean", {10, 20, 30, 40, 50, 60}, 35},
        // 1000 and 20 trimmed: (30 + 40 + 2*50 + 3*60 + 3*70) / 11
        {"seven: trimmed then weighted", {20, 30, 40, 50, 60, 70, 1000}, 50},
        // Only the first 90 and the first 10 go: 20, 30, 90, 10, 40 remain,
        // (20 + 30 + 2*90 + 3*10 + 3*40) / 11; trimming the last ones would
        // give 31.
        {"seven: first occurrences trimmed", {90, 10, 20, 30, 90, 10, 40}, 34},
        // The oldest of eight drops out: 20..70 and 1000 remain.
        {"eight: window of seven", {10, 20, 30, 40, 50, 60, 70, 1000}, 50},
    };
    for (const Case& c : cases) {
        CQRXBandwidthFilter f;
        for (int s : c.samples) f.Add(s);
        EXPECT_EQ(f.GetValue(), c.value) << c.name;
        EXPECT_LE(f.Count(), CBandwidthFilter::kWindow) << c.name;
    }
}

TEST(CBandwidthFilterTest, SequenceGrowsThroughTheCounts)
{
    CQRXBandwidthFilter f;
    for (int s : {10, 20, 30, 40, 50}) f.Add(s);
    EXPECT_EQ(f.GetValue(), 32);
    f.Add(60);
    EXPECT_EQ(f.GetValue(), 35);
    f.Add(70);
    f.Add(1000);
    EXPECT_EQ(f.GetValue(), 50);
    // GetValue works on a copy: asking twice gives the same answer.
    EXPECT_EQ(f.GetValue(), 50);
    EXPECT_EQ(f.Count(), 7);
}

TEST(CBandwidthFilterTest, LargeSamplesDoNotOverflow)
{
    EXPECT_EQ(ValueOf({INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}), static_cast<int>(10LL * INT_MAX / 11));
    EXPECT_EQ(ValueOf({INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX}), INT_MAX);
}

TEST(CBandwidthFilterTest, ResetForgetsEverything)
{
    CQRXBandwidthFilter f;
    for (int s : {1, 2, 3, 4, 5, 6, 7}) f.Add(s);
    f.Reset();
    EXPECT_EQ(f.GetValue(), 0);
    f.Add(40);
    EXPECT_EQ(f.GetValue(), 40);
}

}  // namespace

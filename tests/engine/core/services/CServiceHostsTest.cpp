// The host buffers both service records share: the lazy default (asked only
// for an empty buffer, in the given order, and kept afterwards), the cut to
// 1023 characters, null ignored, several slots set under one lock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/services/CServiceHosts.h"
#include "engine/core/services/SettingsTestUtil.h"

namespace {

// Default of slot s: "d<s>-<generation>", the generation counting up each
// time the test changes the defaults; every ask is recorded.
struct Defaults {
    int generation = 1;
    std::vector<size_t> asked;
    CStdStrW operator()(size_t slot)
    {
        asked.push_back(slot);
        CStdStrW v;
        v.Format(L"d%d-%d", static_cast<int>(slot), generation);
        return v;
    }
};

class ServiceHostsTest : public ::testing::Test {
protected:
    Defaults defaults;
    CServiceHosts hosts{3, [this](size_t slot) { return defaults(slot); }};
};

TEST_F(ServiceHostsTest, DefaultFilledOnFirstReadAndKept)
{
    EXPECT_EQ(L"d0-1", hosts.Get(0));
    defaults.generation = 2;
    EXPECT_EQ(L"d0-1", hosts.Get(0));
    EXPECT_EQ((std::vector<size_t>{0}), defaults.asked);
    // An empty text brings the default back, the one of now.
    hosts.Set(0, L"");
    EXPECT_EQ(L"d0-2", hosts.Get(0));
    hosts.Set(0, L"set.test");
    EXPECT_EQ(L"set.test", hosts.Get(0));
    EXPECT_EQ((std::vector<size_t>{0, 0}), defaults.asked);
}

TEST_F(ServiceHostsTest, FillsTheGroupInOrderThenAnswers)
{
    hosts.Set(1, L"one.test");
    EXPECT_EQ(L"d0-1", hosts.Get(0, {2, 1, 0}));
    EXPECT_EQ((std::vector<size_t>{2, 0}), defaults.asked);  // slot 1 was not empty
    defaults.generation = 2;
    EXPECT_EQ(L"d2-1", hosts.Get(2));
    hosts.Clear();
    EXPECT_EQ(L"d1-2", hosts.Get(1));
}

TEST_F(ServiceHostsTest, NullIgnoredAndTextsCutTo1023)
{
    hosts.Set(0, L"keep.test");
    hosts.Set({{0, nullptr}, {1, L"both.test"}});
    EXPECT_EQ(L"keep.test", hosts.Get(0));
    EXPECT_EQ(L"both.test", hosts.Get(1));

    for (size_t n : {1022u, 1023u, 1024u, 2000u}) {
        const std::wstring text = svctest::Digits(n);
        hosts.Set(2, text.c_str());
        EXPECT_EQ(text.substr(0, 1023), hosts.Get(2)) << n;
    }
    // A default longer than the buffer is cut too.
    CServiceHosts longDefault(1, [](size_t) { return CStdStrW(svctest::Digits(5000)); });
    EXPECT_EQ(svctest::Digits(1023), longDefault.Get(0));
}

TEST_F(ServiceHostsTest, SlotOutOfRangeIsEmptyAndIgnored)
{
    hosts.Set(3, L"x");
    EXPECT_EQ(L"", hosts.Get(3));
    EXPECT_TRUE(defaults.asked.empty());
}

}  // namespace

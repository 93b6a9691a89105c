// The overlay's two engine settings: unset, they are the designed constants
// (3000 one-millisecond passes of the open's candidate wait, N / 4 sub-streams
// per server-connected notice); a set value is taken when it is a count in
// range, anything else falls back to the constant.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/overlay/COverlaySettings.h"
#include "engine/core/services/SettingsTestUtil.h"

namespace {

TEST(COverlaySettings, DefaultsAreTheDesignedConstants)
{
    svctest::ScopedSettings settings;
    EXPECT_EQ(3000, COverlaySettings::kDefaultOpenWaitPasses);
    EXPECT_EQ(4, COverlaySettings::kDefaultNoticeDivisor);
    if (std::getenv("ZORVQRX_OPEN_CANDIDATE_WAIT_MS") == nullptr) {
        EXPECT_EQ(3000, COverlaySettings::OpenCandidateWaitPasses());
    }
    if (std::getenv("ZORVQRX_SERVER_NOTICE_DIVISOR") == nullptr) {
        EXPECT_EQ(4, COverlaySettings::ServerNoticeDivisor());
    }
}

TEST(COverlaySettings, SetValuesAndWhatFallsBack)
{
    const struct {
        const wchar_t* text;
        int wait, divisor;
    } rows[] = {
        {L"500", 500, 500},
        {L"0", 0, 4},  // no wait is a choice; a divisor of 0 is not
        {L"1", 1, 1},
        {L"-5", 3000, 4},
        {L"", 3000, 4},
        {L"12ms", 3000, 4},
        {L" 12", 3000, 4},
        {L"+12", 3000, 4},
        {L"99999999999999999999999", 3000, 4},
        {L"4294967296", 2147483647, 2147483647},
    };
    svctest::ScopedSettings settings;
    for (const auto& r : rows) {
        settings.Set(EEngineSetting::OpenCandidateWaitMs, r.text);
        settings.Set(EEngineSetting::ServerNoticeDivisor, r.text);
        EXPECT_EQ(r.wait, COverlaySettings::OpenCandidateWaitPasses()) << "'" << r.text << "'";
        EXPECT_EQ(r.divisor, COverlaySettings::ServerNoticeDivisor()) << "'" << r.text << "'";
    }
}

}  // namespace

/*
 * Drives the agent's five timers by hand, with a recording shell, settable parameters and a fake
 * for the work, so no test waits for a real period. Start sets the first periods, OnTimer does a
 * timer's work and may restart it, and Stop ends them. The parameter download is the one job that
 * runs on its own thread: its result comes back as a task, which the test runs with RunOneTask.
 * The tables fix the arithmetic of the periods, the single tests the work, the thread and the
 * shutdown.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AMSysParam.h"
#include "CAgentTicks.h"
#include "CBundleVersion.h"
#include "CRecordingShell.h"
#include "IAgentTickWork.h"
#include "IAgentUpdater.h"
#include "ISysParamSource.h"

namespace {

// One second past the longest accepted period; Start replaces it with the default, and a tick
// leaves the timer as it is.
constexpr int32_t kTooLarge = CAgentTicks::kMaxPeriodSeconds + 1;

class FakeParams : public ISysParamSource {
public:
    int32_t Get(ENUM_TKR_SYS_PARAM index) const override { return values[index].load(); }
    void Set(ENUM_TKR_SYS_PARAM index, int32_t v) { values[index] = v; }
    FakeParams()
    {
        const AMSysParam::Values d = AMSysParam::Defaults();
        for (int i = 0; i < TKR_SYS_PARAM_COUNT; ++i) values[i] = d[i];
    }
    // Atomic because the download thread writes a period while the test's thread may read the
    // values.
    std::array<std::atomic<int32_t>, TKR_SYS_PARAM_COUNT> values;
};

// The own updater knows its local version once it has checked.
class FakeUpdater : public IAgentUpdater {
public:
    int CheckUpdate() override
    {
        checked = true;
        return 1;
    }
    bool checked = false;
};

class FakeWork : public IAgentTickWork {
public:
    FakeWork(FakeParams& params, FakeUpdater& updater) : params_(params), updater_(updater) {}
    void RefreshSysParams(const std::atomic<bool>& stop) override
    {
        // Noted so that a test can compare it with the shell's main thread; it is read only after
        // the download has handed back its task.
        downloadThread = std::this_thread::get_id();
        ++downloads;
        while (blockDownload && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Written at the end, after any blocking, so the new period appears only once the download
        // is over. It overwrites whatever a test put into this parameter before the tick.
        params_.Set(TKR_SYS_PARAM_PERIOD, downloadedPeriod);
    }
    void StartAppcastCheck() override { ++appcastChecks; }
    void RefreshLogFile(int limitDays) override { logRefreshes.push_back(limitDays); }
    void QueueWebLog(const wchar_t* record) override { records.push_back(record); }
    // Follows the updater directly, so the answer turns true as soon as CheckUpdate has run.
    bool OwnVersionKnown() override { return updater_.checked; }

    std::atomic<int32_t> downloadedPeriod{900};
    std::atomic<bool> blockDownload{false};
    std::thread::id downloadThread;
    std::atomic<int> downloads{0};
    int appcastChecks = 0;
    std::vector<int> logRefreshes;
    std::vector<std::wstring> records;

private:
    FakeParams& params_;
    FakeUpdater& updater_;
};

// The order of the members matters: work refers to params and updater, and ticks to shell, params
// and work, so each must be declared after what it uses. Destruction runs backwards, so ticks goes
// first, while the objects it works with still exist.
struct Rig {
    CRecordingShell shell;
    FakeParams params;
    FakeUpdater updater;
    FakeWork work{params, updater};
    CAgentTicks ticks{shell, params, work};
};

struct StartCase {
    const char* what;
    int r;
    int32_t span, sysParamPeriod, updatePeriod;
    int32_t first1200Ms, first1201Ms;
};

class CAgentTicksStartTest : public ::testing::TestWithParam<StartCase> {};

// Covers the first periods only. The offset touches timers 1200 and 1201; the other three always
// start with a day, 15 minutes and 12 hours, given in milliseconds.
TEST_P(CAgentTicksStartTest, FirstPeriodsCarryTheSharedOffset)
{
    const StartCase& c = GetParam();
    Rig rig;
    rig.params.Set(TKR_PERIOD_TIME_SPAN, c.span);
    rig.params.Set(TKR_SYS_PARAM_PERIOD, c.sysParamPeriod);
    rig.params.Set(TKR_UPDATE_PERIOD, c.updatePeriod);
    rig.ticks.Start(c.r);
    const std::vector<std::pair<int, int32_t>> expected = {
        {1200, c.first1200Ms}, {1201, c.first1201Ms}, {1202, 86400000}, {1203, 900000}, {1204, 43200000}};
    EXPECT_EQ(rig.shell.starts, expected);
}

// The offset is r modulo the span, in minutes, added for an odd r and subtracted for an even one.
// With span 15, r = 7 gives 420 s, so 900 s becomes 1320000 ms; r = 4 gives 240 s and 660000 ms.
// Both periods must exceed the offset or neither moves: r = 13 means 780 s, so an update period of
// 780 leaves both as they are, while 781 shifts both. A span of zero or less means no offset.
INSTANTIATE_TEST_SUITE_P(
    Offsets, CAgentTicksStartTest,
    ::testing::Values(StartCase{"r15_0", 0, 15, 900, 3600, 900000, 3600000},
                      StartCase{"r15_4_even_earlier", 4, 15, 900, 3600, 660000, 3360000},
                      StartCase{"r15_7_odd_later", 7, 15, 900, 3600, 1320000, 4020000},
                      StartCase{"r15_14", 14, 15, 900, 3600, 60000, 2760000},
                      StartCase{"r_wraps", 15 * 1000 + 7, 15, 900, 3600, 1320000, 4020000},
                      StartCase{"span_zero", 7, 0, 900, 3600, 900000, 3600000},
                      StartCase{"span_negative", 7, -4, 900, 3600, 900000, 3600000},
                      StartCase{"span_one", 12345, 1, 900, 3600, 900000, 3600000},
                      StartCase{"sys_param_equal_to_offset", 14, 15, 840, 3600, 840000, 3600000},
                      StartCase{"sys_param_just_above", 14, 15, 841, 3600, 1000, 2760000},
                      StartCase{"update_equal_to_offset", 13, 15, 900, 780, 900000, 780000},
                      StartCase{"update_just_above", 13, 15, 900, 781, 1680000, 1561000},
                      StartCase{"periods_out_of_range_use_defaults", 7, 15, 0, kTooLarge, 1320000, 4020000}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return info.param.what; });

struct TickCase {
    const char* what;
    int id;
    ENUM_TKR_SYS_PARAM param;
    int32_t value;
    int32_t restartMs;  // 0: the timer keeps the period it has
};

class CAgentTicksTickTest : public ::testing::TestWithParam<TickCase> {};

// After the first run a timer goes over to its plain period, if that lies in range.
TEST_P(CAgentTicksTickTest, TickRestartsWithTheCurrentPeriodWhenInRange)
{
    const TickCase& c = GetParam();
    Rig rig;
    // An odd r gives a first period of 1320000 ms, so a restart with 900000 shows that the offset
    // is gone and not carried along.
    rig.ticks.Start(7);
    const std::vector<int32_t> before = rig.shell.PeriodsOf(c.id);
    // Drops the five starts made by Start, so that only restarts caused by the tick are left to
    // check.
    rig.shell.starts.clear();
    // The download overwrites this parameter, so the value has to arrive through it; the other
    // periods are set directly.
    if (c.id == CAgentTicks::kSysParam)
        rig.work.downloadedPeriod = c.value;
    else
        rig.params.Set(c.param, c.value);
    rig.ticks.OnTimer(c.id);
    if (c.id == CAgentTicks::kSysParam) {
        EXPECT_TRUE(rig.shell.starts.empty()) << "the result waits for the main thread";
        ASSERT_TRUE(rig.shell.RunOneTask()) << "the download never handed back its result";
    }
    // No restart is expected as an empty list, not as a zero, because the timer must keep running
    // with the period it has.
    const std::vector<int32_t> expected =
        c.restartMs == 0 ? std::vector<int32_t>{} : std::vector<int32_t>{c.restartMs};
    EXPECT_EQ(rig.shell.PeriodsOf(c.id), expected) << "first period was " << (before.empty() ? 0 : before[0]);
    EXPECT_EQ(rig.shell.starts.size(), expected.size()) << "no other timer is touched";
}

// Zero, negative and too large values leave the timer alone, while the largest accepted one still
// has to fit into 32 bits once multiplied by 1000. Timers 1201 and 1204 aren't restarted even when
// the update period is a valid 60.
INSTANTIATE_TEST_SUITE_P(
    Periods, CAgentTicksTickTest,
    ::testing::Values(TickCase{"sys_param_downloaded_without_offset", 1200, TKR_SYS_PARAM_PERIOD, 1800, 1800000},
                      TickCase{"sys_param_default_without_offset", 1200, TKR_SYS_PARAM_PERIOD, 900, 900000},
                      TickCase{"sys_param_zero_kept", 1200, TKR_SYS_PARAM_PERIOD, 0, 0},
                      TickCase{"sys_param_negative_kept", 1200, TKR_SYS_PARAM_PERIOD, -60, 0},
                      TickCase{"sys_param_overflow_kept", 1200, TKR_SYS_PARAM_PERIOD, kTooLarge, 0},
                      TickCase{"sys_param_largest", 1200, TKR_SYS_PARAM_PERIOD, CAgentTicks::kMaxPeriodSeconds,
                               CAgentTicks::kMaxPeriodSeconds * 1000},
                      TickCase{"update_check_never_restarted", 1201, TKR_UPDATE_PERIOD, 60, 0},
                      TickCase{"log_refresh", 1202, TKR_LOG_REFRESH_PERIOD, 3600, 3600000},
                      TickCase{"log_refresh_zero_kept", 1202, TKR_LOG_REFRESH_PERIOD, 0, 0},
                      TickCase{"log_refresh_overflow_kept", 1202, TKR_LOG_REFRESH_PERIOD, INT32_MAX, 0},
                      TickCase{"mem_optimize", 1203, TKR_MEM_OPTIMIZE_PERIOD, 600, 600000},
                      TickCase{"mem_optimize_zero_fires_on", 1203, TKR_MEM_OPTIMIZE_PERIOD, 0, 0},
                      TickCase{"mem_optimize_negative_fires_on", 1203, TKR_MEM_OPTIMIZE_PERIOD, -1, 0},
                      TickCase{"mem_optimize_overflow_kept", 1203, TKR_MEM_OPTIMIZE_PERIOD, kTooLarge, 0},
                      TickCase{"heartbeat_not_restarted", 1204, TKR_UPDATE_PERIOD, 60, 0}),
    [](const ::testing::TestParamInfo<TickCase>& info) { return info.param.what; });

TEST(CAgentTicksTest, EachTickPrintsItsNameAndDoesItsWork)
{
    Rig rig;
    rig.params.Set(TKR_LOG_LIMIT_DAY, 5);
    testing::internal::CaptureStdout();
    // 1199 and 1205 lie just outside the known timers and must print nothing and do no work.
    for (int id : {1199, 1200, 1201, 1202, 1203, 1204, 1205}) rig.ticks.OnTimer(id);
    // Takes the download's result before the checks, so that its thread id has been written by
    // then.
    ASSERT_TRUE(rig.shell.RunOneTask());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "TimerEvent TKR_TIMER_ID_SYS_PARAM\nTimerEvent TKR_TIMER_ID_UPDATE_CHECK\n"
              "TimerEvent TKR_TIMER_ID_REFRESH_LOG\nTimerEvent TKR_TIMER_ID_MEM_OPTIMIZE\n"
              "TimerEvent TKR_TIMER_ID_LOGGING\n");
    EXPECT_NE(rig.work.downloadThread, rig.shell.mainThread) << "the download runs off the main thread";
    EXPECT_EQ(rig.work.appcastChecks, 1);
    EXPECT_EQ(rig.work.logRefreshes, std::vector<int>{5});
}

// The program record is sent on each heartbeat, the version record only once the updater has
// checked, and always after it.
TEST(CAgentTicksTest, HeartbeatAddsTheVersionOnceTheOwnUpdaterHasChecked)
{
    Rig rig;
    rig.ticks.OnTimer(CAgentTicks::kLogging);
    EXPECT_EQ(rig.work.records, std::vector<std::wstring>{L"program=exec_mac"});
    rig.work.records.clear();
    EXPECT_EQ(rig.updater.CheckUpdate(), 1);
    rig.ticks.OnTimer(CAgentTicks::kLogging);
    const std::vector<std::wstring> expected = {L"program=exec_mac", std::wstring(L"version=") + getBundleVersion()};
    EXPECT_EQ(rig.work.records, expected);
}

// Start is not called here, so an entry for the parameter timer in the shell's starts could come
// only from the late result.
TEST(CAgentTicksTest, StopEndsARunningDownloadAndDropsItsResult)
{
    Rig rig;
    // Never cleared, so the download can leave its loop only when Stop raises the flag it polls.
    rig.work.blockDownload = true;
    rig.work.downloadedPeriod = 1800;
    rig.ticks.OnTimer(CAgentTicks::kSysParam);
    rig.ticks.OnTimer(CAgentTicks::kSysParam);  // one download at a time
    rig.ticks.Stop();
    EXPECT_EQ(rig.shell.stopped, (std::vector<int>{1200, 1201, 1202, 1203, 1204}));
    // The task was queued despite the stop, so dropping the result is up to the task itself when
    // it runs; the valid period of 1800 would otherwise restart the timer.
    ASSERT_TRUE(rig.shell.RunOneTask()) << "the download's result was queued";
    EXPECT_TRUE(rig.shell.PeriodsOf(CAgentTicks::kSysParam).empty()) << "a result after Stop is dropped";
    EXPECT_EQ(rig.work.downloads, 1);
}

}  // namespace

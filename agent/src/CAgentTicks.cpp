/*
 * Turns periods in seconds into timer starts, and ticks into calls on work_. Start sets the first
 * periods; after that, a tick whose period is read again restarts its own timer, so a changed
 * parameter takes effect from the next tick. The parameter download runs in download_ and queues
 * its end back to the main thread, where the timer is restarted.
 */
#include "CAgentTicks.h"

#include <cstdio>
#include <cstdlib>

#include "CBundleVersion.h"
#include "CSALog.h"
#include "IAgentShell.h"
#include "IAgentTickWork.h"
#include "ISysParamSource.h"

namespace {

struct TimerEntry {
    int id;
    const char* name;
};
// OnTimer looks names up here and Stop walks the same list, so a timer missing from it would be
// neither handled nor stopped.
const TimerEntry g_timers[] = {
    {CAgentTicks::kSysParam, "TKR_TIMER_ID_SYS_PARAM"},     {CAgentTicks::kUpdateCheck, "TKR_TIMER_ID_UPDATE_CHECK"},
    {CAgentTicks::kRefreshLog, "TKR_TIMER_ID_REFRESH_LOG"}, {CAgentTicks::kMemOptimize, "TKR_TIMER_ID_MEM_OPTIMIZE"},
    {CAgentTicks::kLogging, "TKR_TIMER_ID_LOGGING"},
};

}  // namespace

// alive_ has its own heap object, shared with queued results, so they can still read the flag
// after this object is gone.
CAgentTicks::CAgentTicks(IAgentShell& shell, const ISysParamSource& params, IAgentTickWork& work)
    : shell_(shell), params_(params), work_(work), alive_(std::make_shared<std::atomic<bool>>(true))
{
}

CAgentTicks::~CAgentTicks()
{
    Stop();
}

// With span 10, r = 7 gives +420 s and r = 4 gives -240 s. The remainder takes the sign of r,
// hence the first negation. Both periods must exceed the magnitude, which keeps period plus offset
// above 0.
int CAgentTicks::StartOffset(int r, int span, int sysParamPeriod, int updatePeriod)
{
    if (span <= 0) return 0;
    int j = r % span;
    if (j < 0) j = -j;
    if (j % 2 == 0) j = -j;
    j *= 60;
    const int magnitude = j < 0 ? -j : j;
    return sysParamPeriod > magnitude && updatePeriod > magnitude ? j : 0;
}

// The limit is 2147483 s, or 2147483000 ms, which still fits int32_t. The 64-bit parameter lets
// Start add its offset without overflow.
int32_t CAgentTicks::PeriodMs(int64_t seconds)
{
    return seconds > 0 && seconds <= kMaxPeriodSeconds ? static_cast<int32_t>(seconds * 1000) : 0;
}

const char* CAgentTicks::TimerName(int id)
{
    for (const TimerEntry& t : g_timers)
        if (t.id == id) return t.name;
    return nullptr;
}

void CAgentTicks::Start(int r)
{
    const AMSysParam::Values defaults = AMSysParam::Defaults();
    // Before the first download the source holds the compiled-in values; one
    // out of range there falls back to its default.
    auto seconds = [&](ENUM_TKR_SYS_PARAM p) {
        const int32_t v = params_.Get(p);
        if (PeriodMs(v) != 0) return v;
        SA_LOGA(1, "error:period %d of %d out of range", v, static_cast<int>(p));
        return defaults[p];
    };
    const int32_t sysParam = seconds(TKR_SYS_PARAM_PERIOD);
    const int32_t update = seconds(TKR_UPDATE_PERIOD);
    const int j = StartOffset(r, params_.Get(TKR_PERIOD_TIME_SPAN), sysParam, update);
    SA_LOGA(3, "start offset %d s", j);
    // Only this first period carries the offset: 3600 s with j = -240 starts at 3360000 ms, and
    // the restart after a download uses the plain parameter.
    shell_.StartTimer(kSysParam, PeriodMs(int64_t{sysParam} + j), false);
    shell_.StartTimer(kUpdateCheck, PeriodMs(int64_t{update} + j), false);
    shell_.StartTimer(kRefreshLog, PeriodMs(seconds(TKR_LOG_REFRESH_PERIOD)), false);
    shell_.StartTimer(kMemOptimize, PeriodMs(seconds(TKR_MEM_OPTIMIZE_PERIOD)), false);
    shell_.StartTimer(kLogging, kLoggingPeriodMs, false);
}

void CAgentTicks::Stop()
{
    *alive_ = false;
    // Must be set before the join: the download watches this flag, and without it the join could
    // last the whole time-out. It is not set back, so no download starts after Stop.
    stop_ = true;
    if (download_.joinable()) download_.join();
    for (const TimerEntry& t : g_timers) shell_.StopTimer(t.id);
}

void CAgentTicks::OnTimer(int id)
{
    const char* name = TimerName(id);
    if (name == nullptr) return;
    printf("TimerEvent %s\n", name);
    fflush(stdout);
    switch (id) {
    case kSysParam:
        StartDownload();
        break;
    case kUpdateCheck:
        work_.StartAppcastCheck();
        break;
    case kRefreshLog:
        work_.RefreshLogFile(params_.Get(TKR_LOG_LIMIT_DAY));
        Restart(kRefreshLog, params_.Get(TKR_LOG_REFRESH_PERIOD));
        break;
    case kMemOptimize:
        // 0 or less: the timer runs on at the period it has.
        if (params_.Get(TKR_MEM_OPTIMIZE_PERIOD) > 0) Restart(kMemOptimize, params_.Get(TKR_MEM_OPTIMIZE_PERIOD));
        break;
    case kLogging:
        work_.QueueWebLog(L"program=exec_mac");
        if (work_.OwnVersionKnown()) {
            wchar_t record[64];
            swprintf(record, 64, L"version=%ls", getBundleVersion());
            work_.QueueWebLog(record);
        }
        break;
    }
}

void CAgentTicks::StartDownload()
{
    // The download may take its whole time-out; the menu must not freeze.
    if (stop_ || downloading_) {
        SA_LOGA(2, "download still running");
        return;
    }
    // The previous result has been handled, so its thread is at its end and the join is short. It
    // is still needed: assigning to a joinable std::thread terminates the process.
    if (download_.joinable()) download_.join();
    downloading_ = true;
    download_ = std::thread([this, alive = alive_] {
        work_.RefreshSysParams(stop_);
        // The queued function holds its own share of alive and tests it before touching this. Stop
        // runs on the same main thread, so the flag cannot change between the test and the use.
        shell_.RunOnMain([this, alive] {
            if (!*alive) return;
            downloading_ = false;
            Restart(kSysParam, params_.Get(TKR_SYS_PARAM_PERIOD));
        });
    });
}

void CAgentTicks::Restart(int id, int32_t seconds)
{
    const int32_t ms = PeriodMs(seconds);
    if (ms == 0) {
        SA_LOGA(1, "error:%s period %d out of range, kept", TimerName(id), seconds);
        return;
    }
    shell_.StartTimer(id, ms, false);
}

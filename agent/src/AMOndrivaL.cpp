/*
 * Decides whether the streaming helper is alive, starts one when it is not, and ends those it
 * started. Launch lets one caller at a time into LaunchOnce, which asks IsLaunched, builds the
 * program path and parameter text and hands both to Spawn. A started pid goes into started_ and to
 * the reaper, whose callback OnReaped takes it out again when the process ends. Status reports
 * move keepAliveTick_, by which IsRtmpAlive tells a silent helper from a live one. launchLock_
 * guards the shared launch result, childLock_ the started helpers and the last path.
 */
#include "AMOndrivaL.h"

#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "AMSysParam.h"
#include "AMUpdate.h"
#include "CAgentParam.h"
#include "CAgentSettings.h"
#include "CAgentUtility.h"
#include "CHelperSemaphore.h"
#include "CMoxHTTPClient.h"
#include "CMoxUtility.h"
#include "CProcessSpawner.h"
#include "CProcessTerminator.h"
#include "CSALog.h"
#include "CSystemLogBridge.h"
#include "INotificationPoster.h"
#include "IAgentUpdater.h"
#include "MoxMonotonic.h"

namespace {

std::string Utf8(const wchar_t* wide)
{
    CStdStrA narrow;
    ToUTF8(wide, &narrow);
    return narrow.c_str();
}

AMOndrivaL::Hooks DefaultHooks()
{
    AMOndrivaL::Hooks hooks;
    hooks.monotonicMs = [] { return mox::MonotonicMs(); };
    hooks.sleepMs = [](unsigned ms) { CMoxUtility::Sleep(ms); };
    return hooks;
}

}  // namespace

AMOndriva* AMOndriva::Instance()
{
    // Created once even when threads race for the first call, and not deleted at exit, so a thread
    // still running then keeps a valid controller.
    static AMOndriva* const instance =
        new AMOndrivaL(CAgentParam::Instance(), AMSysParam::Instance(), getAMUpdate());
    return instance;
}

AMOndrivaL::AMOndrivaL(CAgentParam* param, AMSysParam* sysParam, IAgentUpdater* updater)
    : AMOndrivaL(param, sysParam, updater, DefaultHooks())
{
}

AMOndrivaL::AMOndrivaL(CAgentParam* param, AMSysParam* sysParam, IAgentUpdater* updater, Hooks hooks)
    : AMOndriva(param, updater),
      sysParam_(sysParam),
      hooks_(std::move(hooks)),
      semaphoreKey_(static_cast<key_t>(CAgentSettings::Settings().semaphoreKey)),
      aliveWord_(CAgentSettings::Settings().aliveWord),
      reaper_([this](pid_t pid, int) { OnReaped(pid); })
{
    // A caller may set only some of the hooks; the empty ones are filled in here so that later
    // calls need no check.
    const Hooks fallback = DefaultHooks();
    if (!hooks_.monotonicMs) hooks_.monotonicMs = fallback.monotonicMs;
    if (!hooks_.sleepMs) hooks_.sleepMs = fallback.sleepMs;
    const int rc = reaper_.Start();
    if (rc != 0) SA_LOGA(1, "error[%d]:child reaper", rc);
}

AMOndrivaL::~AMOndrivaL()
{
    // Stopped first, because its callback uses childLock_, started_ and childPid_, which must
    // still exist.
    reaper_.Stop();
}

void AMOndrivaL::OnReaped(pid_t pid)
{
    {
        std::lock_guard<std::mutex> hold(childLock_);
        started_.erase(pid);
    }
    // Clears childPid_ only while it still names this process: if helper 200 was started after
    // helper 100, the late end of 100 leaves 200 in place.
    int expected = static_cast<int>(pid);
    childPid_.compare_exchange_strong(expected, 0);
}

int AMOndrivaL::Launch(TKR_PROTOCOL protocol)
{
    std::unique_lock<std::mutex> hold(launchLock_);
    if (launching_) {
        // Share the launch that runs: it decides for this caller too.
        const uint64_t round = launchRound_;
        // Waits for the round number and not for launching_: a caller that came in round 4 leaves
        // once it is 5, even if the next launch has already set launching_ again. The protocol
        // this caller asked for plays no part.
        launchDone_.wait(hold, [&] { return launchRound_ != round; });
        return launchResult_;
    }
    launching_ = true;
    hold.unlock();

    // Runs without launchLock_, since it can probe and sleep; callers arriving meanwhile reach the
    // wait above.
    const int result = LaunchOnce(protocol);

    hold.lock();
    launching_ = false;
    launchResult_ = result;
    ++launchRound_;
    hold.unlock();
    launchDone_.notify_all();
    return result;
}

int AMOndrivaL::LaunchOnce(TKR_PROTOCOL protocol)
{
    SA_LOG(3, L"start");
    inProgress_.store(true);
    CSystemLogBridge::log(__func__, __LINE__, L"Try to check launch...");
    int result = 0;
    if (IsLaunched(protocol)) {
        INotificationPoster::Installed().PostKeepAlive();
        CSystemLogBridge::log(__func__, __LINE__, L"Streamer already launched.");
    } else {
        CSystemLogBridge::log(__func__, __LINE__, L"IsLaunched() false, ZorvRtmp Launch needed.");
        const std::string path = ProgramFor(protocol);
        // Built for TKR_PROTOCOL_CHECK too, and it calls GetRTMPPort(true), so rPort_ can change
        // even when nothing is started.
        const std::string text = ParameterText();
        CSystemLogBridge::log(__func__, __LINE__, L"Prepare to fork: [%s] [%s]", path.c_str(), text.c_str());
        if (protocol != TKR_PROTOCOL_CHECK) result = Spawn(path, text);
        // Also entered when nothing was spawned, for TKR_PROTOCOL_CHECK or because a helper of
        // ours still lives. Setting the tick after the wait gives a helper that has not reported
        // yet the full keep-alive limit.
        if (result == 0) {
            hooks_.sleepMs(hooks_.launchWaitMs);
            keepAliveTick_.store(hooks_.monotonicMs());
            sPort_.store(param_->s_port);
        }
    }
    inProgress_.store(false);
    SA_LOG(3, L"end[%d]", result);
    return result;
}

std::string AMOndrivaL::ProgramFor(TKR_PROTOCOL protocol)
{
    CStdStrW path;
    switch (protocol) {
    case TKR_PROTOCOL_HTTP:
        CAgentUtility::GetAgentPath(path);
        break;
    case TKR_PROTOCOL_RTMP:
        CAgentUtility::GetStreamerPath(path);
        break;
    case TKR_PROTOCOL_CHECK:
        break;
    // The default reads the same parameter as IsLaunched, so the program started is of the kind
    // the aliveness test looks for.
    default:
        if (sysParam_->Get(TKR_STM_USE_RTMP) == 0)
            CAgentUtility::GetAgentPath(path);
        else
            CAgentUtility::GetStreamerPath(path);
        break;
    }
    return Utf8(path.c_str());
}

std::string AMOndrivaL::ParameterText()
{
    // snprintf cuts the text at 511 characters. deploy stands last, so an overlong value loses
    // only its own end and the numbers before it stay whole.
    char text[512];
    snprintf(text, sizeof text, "loglevel=%d&s_port=%u&r_port=%u&auth_player=%d&check_lib=%d&deploy=%s",
             param_->loglevel, static_cast<unsigned>(param_->s_port), static_cast<unsigned>(GetRTMPPort(true)),
             static_cast<int>(sysParam_->Get(TKR_STM_PLY_AUTH)), static_cast<int>(sysParam_->Get(TKR_STM_CHECK_LIB)),
             Utf8(param_->deploy).c_str());
    return text;
}

int AMOndrivaL::Spawn(const std::string& path, const std::string& text)
{
    if (const int living = LivingHelper(); living != 0) {
        // Ours and alive (starting, or running without the semaphore the
        // check looks for): a second copy would only fight it for the port.
        SA_LOGA(3, "helper pid %d still runs", living);
        return 0;
    }
    pid_t pid = 0;
    // An empty path becomes ENOENT here and fails like any other start, with -1 for the caller.
    const int rc = path.empty() ? ENOENT : CProcessSpawner::Spawn(path, {"Tavrix", text}, &pid);
    if (rc != 0) {
        SA_LOGA(1, "error[%d]:execl(%s)", rc, path.c_str());
        CSystemLogBridge::log(__func__, __LINE__, L"error: fork.");
        return -1;
    }
    {
        // Entered before Register, so that OnReaped finds the pid to erase even if the helper ends
        // at once. The path is kept because Terminate is given it together with the pid.
        std::lock_guard<std::mutex> hold(childLock_);
        childPath_ = path;
        started_[pid] = path;
    }
    // Stored before the reaper knows it, so that an early end clears it.
    childPid_.store(static_cast<int>(pid));
    reaper_.Register(pid);
    SA_LOGA(3, "fork OK pid %u:%s", static_cast<unsigned>(pid), path.c_str());
    CSystemLogBridge::log(__func__, __LINE__, L"fork ok. pid %d", static_cast<int>(pid));
    return 0;
}

// Ends no helper; EndHelpers does that.
int AMOndrivaL::Finish()
{
    return 0;
}

int AMOndrivaL::Update()
{
    if (IsLaunched(TKR_PROTOCOL_DEFAULT)) return 1;
    return updater_ != nullptr ? updater_->CheckUpdate() : 1;
}

bool AMOndrivaL::IsIdle()
{
    // Idle means that no LaunchOnce is running; a living helper does not make the controller busy.
    return !inProgress_.load();
}

// More than a query: the RTMP test may signal a silent helper and the HTTP test may remove a
// leftover semaphore.
bool AMOndrivaL::IsLaunched(TKR_PROTOCOL)
{
    SA_LOG(3, L"start");
    const bool alive = sysParam_->Get(TKR_STM_USE_RTMP) != 0 ? IsRtmpAlive() : IsHttpAlive();
    SA_LOG(3, L"end[%s]", alive ? L"TRUE" : L"FALSE");
    return alive;
}

bool AMOndrivaL::IsRtmpAlive()
{
    if (!CAgentUtility::IsRTMPRunning(nullptr)) return false;
    const uint64_t tick = keepAliveTick_.load();
    // No launch or report has set the tick yet, for example when the helper was already running
    // before this agent. The running process is then proof enough.
    if (tick == 0) return true;
    int period = sysParam_->Get(TKR_STM_KEEPALIVE_PERIOD);
    // No range is checked on the downloaded value: 0 would kill a fresh helper.
    if (period <= 0) period = kDefaultKeepAliveSec;
    const uint64_t now = hooks_.monotonicMs();
    // Three periods of silence are allowed: a period of 20 gives 20 * 1000 * 3 = 60000 ms, so
    // 60000 ms still counts as alive and 60001 does not. The cast comes first so that a large
    // period cannot overflow int.
    const uint64_t limit = static_cast<uint64_t>(period) * 1000 * 3;
    // Without the first test, a tick later than now would wrap the unsigned difference to a huge
    // value and a live helper would be signalled.
    if (now < tick || now - tick <= limit) return true;

    SA_LOGA(1, "error:kepp alive(%" PRIu64 ",%" PRIu64 ")", now, tick);
    // The exchange lets just one of several threads that notice the silence send the signal. With
    // childPid_ at 0 nothing is signalled, but the helper is still reported as not alive.
    const int pid = childPid_.exchange(0);
    if (pid != 0) {
        std::string path;
        {
            std::lock_guard<std::mutex> hold(childLock_);
            path = childPath_;
        }
        int err = 0;
        const CProcessTerminator::Result r = CProcessTerminator::Terminate(pid, path, SIGTERM, 0, &err);
        if (r != CProcessTerminator::kSignalled)
            SA_LOGA(3, "error[%d]:kill process(%u) %s", err, static_cast<unsigned>(pid),
                    CProcessTerminator::Describe(r));
    }
    return false;
}

bool AMOndrivaL::IsHttpAlive()
{
    int id = -1;
    const int rc = CHelperSemaphore::Open(semaphoreKey_, &id);
    if (rc == ENOENT) {
        SA_LOG(3, L"agent not launched");
        return false;
    }
    // There is no usable id in this case, so the semaphore is left as it is.
    if (rc != 0) {
        SA_LOGA(3, "cannot get mutex(%d)", rc);
        return false;
    }
    // The semaphore alone proves nothing, since a System V semaphore outlives a process that dies
    // without removing it. The helper must also answer on its status port.
    if (ProbeAnswers()) return true;
    // Left behind by a dead or hung helper: clear it for the next start.
    const int removed = CHelperSemaphore::Remove(id);
    if (removed != 0) SA_LOGA(3, "error[%d]:remove semaphore", removed);
    return false;
}

bool AMOndrivaL::ProbeAnswers()
{
    char host[32];
    snprintf(host, sizeof host, "127.0.0.1:%u", static_cast<unsigned>(sPort_.load()));
    CMoxHTTPClient http;
    // Time and size are bounded because a launch, and the callers waiting for its result, stand
    // still during the probe.
    http.SetTimeout(kProbeTimeoutSec);
    http.SetBodyLimit(kProbeBodyLimit);
    const int rc = http.Get(host, "/live/status/prgmid=0");
    if (rc != 0) {
        SA_LOGA(1, "error[0x%08X]:keep alive", static_cast<unsigned>(rc));
        return false;
    }
    const CStdStrA& body = http.m_strBody;
    if (body.empty()) {
        SA_LOGA(1, "error:no response");
        return false;
    }
    SA_LOGA(3, "content=%s", body.c_str());
    // The whole body is the word: anything around it (a line feed) is refused.
    return body.size() == aliveWord_.size() && strncasecmp(body.c_str(), aliveWord_.c_str(), body.size()) == 0;
}

// With check set, prefers the current port, then the lowest free one in the range. If none is free
// it returns to the configured r_port without testing it, so the result does not prove that the
// port is free.
int AMOndrivaL::GetRTMPPort(bool check)
{
    if (!check) return rPort_.load();
    if (IsAvailablePort(rPort_.load())) return rPort_.load();
    // The counter is wider than a port number, so the loop would end even with a last port of
    // 65535.
    for (unsigned port = kFirstRtmpPort; port <= kLastRtmpPort; ++port) {
        if (IsAvailablePort(static_cast<unsigned short>(port))) {
            rPort_.store(static_cast<uint16_t>(port));
            return static_cast<int>(port);
        }
    }
    rPort_.store(param_->r_port);
    return rPort_.load();
}

bool AMOndrivaL::IsAvailablePort(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SA_LOGA(1, "error[%u]:create socket", static_cast<unsigned>(errno));
        return false;
    }
    const int one = 1;
    // Lets the bind succeed while old connections on the port are still in TIME_WAIT; on Linux a
    // port with a listening socket is refused all the same.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (!bound) {
        // Saved at once, because the logging and close calls below may change errno.
        const int err = errno;
        if (err == EADDRINUSE)
            SA_LOGA(3, "port(%d) is using", static_cast<int>(port));
        else
            SA_LOGA(1, "error[%u]:bind socket", static_cast<unsigned>(err));
    }
    close(fd);
    return bound;
}

void AMOndrivaL::SetStatus(int code, const char* text)
{
    StoreStatus(code, text, nullptr, time(nullptr));
    // The code is not looked at: a helper that keeps reporting an error still counts as alive.
    keepAliveTick_.store(hooks_.monotonicMs());
    SA_LOGA(3, "status:%d,%s", code, text != nullptr ? text : "");
}

void AMOndrivaL::SetStatusEx(int code, const char* text, const char* detail)
{
    StoreStatus(code, text, detail, time(nullptr));
    keepAliveTick_.store(hooks_.monotonicMs());
    SA_LOGA(3, "status:%d,%s,%s", code, text != nullptr ? text : "", detail != nullptr ? detail : "");
}

void AMOndrivaL::SendData(TKR_PROTOCOL, char*)
{
}

// Goes through started_ and not childPid_, since a helper given up for its silence has childPid_
// cleared but stays in the table until it is reaped. A helper started after the copy is taken gets
// no signal, so launches must have stopped before this call.
void AMOndrivaL::EndHelpers()
{
    std::map<pid_t, std::string> started;
    {
        std::lock_guard<std::mutex> hold(childLock_);
        started = started_;
    }
    // Signalled outside the lock: the reaper takes each one as it ends.
    for (const auto& [pid, path] : started) {
        int err = 0;
        const CProcessTerminator::Result r = CProcessTerminator::Terminate(pid, path, SIGTERM, 0, &err);
        SA_LOGA(3, "SIGTERM to helper %d: %s", static_cast<int>(pid), CProcessTerminator::Describe(r));
    }
}

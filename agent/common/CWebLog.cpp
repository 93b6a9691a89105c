/*
 * Sends queued usage records as HTTP GETs from one background thread, so callers wait only for
 * short locks. Log, vLog and tLog put a record into records_ and then a command into events_,
 * which sets wakeUp_; Run wakes, HandleCommands takes the commands in order, and SendNewLog
 * empties the record queue through Send. The destructor uses the same command queue to flush and
 * stop, with giveUp_ as the way to cut a slow flush short.
 */
#include "CWebLog.h"

#include <mutex>
#include <vector>

#include "CAgentSettings.h"
#include "CMoxCritSec.h"
#include "CMoxEvent.h"
#include "CMoxHTTPClient.h"
#include "CMoxThread.h"
#include "CSALog.h"
#include "CWebLogTarget.h"

namespace {

std::mutex g_instanceLock;
CWebLog* g_instance = nullptr;  // guarded by g_instanceLock

CStdStr<char> Narrow(const wchar_t* text)
{
    CStdStr<char> out;
    if (text != nullptr) ToUTF8(text, &out);
    return out;
}

}  // namespace

CWebLog::Endpoints CWebLog::Endpoints::FromSettings()
{
    const CAgentSettings& s = CAgentSettings::Settings();
    return Endpoints{s.webLogClickHost, s.webLogStatsHost, s.webLogHost};
}

CWebLog* CWebLog::Instance()
{
    std::lock_guard<std::mutex> hold(g_instanceLock);
    if (g_instance == nullptr) g_instance = new CWebLog(Endpoints::FromSettings());
    return g_instance;
}

// Detaches the pointer under the lock but deletes outside it, since the destructor can wait a
// second or more for the sender and would otherwise block callers of Instance. Pointers got from
// Instance earlier are dead after this, and a later Instance call makes a new sender.
void CWebLog::ReleaseInstance()
{
    CWebLog* log = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_instanceLock);
        log = g_instance;
        g_instance = nullptr;
    }
    delete log;
}

void CWebLog::LogStartRecords(CWebLog* log, const wchar_t* versionText)
{
    if (log == nullptr) return;
    log->Log(L"program=exec_mac");
    const std::wstring version = std::wstring(L"version=") + (versionText != nullptr ? versionText : L"");
    log->Log(version.c_str());
}

CWebLog::CWebLog(const Endpoints& endpoints)
    : endpoints_(endpoints),
      recordsLock_(std::make_unique<CMoxCritSec>()),
      eventsLock_(std::make_unique<CMoxCritSec>()),
      wakeUp_(std::make_unique<CMoxEvent>(true))
{
    (void)Start();
}

CWebLog::~CWebLog()
{
    // Commands are taken first in, first out, so putting this one ahead of the stop gets the
    // remaining records sent before the thread ends.
    SetLogEvent(WEB_LOG_EVENT_NEW_LOG);
    Stop();
    if (thread_ != nullptr) {
        if (thread_->Join(kStopWaitMs) != 0) {
            SA_LOGA(3, "!!! thread still alive !!!");
            // Ends both the batch loop in SendNewLog and, through AbortRequest, the request in
            // flight, so that the untimed Join below can return.
            giveUp_.store(true);
            wakeUp_->Set();
        } else {
            SA_LOGA(3, "thread clear");
        }
        (void)thread_->Join();
        delete thread_;
        thread_ = nullptr;
    }
}

void CWebLog::Queue(const CLog& record)
{
    {
        CMoxAutoLock hold(*recordsLock_);
        records_.push_back(record);
    }
    // Set after the record is in, so the sender cannot take the command and miss its record.
    SetLogEvent(WEB_LOG_EVENT_NEW_LOG);
}

void CWebLog::Log(const wchar_t* text)
{
    CLog record;
    record.text = Narrow(text);
    Queue(record);
}

void CWebLog::vLog(const wchar_t* text)
{
    CLog record;
    record.vtext = Narrow(text);
    Queue(record);
}

void CWebLog::tLog(std::string text)
{
    CLog record;
    record.ttext = std::move(text);
    Queue(record);
}

void CWebLog::SetLogEvent(ENUM_WEB_LOG_EVENT event)
{
    CMoxAutoLock hold(*eventsLock_);
    events_.push_back(event);
    wakeUp_->Set();
}

void CWebLog::ResetLogEvent(ENUM_WEB_LOG_EVENT event)
{
    CMoxAutoLock hold(*eventsLock_);
    std::erase(events_, event);
    if (events_.empty()) wakeUp_->Reset();
}

int CWebLog::Start()
{
    if (thread_ != nullptr) return 0;
    CMoxThread* thread = getCMoxThread();
    const int rc = thread != nullptr ? thread->Create(nullptr, 0, _send_log_proc, this, 0, MOX_THREAD_RECORD) : -1;
    if (rc != 0) {
        SA_LOGA(1, "error[%u]:create thread", static_cast<unsigned>(rc));
        delete thread;
        return -1;
    }
    thread_ = thread;
    return 0;
}

void CWebLog::Stop()
{
    SetLogEvent(WEB_LOG_EVENT_STOP);
}

void CWebLog::SendNewLog()
{
    std::deque<CLog> batch;
    {
        // Swapping keeps the lock short and makes the batch this call's own; records queued during
        // the requests wait for the next call.
        CMoxAutoLock hold(*recordsLock_);
        batch.swap(records_);
    }
    for (const CLog& record : batch) {
        if (giveUp_.load()) break;
        Send(record);
    }
}

int CWebLog::AbortRequest(void* param)
{
    return static_cast<const CWebLog*>(param)->giveUp_.load() ? 1 : 0;
}

void CWebLog::Send(const CLog& record) const
{
    CMoxHTTPClient http;
    http.SetTimeout(kRequestTimeoutSec);
    http.SetAbort(AbortRequest, const_cast<CWebLog*>(this));
    // Only the status is wanted; a body is not kept beyond a little.
    http.SetBodyLimit(64 * 1024);
    // A tLog record has both text and vtext empty, so it still makes a statistics request, one
    // whose path ends in "/Live?".
    if (!record.text.empty()) {
        const CWebLogTarget::Split to = CWebLogTarget::SplitHost(endpoints_.clickHost);
        (void)http.Get(to.host.c_str(), CWebLogTarget::ClickPath(to.prefix, endpoints_.appHost, record.text).c_str());
    } else {
        const CWebLogTarget::Split to = CWebLogTarget::SplitHost(endpoints_.statsHost);
        (void)http.Get(to.host.c_str(), CWebLogTarget::StatsPath(to.prefix, record.vtext).c_str());
    }
}

CWebLog::Next CWebLog::HandleCommands()
{
    for (;;) {
        ENUM_WEB_LOG_EVENT command;
        {
            CMoxAutoLock hold(*eventsLock_);
            if (events_.empty()) {
                // Checked and reset under the lock SetLogEvent takes: a
                // command set after this wakes the next wait.
                wakeUp_->Reset();
                return Next::kWait;
            }
            command = events_.front();
            events_.pop_front();
        }
        if (command == WEB_LOG_EVENT_STOP) {
            SA_LOGA(3, "stop:i got it");
            return Next::kStop;
        }
        if (command == WEB_LOG_EVENT_NEW_LOG) {
            // Three Log calls may leave three commands: the first is taken, the other two are
            // erased here, and one SendNewLog sends all three records. Erasing comes before
            // sending so that a record queued during the send keeps its own command; a queued stop
            // is untouched.
            ResetLogEvent(WEB_LOG_EVENT_NEW_LOG);
            SendNewLog();
        }
    }
}

void CWebLog::Run(CMoxThread* self)
{
    threads_.Add(self);
    SA_LOGA(3, "start");
    unsigned result = 0;
    for (;;) {
        const int rc = wakeUp_->Wait(kWakeUpMs);
        // On 1, the timed wake-up, records are sent without looking at the commands; 0 leads to
        // the commands, and any other result ends the thread.
        if (rc == 1) {
            SendNewLog();
            continue;
        }
        if (rc != 0) {
            result = static_cast<unsigned>(rc);
            SA_LOGA(1, "error[%u]:wait for object", result);
            break;
        }
        if (HandleCommands() == Next::kStop) break;
    }
    wakeUp_->Reset();
    threads_.Remove(self);
    SA_LOGA(3, "end[0x%08X]", result);
}

void* _send_log_proc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    if (record == nullptr || record->arg == nullptr) {
        SA_LOGA(1, "error:invalid argument");
        return nullptr;
    }
    static_cast<CWebLog*>(record->arg)->Run(record->thread);
    return nullptr;
}

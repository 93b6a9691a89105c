/*
 * Queues log lines and sends them one at a time from a worker thread that Post starts when none is
 * running. Post, Stop and the worker share the queue, flags and drop counts under m_lock, and the
 * worker lets go of it while it sends. Stop discards the queue, asks a running request to abort
 * and waits for a bounded time; a later Post can start a worker again. Dropped lines are counted,
 * and the count is reported by whichever of the worker and Stop takes it next.
 */
#include "CHttpLogSender.h"

#include <chrono>
#include <utility>

#include "CMoxHTTPClient.h"
#include "CMoxLog.h"
#include "core/services/CTextCodec.h"
#include "core/wire/MsgLog.h"

#define SENDER_LOG(level, fmt, ...) \
    MSG_LOGA(level, m_config.logFile, m_config.procName, fmt __VA_OPT__(, ) __VA_ARGS__)

// A capacity of 0 would make Post pop from an empty queue, and the strings are used later without
// a null check.
CHttpLogSender::Config CHttpLogSender::Checked(Config config)
{
    if (config.capacity == 0) config.capacity = 1;
    if (config.path == nullptr) config.path = "";
    if (config.logFile == nullptr) config.logFile = "";
    if (config.procName == nullptr) config.procName = "";
    return config;
}

CHttpLogSender::CHttpLogSender(Config config) : m_config(Checked(std::move(config))) {}

CHttpLogSender::~CHttpLogSender()
{
    if (Stop(kDestroyBoundMs)) return;
    // The worker is still inside a request that ignores the abort (a name
    // lookup); it must not outlive the object it reads.
    std::unique_lock<std::mutex> lk(m_lock);
    m_stop = true;
    m_ended.wait(lk, [this] { return !m_working; });
    ReapLocked();
}

int CHttpLogSender::Post(const CStdStrW& query)
{
    int rc = 0;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // While a Stop is waiting, a new line is dropped, because queueing it would clear m_stop
        // and keep the worker going.
        if (m_stoppers > 0) {
            ++m_unreported;
            ++m_droppedTotal;
            return 0;
        }
        // The oldest line gives way to the new one, so a full queue keeps the latest lines.
        if (m_queue.size() >= m_config.capacity) {
            m_queue.pop_front();
            ++m_unreported;
            ++m_droppedTotal;
        }
        m_queue.push_back(query);
        if (m_working) {
            // Also gives work back to a worker that a timed-out Stop left
            // finishing its request.
            m_stop = false;
            m_wake.notify_one();
            return 0;
        }
        // A worker that ended after a timed-out Stop has not been joined yet; that must happen
        // before m_thread is replaced.
        ReapLocked();
        m_stop = false;
        std::unique_ptr<CMoxThread> thread(getCMoxThread());
        rc = thread != nullptr && m_config.proc != nullptr
                 ? thread->Create(nullptr, 0, m_config.proc, this, 0, 0)
                 : -1;
        if (rc == 0) {
            // The worker waits for m_lock before it reads anything.
            m_thread = std::move(thread);
            m_working = true;
        } else {
            // Takes back the line just queued; the nonzero result tells the caller it was not
            // accepted.
            m_queue.pop_back();
        }
    }
    if (rc != 0) SENDER_LOG(MOX_LOG_EOPR, "error[%u]:create log thread", static_cast<unsigned>(rc));
    return rc;
}

bool CHttpLogSender::Stop(unsigned boundMs)
{
    bool ended = false;
    uint64_t drops = 0;
    {
        std::unique_lock<std::mutex> lk(m_lock);
        ++m_stoppers;
        m_stop = true;
        m_unreported += m_queue.size();
        m_droppedTotal += m_queue.size();
        m_queue.clear();
        m_wake.notify_all();
        // The wait gives up m_lock, which the worker needs to reach its end.
        ended = m_ended.wait_for(lk, std::chrono::milliseconds(boundMs), [this] { return !m_working; });
        if (ended) ReapLocked();
        --m_stoppers;
        drops = std::exchange(m_unreported, 0);
    }
    if (drops > 0) ReportDrops(drops);
    if (!ended) SENDER_LOG(MOX_LOG_WARN, "!!! thread still alive !!!");
    return ended;
}

void* CHttpLogSender::Run(void* arg)
{
    if (arg == nullptr) {
        MOX_LOGA(MOX_LOG_EOPR, "error:invalid argument");
        return nullptr;
    }
    static_cast<CHttpLogSender*>(arg)->Work();
    return nullptr;
}

uint64_t CHttpLogSender::DroppedTotal() const
{
    std::lock_guard<std::mutex> lk(m_lock);
    return m_droppedTotal;
}

bool CHttpLogSender::HasWorker() const
{
    std::lock_guard<std::mutex> lk(m_lock);
    // Stays true after the worker has ended, until it is joined.
    return m_thread != nullptr;
}

void CHttpLogSender::Work()
{
    std::unique_lock<std::mutex> lk(m_lock);
    for (;;) {
        m_wake.wait(lk, [this] { return m_stop || !m_queue.empty(); });
        if (m_stop) break;
        const CStdStrW query = std::move(m_queue.front());
        m_queue.pop_front();
        const uint64_t drops = std::exchange(m_unreported, 0);
        // Unlocked so that Post and Stop need not wait for the network.
        lk.unlock();
        if (drops > 0) ReportDrops(drops);
        SendOne(query);
        lk.lock();
    }
    // Work does not take m_lock again after this, so ReapLocked can join the thread while holding
    // the lock.
    m_working = false;
    m_ended.notify_all();
}

void CHttpLogSender::SendOne(const CStdStrW& query)
{
    const CStdStrW host = m_config.host ? m_config.host() : CStdStrW();
    if (host.empty()) {
        SENDER_LOG(MOX_LOG_WARN, "no log host: line not sent");
        return;
    }
    CStdStrA hostA;
    CStdStrA queryA;
    if (CTextCodec::ConvertToUTF8(&host, &hostA) != 0 || CTextCodec::ConvertToUTF8(&query, &queryA) != 0) {
        SENDER_LOG(MOX_LOG_EOPR, "error:convert log line");
        return;
    }
    CStdStrA target(m_config.path);
    target += '?';
    target += queryA;
    SENDER_LOG(MOX_LOG_INFO, "query=%s", target.c_str());

    CMoxHTTPClient client;
    client.SetTimeout(kTimeoutSeconds);
    client.SetAbort(&CHttpLogSender::AbortRequested, this);
    const int rc = client.Get(hostA.c_str(), target.c_str());
    if (rc != 0) SENDER_LOG(MOX_LOG_EOPR, "error[%d]:send log", rc);
}

void CHttpLogSender::ReportDrops(uint64_t count)
{
    SENDER_LOG(MOX_LOG_WARN, "dropped %llu log line(s)", static_cast<unsigned long long>(count));
}

void CHttpLogSender::ReapLocked()
{
    if (m_thread == nullptr || m_working) return;
    m_thread->Join();
    m_thread.reset();
}

int CHttpLogSender::AbortRequested(void* self)
{
    // Read in the middle of a request without m_lock, hence the atomic load.
    return static_cast<CHttpLogSender*>(self)->m_stop.load() ? 1 : 0;
}

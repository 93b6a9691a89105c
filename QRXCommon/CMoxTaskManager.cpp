#include "CMoxTaskManager.h"

#include <cerrno>

#include "CMoxEvent.h"
#include "CMoxLog.h"
#include "CMoxMutex.h"
#include "CMoxSync.h"
#include "CMoxTask.h"
#include "CMoxThread.h"
#include "MoxMonotonic.h"

namespace {

constexpr unsigned int kPassIntervalMs = 2000;
constexpr int kKillTimeoutMs = 1000;
constexpr uint32_t kResultWaitFailed = 0xFFFFFFFF;

// The manager whose task thread the calling thread is, if any.
thread_local CMoxTaskManager* t_taskThreadOf = nullptr;

bool IsDue(const CMoxTask& task, uint64_t nowMs)
{
    if (task.periodSec < 0)
        return false;
    const uint64_t lastRunMs = task.lastRunMs.load();
    if (lastRunMs == 0)
        return true;
    uint64_t periodMs = static_cast<uint64_t>(static_cast<int64_t>(task.periodSec) * 1000);
    return nowMs - lastRunMs >= periodMs;
}

}  // namespace

void* _qrx_task_manager_proc(void* param)
{
    auto* record = static_cast<_MOX_THREAD_RECORD*>(param);
    if (record == nullptr || record->arg == nullptr || record->thread == nullptr) {
        MOX_LOG(MOX_LOG_EOPR, L"error:invalid argument");
        return nullptr;
    }
    auto* manager = static_cast<CMoxTaskManager*>(record->arg);
    CMoxThread* thread = record->thread;

    manager->threadManager_.Add(thread);
    t_taskThreadOf = manager;
    MOX_LOG(MOX_LOG_INFO, L"start");

    uint32_t result = 0;
    unsigned int waitMs = 0;
    for (;;) {
        int rc = manager->stopEvent_->Wait(waitMs);
        waitMs = kPassIntervalMs;
        if (rc == 1) {
            manager->RunPass();
            continue;
        }
        if (rc == 0) {
            MOX_LOG(MOX_LOG_INFO, L"stop:i got it");
            manager->stopEvent_->Reset();
        } else {
            // The wait's own result: errno is not set by a failing event wait.
            MOX_LOG(MOX_LOG_EOPR, L"error[%u]:wait for object", static_cast<unsigned int>(rc));
            result = kResultWaitFailed;
        }
        break;
    }

    t_taskThreadOf = nullptr;
    // Nothing of the manager is touched after this: its owner may free it as
    // soon as the thread has unregistered.
    manager->threadManager_.Remove(thread);
    MOX_LOG(MOX_LOG_INFO, L"end[0x%08X]", result);
    if ((thread->flags & MOX_THREAD_DETACHED) != 0)
        delete thread;
    return nullptr;
}

CMoxTaskManager::CMoxTaskManager()
    : mutex_(new CMoxMutex()), stopEvent_(new CMoxEvent(true)), thread_(nullptr), clock_(mox::MonotonicMs)
{
}

CMoxTaskManager::~CMoxTaskManager()
{
    CMoxAutoLock hold(startLock_);
    if (threadManager_.GetCount() >= 1) {
        MOX_LOG(MOX_LOG_INFO, L"!!! thread still alive !!!");
        stopEvent_->Set();
        threadManager_.SetTimeOut(kKillTimeoutMs);
        threadManager_.KillAll();
    } else {
        MOX_LOG(MOX_LOG_INFO, L"thread clear");
    }
    // A thread that has not registered yet stops at its first wait.
    EndThread();
    delete stopEvent_;
    delete mutex_;
}

int CMoxTaskManager::Add(CMoxTask* task)
{
    if (task == nullptr)
        return 0;
    CMoxAutoLock hold(*mutex_);
    tasks_.push_back(task);
    return 0;
}

int CMoxTaskManager::Remove(CMoxTask* task)
{
    if (task == nullptr)
        return 0;
    CMoxAutoLock hold(*mutex_);
    std::erase(tasks_, task);
    return 0;
}

int CMoxTaskManager::Start()
{
    if (t_taskThreadOf == this) {
        // Called by a job: replacing the task thread would join the calling
        // thread and free the thread object it still runs on.
        MOX_LOG(MOX_LOG_EOPR, L"error:start from the task thread");
        return -1;
    }
    CMoxAutoLock hold(startLock_);
    // The old thread leaves at its next wait; only then may the stop event be
    // cleared for the new one.
    EndThread();
    stopEvent_->Reset();

    CMoxThread* thread = getCMoxThread();
    if (thread == nullptr) {
        MOX_LOG(MOX_LOG_EOPR, L"error[%u]:create task manager thread", static_cast<unsigned int>(ENOMEM));
        return -1;
    }
    int rc = thread->Create(nullptr, 0, _qrx_task_manager_proc, this, 0, MOX_THREAD_RECORD);
    if (rc != 0) {
        unsigned int err = rc > 0 ? static_cast<unsigned int>(rc) : static_cast<unsigned int>(errno);
        MOX_LOG(MOX_LOG_EOPR, L"error[%u]:create task manager thread", err);
        delete thread;
        return -1;
    }
    thread_ = thread;
    return 0;
}

void CMoxTaskManager::EndThread()
{
    if (thread_ == nullptr)
        return;
    stopEvent_->Set();
    thread_->Join();
    delete thread_;
    thread_ = nullptr;
}

void CMoxTaskManager::Stop()
{
    stopEvent_->Set();
}

void CMoxTaskManager::StopAndWait()
{
    if (t_taskThreadOf == this) {
        MOX_LOG(MOX_LOG_EOPR, L"error:stop from the task thread");
        stopEvent_->Set();
        return;
    }
    CMoxAutoLock hold(startLock_);
    EndThread();
}

void CMoxTaskManager::SetClock(ClockFn now)
{
    CMoxAutoLock hold(*mutex_);
    clock_ = now != nullptr ? now : mox::MonotonicMs;
}

bool CMoxTaskManager::StopRequested() const
{
    return stopEvent_->Wait(0) == 0;
}

int CMoxTaskManager::AbortCB(void* param)
{
    const auto* manager = static_cast<const CMoxTaskManager*>(param);
    return manager != nullptr && manager->StopRequested() ? 1 : 0;
}

CMoxTaskManager* CMoxTaskManager::Running()
{
    return t_taskThreadOf;
}

void CMoxTaskManager::RunPass()
{
    CMoxAutoLock hold(*mutex_);
    // By index: a job may add or remove tasks (the mutex is recursive).
    for (size_t i = 0; i < tasks_.size(); ++i) {
        CMoxTask* task = tasks_[i];
        if (task == nullptr)
            continue;
        uint64_t now = clock_();
        if (IsDue(*task, now)) {
            task->lastRunMs.store(now);
            task->doJob();
        }
    }
}

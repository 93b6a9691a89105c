/*
 * Tracks running workers in a map by thread id and lets an owner wait for them to go. Killing
 * moves an id from the map to a leaving set, and the worker's own Remove takes it out of there,
 * which is what ends the owner's wait. One lock guards both containers and is released between
 * polls, so that workers can still unregister.
 */
#include "CMoxThreadManager.h"

#include "CMoxCritSec.h"
#include "CMoxSync.h"
#include "CMoxThread.h"
#include "MoxMonotonic.h"

namespace {

constexpr int kDefaultTimeoutMs = 1000;
constexpr unsigned int kPollMs = 10;

}  // namespace

CMoxThreadManager::CMoxThreadManager() : lock_(new CMoxCritSec()), timeoutMs_(kDefaultTimeoutMs), poll_(true)
{
}

CMoxThreadManager::~CMoxThreadManager()
{
    delete lock_;
    lock_ = nullptr;
}

int CMoxThreadManager::Add(CMoxThread* thread)
{
    if (thread == nullptr)
        return 0;
    CMoxAutoLock hold(*lock_);
    // A thread object that was not started through Create learns its
    // identifier here, on its own thread.
    if (thread->threadId == 0)
        thread->threadId = pthread_self();
    threads_[thread->threadId] = thread;
    thread->SelfTrigger(true);
    return 0;
}

int CMoxThreadManager::Remove(CMoxThread* thread)
{
    if (thread == nullptr)
        return 0;
    CMoxAutoLock hold(*lock_);
    threads_.erase(thread->threadId);
    // A kill may already have moved the id here; erasing it releases the waiting killer.
    leaving_.erase(thread->threadId);
    thread->SelfTrigger(false);
    return 0;
}

void CMoxThreadManager::SetTimeOut(int ms)
{
    timeoutMs_.store(ms);
}

int CMoxThreadManager::GetCount()
{
    CMoxAutoLock hold(*lock_);
    return static_cast<int>(threads_.size());
}

bool CMoxThreadManager::IsRegistered(pthread_t id)
{
    CMoxAutoLock hold(*lock_);
    return threads_.count(id) != 0;
}

// Must not run on the worker's own thread: the final wait has no time limit and ends only when
// that worker calls Remove.
void CMoxThreadManager::Kill(pthread_t id, int ms)
{
    const uint64_t start = mox::MonotonicMs();
    while (IsRegistered(id) && mox::MsSince(start) < ms)
        poll_.Wait(kPollMs);
    {
        CMoxAutoLock hold(*lock_);
        auto it = threads_.find(id);
        if (it == threads_.end())
            return;
        it->second->Terminate();
        // Inserted under the same lock that drops it from the map, so a running worker is never
        // seen in neither container.
        leaving_.insert(id);
        threads_.erase(it);
    }
    AwaitLeft({id});
}

void CMoxThreadManager::KillAll()
{
    int timeoutMs = timeoutMs_.load();
    const uint64_t start = mox::MonotonicMs();
    while (GetCount() > 0 && mox::MsSince(start) < timeoutMs)
        poll_.Wait(kPollMs);
    // The final wait covers this snapshot alone; a worker that registers later is not in it.
    std::vector<pthread_t> ids;
    {
        CMoxAutoLock hold(*lock_);
        for (auto& entry : threads_) {
            entry.second->Terminate();
            leaving_.insert(entry.first);
            ids.push_back(entry.first);
        }
        threads_.clear();
    }
    AwaitLeft(ids);
}

void CMoxThreadManager::AwaitLeft(const std::vector<pthread_t>& ids)
{
    for (;;) {
        {
            CMoxAutoLock hold(*lock_);
            bool anyLeft = false;
            for (pthread_t id : ids)
                anyLeft = anyLeft || leaving_.count(id) != 0;
            if (!anyLeft)
                return;
        }
        poll_.Wait(kPollMs);
    }
}

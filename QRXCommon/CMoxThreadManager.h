// Registry of one owner's running workers. A worker registers itself (Add) on
// its own thread before anything else and unregisters (Remove) as it leaves.
//
// The manager does not own the thread objects: a detached worker deletes its
// own object, the owner deletes a joinable one after joining it.
//
// Threads are never cancelled. Kill and KillAll mark a worker that outlives
// the time-out as terminated and then wait until it has unregistered, so that
// no owner is freed while its worker may still touch it. The owner unblocks
// its workers (stop event, sockets) before it kills them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "CMoxEvent.h"
#include "MoxExport.h"

class CMoxCritSec;
class CMoxThread;

class MOX_API CMoxThreadManager {
public:
    CMoxThreadManager();
    // Neither stops nor waits for threads: owners call KillAll first.
    virtual ~CMoxThreadManager();

    // Registers the calling worker under its identifier (an entry with the
    // same identifier is replaced) and resets its completion event. 0.
    int Add(CMoxThread* thread);
    // Unregisters the worker and sets its completion event. 0.
    int Remove(CMoxThread* thread);
    // Time that KillAll grants the workers; 1000 ms after construction.
    void SetTimeOut(int ms);
    int GetCount();
    // Waits up to ms for the worker to unregister; when it is still registered
    // then, marks it terminated and waits until it has unregistered. Returns at
    // once when id is not registered.
    void Kill(pthread_t id, int ms);
    // As Kill, for every registered worker, with the manager's time-out.
    void KillAll();

    CMoxThreadManager(const CMoxThreadManager&) = delete;
    CMoxThreadManager& operator=(const CMoxThreadManager&) = delete;

private:
    bool IsRegistered(pthread_t id);
    // Waits until none of ids is still leaving.
    void AwaitLeft(const std::vector<pthread_t>& ids);

    CMoxCritSec* lock_;
    std::atomic<int32_t> timeoutMs_;
    std::map<pthread_t, CMoxThread*> threads_;  // guarded by lock_
    // Terminated by Kill or KillAll, not yet unregistered; guarded by lock_.
    std::set<pthread_t> leaving_;
    CMoxEvent poll_;  // never set: paces the polling
};

// Runs periodic jobs one after another on one thread. The thread wakes every
// 2 s and runs each task whose period has passed since its last run.
#pragma once

#include <cstdint>
#include <vector>

#include "CMoxCritSec.h"
#include "CMoxThreadManager.h"
#include "MoxExport.h"

class CMoxEvent;
class CMoxMutex;
class CMoxTask;
class CMoxThread;

// The task thread; it receives a _MOX_THREAD_RECORD whose arg is the manager.
void* _qrx_task_manager_proc(void* param);

class MOX_API CMoxTaskManager {
public:
    // Milliseconds on a clock that only moves forward.
    using ClockFn = uint64_t (*)();

    CMoxTaskManager();
    // Stops the task thread and waits until it has left; the tasks are not
    // deleted.
    ~CMoxTaskManager();

    // Appends the task (null is ignored; a task added twice runs twice per
    // pass). 0.
    int Add(CMoxTask* task);
    // Removes every occurrence of the task, waiting for a running pass. 0.
    int Remove(CMoxTask* task);
    // Starts the task thread, after the one that runs has left. 0, or -1 when
    // the thread could not be created or a job of this manager asks (its
    // thread cannot wait for itself to leave).
    int Start();
    // Asks the task thread to end at its next wait (a running pass finishes).
    void Stop();
    // Stop, then waits until the task thread has left (a running pass
    // finishes first). Not from a task.
    void StopAndWait();

    // Clock of the due check; null restores the monotonic default.
    void SetClock(ClockFn now);

    // A stop was asked of the task thread and no Start has followed. A job
    // asks it between its steps and returns early, so a stop does not wait
    // out a long pass.
    bool StopRequested() const;
    // Abort callback of the socket and HTTP waits (MoxSockAbortCB): param is
    // the manager (null: never aborts); non-zero once its stop was asked.
    static int AbortCB(void* param);
    // The manager whose task thread calls; null on any other thread.
    static CMoxTaskManager* Running();

    CMoxTaskManager(const CMoxTaskManager&) = delete;
    CMoxTaskManager& operator=(const CMoxTaskManager&) = delete;

private:
    friend void* _qrx_task_manager_proc(void* param);

    void RunPass();
    // Stops the task thread and waits for it to leave; under startLock_.
    void EndThread();

    CMoxMutex* mutex_;                // guards tasks_ and clock_; held by a pass
    std::vector<CMoxTask*> tasks_;    // not owned
    CMoxEvent* stopEvent_;            // manual reset
    CMoxThreadManager threadManager_;
    CMoxCritSec startLock_;           // serialises Start and the destructor
    CMoxThread* thread_;              // joinable task thread object; guarded by startLock_
    ClockFn clock_;
};

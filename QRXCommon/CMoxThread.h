// A worker thread object. Owners make one with getCMoxThread(), start it with
// Create and register it with their CMoxThreadManager while it runs.
//
// The identifier and the creation flags are data members because the thread
// manager and the worker procedures read them.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "MoxExport.h"

class CMoxEvent;
class CMoxThread;

// What a procedure receives when it is created with MOX_THREAD_RECORD.
struct _MOX_THREAD_RECORD {
    void* arg;
    CMoxThread* thread;
};

// Flags of Create.
enum {
    MOX_THREAD_DETACHED = 0x1,  // the worker deletes its own object when it ends
    MOX_THREAD_RECORD = 0x2,    // proc receives a _MOX_THREAD_RECORD*
};

class MOX_API CMoxThread {
public:
    virtual ~CMoxThread() {}

    // Starts proc on a new thread with stackSize bytes of stack (256 KiB when
    // 0). The first and fifth arguments are not used. 0, the platform's error
    // number, or -1 when memory ran out.
    virtual int Create(void* reserved, unsigned int stackSize, void* (*proc)(void*), void* arg,
                       unsigned int reserved2, int flags) = 0;
    // Waits for the end of a joinable thread: 0, or -1 when the join failed.
    // 0 at once when no thread was created or it is detached.
    virtual int Join() = 0;
    // Waits up to ms for the worker to unregister or end: 0 (then a joinable
    // thread is joined), 1 time-out, 2 error.
    virtual int Join(unsigned int ms) = 0;
    // Marks the worker as terminated (IsDone). A thread is never cancelled: its
    // owner unblocks it through its stop event, and the object's destructor
    // waits for a joinable thread that still runs.
    virtual void Terminate() = 0;
    virtual void SetPriority(int priority) = 0;
    // Called by the thread manager on the worker's own thread: true when it
    // registers, false when it unregisters (sets the completion event).
    virtual void SelfTrigger(bool on) = 0;
    virtual bool IsDone() = 0;

    // Identifier of the created thread; 0 until it is known. Written by the
    // creating side before the procedure starts.
    pthread_t threadId;
    // Flags of Create.
    uint32_t flags;
    // Set by Terminate; read by the worker.
    std::atomic<bool> done;
    // {arg, this}, made by the first Create with MOX_THREAD_RECORD.
    _MOX_THREAD_RECORD* argRecord;
    // Manual-reset; set when the worker unregisters and when its thread ends.
    CMoxEvent* completion;

protected:
    CMoxThread() : threadId(0), flags(0), done(false), argRecord(nullptr), completion(nullptr) {}

    CMoxThread(const CMoxThread&) = delete;
    CMoxThread& operator=(const CMoxThread&) = delete;
};

// A new POSIX thread object (the caller deletes it, or its detached worker
// does), or null when memory ran out.
MOX_C_API CMoxThread* getCMoxThread();

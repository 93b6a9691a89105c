#include "CMoxThreadL.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "CMoxEvent.h"

namespace {

constexpr unsigned int kDefaultStackSize = 0x40000;

}  // namespace

// Held by the thread object and by its running thread; the last one frees it.
struct CMoxThreadL::Shared {
    std::atomic<int> refs{1};
    CMoxEvent completion{true};
    // Set by Create once threadId is stored; the thread waits for it before it
    // runs the procedure, so that threadId has one writer.
    CMoxEvent started{true};

    void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    void Release()
    {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }
};

struct CMoxThreadL::StartInfo {
    Shared* shared;
    void* (*proc)(void*);
    void* arg;
};

// Signals the end of the thread and drops its reference to the shared block
// however the procedure leaves (return, or pthread_exit, which unwinds).
class CMoxThreadL::EndSignal {
public:
    explicit EndSignal(Shared* shared) : shared_(shared) {}
    ~EndSignal()
    {
        shared_->completion.Set();
        shared_->Release();
    }
    EndSignal(const EndSignal&) = delete;
    EndSignal& operator=(const EndSignal&) = delete;

private:
    Shared* shared_;
};

CMoxThread* getCMoxThread()
{
    return new (std::nothrow) CMoxThreadL();
}

CMoxThreadL::CMoxThreadL() : shared_(new (std::nothrow) Shared), created_(false), joined_(false)
{
    if (shared_ != nullptr)
        completion = &shared_->completion;
}

CMoxThreadL::~CMoxThreadL()
{
    // A running joinable worker still uses this object: wait for it. (A
    // detached worker deletes its object itself, on its own thread.)
    if (created_ && (flags & MOX_THREAD_DETACHED) == 0 && !joined_) {
        // Deleted by its own worker: nobody is left to join the thread, so it
        // cleans up after itself when it ends.
        if (pthread_equal(threadId, pthread_self()))
            pthread_detach(threadId);
        else
            pthread_join(threadId, nullptr);
    }
    free(argRecord);
    argRecord = nullptr;
    completion = nullptr;
    if (shared_ != nullptr)
        shared_->Release();
}

void* CMoxThreadL::ThreadStart(void* param)
{
    StartInfo info = *static_cast<StartInfo*>(param);
    delete static_cast<StartInfo*>(param);
    EndSignal end(info.shared);
    info.shared->started.Wait();
    return info.proc(info.arg);
}

int CMoxThreadL::Create(void* reserved, unsigned int stackSize, void* (*proc)(void*), void* arg,
                        unsigned int reserved2, int createFlags)
{
    if (proc == nullptr)
        return EINVAL;
    // One object serves one thread.
    if (created_)
        return EBUSY;
    if (shared_ == nullptr)
        return -1;

    void* procArg = arg;
    if ((createFlags & MOX_THREAD_RECORD) != 0) {
        if (argRecord == nullptr) {
            argRecord = static_cast<_MOX_THREAD_RECORD*>(malloc(sizeof(_MOX_THREAD_RECORD)));
            if (argRecord == nullptr)
                return -1;
        }
        argRecord->arg = arg;
        argRecord->thread = this;
        procArg = argRecord;
    }

    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0)
        return rc;
    rc = pthread_attr_setstacksize(&attr, stackSize != 0 ? stackSize : kDefaultStackSize);
    if (rc == 0) {
        int state = (createFlags & MOX_THREAD_DETACHED) != 0 ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE;
        rc = pthread_attr_setdetachstate(&attr, state);
    }
    if (rc != 0) {
        pthread_attr_destroy(&attr);
        return rc;
    }

    StartInfo* info = new (std::nothrow) StartInfo{shared_, proc, procArg};
    if (info == nullptr) {
        pthread_attr_destroy(&attr);
        return -1;
    }
    flags = static_cast<uint32_t>(createFlags);
    // One reference for the thread, one that keeps the block alive until this
    // call is done with it.
    Shared* shared = shared_;
    shared->AddRef();
    shared->AddRef();
    pthread_t id;
    rc = pthread_create(&id, &attr, ThreadStart, info);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        shared->Release();
        shared->Release();
        delete info;
        return rc;
    }
    threadId = id;
    created_ = true;
    // From here a detached worker may delete this object: touch only the
    // shared block.
    shared->started.Set();
    shared->Release();
    return 0;
}

int CMoxThreadL::Join()
{
    if (!created_ || (flags & MOX_THREAD_DETACHED) != 0 || joined_)
        return 0;
    if (pthread_join(threadId, nullptr) != 0)
        return -1;
    joined_ = true;
    return 0;
}

int CMoxThreadL::Join(unsigned int ms)
{
    if (!created_)
        return 0;
    int rc = completion->Wait(ms);
    if (rc != 0)
        return rc;
    if ((flags & MOX_THREAD_DETACHED) == 0)
        Join();
    return 0;
}

void CMoxThreadL::Terminate()
{
    done.store(true);
}

void CMoxThreadL::SetPriority(int priority)
{
}

void CMoxThreadL::SelfTrigger(bool on)
{
    if (completion == nullptr)
        return;
    if (on)
        completion->Reset();
    else
        completion->Set();
}

bool CMoxThreadL::IsDone()
{
    return done.load();
}

#include "core/channel/CPeerListWorkerSlot.h"

#include <cerrno>
#include <utility>

#include "CMoxSocket.h"
#include "CMoxThread.h"

CPeerListWorkerSlot::CPeerListWorkerSlot() : thread_(getCMoxThread()) {}

CPeerListWorkerSlot::~CPeerListWorkerSlot() { Clear(); }

int CPeerListWorkerSlot::Start(void* (*proc)(void*), void* arg)
{
    std::lock_guard<std::mutex> g(lock_);
    if (used_) return EBUSY;
    if (!thread_) return ENOMEM;
    const int rc = thread_->Create(nullptr, 0, proc, arg, 0, MOX_THREAD_RECORD);
    if (rc == 0) used_ = started_ = true;
    return rc;
}

std::unique_ptr<CMoxThread> CPeerListWorkerSlot::TakeStarted()
{
    std::lock_guard<std::mutex> g(lock_);
    if (!started_) return nullptr;
    started_ = false;
    return std::move(thread_);
}

void CPeerListWorkerSlot::PutBack(std::unique_ptr<CMoxThread> thread)
{
    std::unique_ptr<CMoxThread> spare;
    {
        std::lock_guard<std::mutex> g(lock_);
        spare = std::move(thread_);  // an unstarted object, if any: nothing to wait for
        thread_ = std::move(thread);
    }
}

void CPeerListWorkerSlot::SetSocket(CMoxSocket* socket)
{
    std::lock_guard<std::mutex> g(lock_);
    socket_ = socket;
    if (shut_) ShutdownLocked(socket_);
}

bool CPeerListWorkerSlot::ShutdownSocket()
{
    std::lock_guard<std::mutex> g(lock_);
    shut_ = true;
    ShutdownLocked(socket_);
    return socket_ != nullptr;
}

void CPeerListWorkerSlot::Clear()
{
    std::unique_ptr<CMoxThread> t;
    {
        std::lock_guard<std::mutex> g(lock_);
        t = std::move(thread_);
        started_ = false;
    }
    t.reset();  // joins a running joinable worker, outside the lock it may need
}

void CPeerListWorkerSlot::ShutdownLocked(CMoxSocket* socket)
{
    // The worker withdraws its socket before closing it, so the descriptor
    // is still its own here.
    if (socket != nullptr && socket->IsValid()) CMoxSocket::Shutdown(socket->GetSocket(), QRX_SOCK_SHUT_BOTH);
}

// The channel's peer-list worker as its owner sees it: the joinable thread
// object the worker runs on (made with the channel) and the socket the worker
// has connected, published so that whoever ends the worker can shut it down
// and cut a blocking exchange short.
//
// Who calls: viewer open starts the worker (Start); the worker publishes its
// socket after connecting and withdraws it before closing it (SetSocket); the
// data-gathering thread ends the worker (TakeStarted, ShutdownSocket, and
// PutBack when it outlived its bounded wait); the channel's destructor frees
// what is left (Clear), waiting for a worker still running.
//
// Thread safety: every call takes the slot's one lock, and none blocks under
// it: Clear joins outside the lock.
#pragma once

#include <memory>
#include <mutex>

class CMoxSocket;
class CMoxThread;

class CPeerListWorkerSlot {
public:
    CPeerListWorkerSlot();
    ~CPeerListWorkerSlot();

    // Starts proc, joinable, on the thread object with the {arg, thread}
    // record. 0; EBUSY when it was started (or taken) before; ENOMEM without a
    // thread object; else the creation's error.
    int Start(void* (*proc)(void*), void* arg);
    // The started thread object, for the one who ends the worker; null when
    // none was started or it was taken already.
    std::unique_ptr<CMoxThread> TakeStarted();
    // A worker that outlived its ending: the slot keeps its object and Clear
    // waits for it.
    void PutBack(std::unique_ptr<CMoxThread> thread);

    // The worker's connected socket; null withdraws it (before the worker
    // closes it). A socket published after ShutdownSocket is shut down at once.
    void SetSocket(CMoxSocket* socket);
    // Shuts the published socket down both ways, and any published later.
    // True when one was published.
    bool ShutdownSocket();

    // Frees the thread object; a joinable worker still running is waited for.
    void Clear();

    CPeerListWorkerSlot(const CPeerListWorkerSlot&) = delete;
    CPeerListWorkerSlot& operator=(const CPeerListWorkerSlot&) = delete;

private:
    static void ShutdownLocked(CMoxSocket* socket);

    std::mutex lock_;
    std::unique_ptr<CMoxThread> thread_;  // guarded by lock_
    bool used_ = false;                   // guarded; Start succeeded once
    bool started_ = false;                // guarded; thread_ holds a started worker
    CMoxSocket* socket_ = nullptr;        // guarded; owned by the worker
    bool shut_ = false;                   // guarded; ShutdownSocket was called
};

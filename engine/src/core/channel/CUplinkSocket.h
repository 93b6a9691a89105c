// The connection of a broadcaster uplink, shared by the caster's threads and
// the caller's thread (broadcast information).
//
// Contract:
// - One write lock: every whole message (a unit, broadcast information, a
//   hold-on notice, the stop message) goes out under it, so messages never
//   interleave on the connection.
// - The held socket object only sends, under the write lock. The listen
//   thread reads through an object of its own on a duplicate descriptor
//   (OpenReader), so no socket object is ever used by two threads.
// - Shutdown may come from any thread, also while a send blocks: it wakes
//   every wait on the connection (a send, the listen thread's poll and
//   receive) without closing the descriptor. Only Install and Close close
//   one, under the write lock.
// - Each Install counts a new connection (Generation), so a reader can tell
//   that the uplink moved to another server.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CMoxSocket.h"
#include "MoxBin.h"
#include "MoxResult.h"

class CUplinkSocket {
public:
    CUplinkSocket() = default;
    ~CUplinkSocket();  // closes the connection
    CUplinkSocket(const CUplinkSocket&) = delete;
    CUplinkSocket& operator=(const CUplinkSocket&) = delete;

    // Takes a connected socket as the uplink; the one held before is closed.
    void Install(std::unique_ptr<CMoxSocket> sock);
    bool IsConnected();
    // The number of Installs so far.
    uint64_t Generation() const { return generation_.load(); }

    // Head, then body, as one message under the write lock. sendTimeoutMs
    // replaces the socket's send time-out for this message (0: keep it).
    // kSockSend without a connection.
    [[nodiscard]] MoxResult Send(const _BIN* head, const _BIN* body, uint32_t sendTimeoutMs, void* param,
                                 MoxSockAbortCB cb);

    // A socket object on a duplicate of the connection's descriptor for
    // reading, with the given receive time-out; null when not connected.
    std::unique_ptr<CMoxSocket> OpenReader(uint32_t recvTimeoutMs);

    // Wakes every wait on the connection; the descriptor stays open.
    void Shutdown();
    // Shuts the connection down, discards what is left to read (so that the
    // close resets nothing the server has yet to read) and closes it.
    void Close();

private:
    void CloseHeld();  // write lock held

    std::mutex writeLock_;
    std::unique_ptr<CMoxSocket> sock_;  // guarded by writeLock_
    std::mutex fdLock_;
    int fd_ = -1;  // guarded by fdLock_: the descriptor Shutdown acts on
    std::atomic<uint64_t> generation_{0};
};

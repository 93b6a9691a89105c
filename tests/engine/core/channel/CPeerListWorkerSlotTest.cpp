// The peer-list worker's slot: one start per channel, the started thread
// handed out once, and the socket shutdown reaching a socket published
// before it and one published after it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "CMoxSocket.h"
#include "CMoxThread.h"
#include "core/channel/CPeerListWorkerSlot.h"

namespace {

std::atomic<int> g_runs{0};

void* CountingWorker(void* param)
{
    (void)param;
    g_runs.fetch_add(1);
    return nullptr;
}

// One end of a connected pair in a CMoxSocket; the other end stays a plain
// descriptor that sees the shutdown as end of stream.
struct Pair {
    Pair()
    {
        ok = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
        if (ok) sock.SetSocket(fds[0]);
    }
    ~Pair()
    {
        sock.Close();
        if (ok) close(fds[1]);
    }
    // True when the peer end reads end of stream (the socket was shut down).
    bool PeerSeesEnd()
    {
        char b = 0;
        return recv(fds[1], &b, 1, MSG_DONTWAIT) == 0;
    }
    int fds[2] = {-1, -1};
    bool ok = false;
    CMoxSocket sock{false};
};

TEST(CPeerListWorkerSlotTest, StartsOnceAndHandsTheStartedThreadOutOnce)
{
    CPeerListWorkerSlot slot;
    EXPECT_EQ(nullptr, slot.TakeStarted());  // nothing started yet
    g_runs.store(0);
    ASSERT_EQ(0, slot.Start(&CountingWorker, nullptr));
    EXPECT_EQ(EBUSY, slot.Start(&CountingWorker, nullptr));
    std::unique_ptr<CMoxThread> t = slot.TakeStarted();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, t->Join());
    EXPECT_EQ(1, g_runs.load());
    EXPECT_EQ(nullptr, slot.TakeStarted());
    EXPECT_EQ(EBUSY, slot.Start(&CountingWorker, nullptr));
}

TEST(CPeerListWorkerSlotTest, ShutdownReachesThePublishedSocketAndOnePublishedLater)
{
    EXPECT_FALSE(CPeerListWorkerSlot().ShutdownSocket());  // none published
    CPeerListWorkerSlot slot;
    Pair before;
    Pair after;
    Pair withdrawn;
    ASSERT_TRUE(before.ok && after.ok && withdrawn.ok);
    slot.SetSocket(&withdrawn.sock);
    slot.SetSocket(nullptr);
    slot.SetSocket(&before.sock);
    EXPECT_TRUE(slot.ShutdownSocket());
    EXPECT_TRUE(before.PeerSeesEnd());
    EXPECT_FALSE(withdrawn.PeerSeesEnd());
    slot.SetSocket(&after.sock);
    EXPECT_TRUE(after.PeerSeesEnd());
    slot.SetSocket(nullptr);
}

}  // namespace

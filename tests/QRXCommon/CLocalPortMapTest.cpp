// The machine-wide table of port blocks, with keys of its own per test
// process, across real processes.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "CLocalPortMap.h"
#include "CMoxNamedMutex.h"
#include "CPortBlockTable.h"
#include "SysVTestKey.h"

namespace {

class LocalPortMapTest : public ::testing::Test {
protected:
    SysVTestKeyGuard mutexKey_{0};
    SysVTestKeyGuard tableKey_{1};

    CLocalPortMap::Settings settings(unsigned int waitMs = 10000) const
    {
        CLocalPortMap::Settings s;
        s.mutexName = mutexKey_.name();
        s.tableName = tableKey_.name();
        s.lockWaitMs = waitMs;
        return s;
    }

    // Attaches the table segment directly, as another process would see it.
    unsigned char* attachTable()
    {
        int id = shmget(tableKey_.key(), 0, 0);
        if (id < 0)
            return nullptr;
        void* p = shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1))
            return nullptr;
        attached_.push_back(p);
        return static_cast<unsigned char*>(p);
    }

    void TearDown() override
    {
        for (void* p : attached_)
            shmdt(p);
    }

    static CPortBlockTable::Entry entry(unsigned char* mem, int i)
    {
        return CPortBlockTable(mem, CPortBlockTable::kTableBytes).Read(i);
    }
    static void put(unsigned char* mem, int i, uint32_t pid, uint16_t port)
    {
        CPortBlockTable(mem, CPortBlockTable::kTableBytes).Write(i, CPortBlockTable::Entry{pid, port});
    }
    static int countClaims(unsigned char* mem)
    {
        int n = 0;
        for (int i = 0; i < CPortBlockTable::kEntryCount; ++i) {
            CPortBlockTable::Entry e = entry(mem, i);
            if (e.pid != 0 || e.port != 0)
                ++n;
        }
        return n;
    }

    // A process id that certainly runs no process now.
    static uint32_t deadPid()
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        int status = 0;
        waitpid(pid, &status, 0);
        return static_cast<uint32_t>(pid);
    }

    std::vector<void*> attached_;
};

std::vector<CMappedPortInfo> mappings(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> list)
{
    std::vector<CMappedPortInfo> out;
    for (const auto& [port, client] : list) {
        CMappedPortInfo m;
        m.extPort = port;
        m.intPort = port;
        m.protocol = L"TCP";
        m.intClient = client;
        out.push_back(m);
    }
    return out;
}

// Waits at most 30 s for fd to become readable, so that a failed peer never
// leaves a test process hanging.
bool waitReadable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 30000) == 1;
}

// A child that claims a block, writes it to the pipe and waits for a byte (or
// the pipe's end) before it leaves: cleanly (claim removed) or as a crash
// would (claim left behind).
pid_t spawnClaimer(const CLocalPortMap::Settings& s, int resultFd, const int go[2], bool leaveClaim)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Only the parent keeps the write end, so that its close reaches every child.
    close(go[1]);
    const int goFd = go[0];
    auto* map = new CLocalPortMap(s);
    std::vector<CMappedPortInfo> none;
    unsigned short base = map->GetInitLocalPort(none, L"10.0.0.2");
    if (write(resultFd, &base, sizeof(base)) != sizeof(base))
        _exit(2);
    char c;
    if (waitReadable(goFd))
        (void)!read(goFd, &c, 1);
    if (!leaveClaim)
        delete map;
    _exit(0);
}

}  // namespace

TEST_F(LocalPortMapTest, ProcessesClaimDistinctBlocksAndADeadProcessBlockIsReused)
{
    constexpr int kChildren = 4;
    int results[2], go[2];
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i)
        children.push_back(spawnClaimer(settings(), results[1], go, /*leaveClaim=*/i == 0));
    std::set<unsigned short> bases;
    for (int i = 0; i < kChildren; ++i) {
        unsigned short base = 0;
        ASSERT_TRUE(waitReadable(results[0]));
        ASSERT_EQ(read(results[0], &base, sizeof(base)), static_cast<ssize_t>(sizeof(base)));
        bases.insert(base);
    }
    EXPECT_EQ(bases, (std::set<unsigned short>{12000, 12004, 12008, 12012}));

    unsigned char* mem = attachTable();
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(countClaims(mem), kChildren);

    // Every child leaves; the first one as if it had crashed, claim and all.
    close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(countClaims(mem), 1) << "the crashed child's claim stays until someone reads the table";

    // The crashed child's block is the lowest free one again.
    CLocalPortMap map(settings());
    std::vector<CMappedPortInfo> none;
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 12000);
    EXPECT_EQ(countClaims(mem), 1);
    close(results[0]);
    close(results[1]);
    close(go[0]);
}

TEST_F(LocalPortMapTest, OwnClaimIsFoundMovedAndRemoved)
{
    CLocalPortMap map(settings());
    ASSERT_TRUE(map.IsAttached());
    unsigned char* mem = attachTable();
    ASSERT_NE(mem, nullptr);
    std::vector<CMappedPortInfo> none;
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 12000);
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 12000);
    EXPECT_EQ(countClaims(mem), 1);
    EXPECT_EQ(entry(mem, 0).pid, static_cast<uint32_t>(getpid()));

    map.SetInitLocalPort(12008);
    EXPECT_EQ(entry(mem, 0).port, 12008);
    map.SetInitLocalPort(12009);  // no block base: refused
    EXPECT_EQ(entry(mem, 0).port, 12008);
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 12008);

    map.RemoveInitLocalPort();
    EXPECT_EQ(countClaims(mem), 0);
    map.SetInitLocalPort(12004);
    EXPECT_EQ(entry(mem, 0).port, 12004);
}

TEST_F(LocalPortMapTest, LastUserRemovesTheMachineWideObjects)
{
    {
        CLocalPortMap map(settings());
        std::vector<CMappedPortInfo> none;
        EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 12000);
        EXPECT_TRUE(mutexKey_.SemaphoreExists());
        EXPECT_TRUE(tableKey_.SegmentExists());
    }
    EXPECT_FALSE(mutexKey_.SemaphoreExists());
    EXPECT_FALSE(tableKey_.SegmentExists());

    // Still attached elsewhere: both stay, and the claim of the gone one is removed.
    CLocalPortMap first(settings());
    unsigned char* mem = attachTable();
    ASSERT_NE(mem, nullptr);
    {
        CLocalPortMap second(settings());
        std::vector<CMappedPortInfo> none;
        second.GetInitLocalPort(none, L"10.0.0.2");
        EXPECT_EQ(countClaims(mem), 1);
    }
    EXPECT_EQ(countClaims(mem), 0);
    EXPECT_TRUE(mutexKey_.SemaphoreExists());
    EXPECT_TRUE(tableKey_.SegmentExists());
}

TEST_F(LocalPortMapTest, GatewayForwardsDecideTheBlock)
{
    struct Case {
        const char* what;
        std::vector<CMappedPortInfo> mapped;
        unsigned short expected;
    };
    const Case cases[] = {
        {"12001 forwarded to another machine", mappings({{L"12001", L"10.0.0.9"}}), 12004},
        {"12000-12003 forwarded to this machine",
         mappings({{L"12000", L"10.0.0.2"}, {L"12001", L"10.0.0.2"}, {L"12002", L"10.0.0.2"}, {L"12003", L"10.0.0.2"}}),
         12000},
        {"ports outside the blocks forwarded elsewhere", mappings({{L"11999", L"10.0.0.9"}, {L"13024", L"10.0.0.9"}}),
         12000},
        {"malformed port texts name no port", mappings({{L"12000x", L"10.0.0.9"}, {L"", L"10.0.0.9"}, {L"112000", L"10.0.0.9"}}),
         12000},
        {"two blocks taken elsewhere", mappings({{L"12003", L"10.0.0.9"}, {L"12006", L"10.0.0.7"}}), 12008},
    };
    for (const Case& c : cases) {
        CLocalPortMap map(settings());
        std::vector<CMappedPortInfo> mapped = c.mapped;
        EXPECT_EQ(map.GetInitLocalPort(mapped, L"10.0.0.2"), c.expected) << c.what;
        map.RemoveInitLocalPort();
    }
}

TEST_F(LocalPortMapTest, FullTableOfLiveClaimsGivesNoBlock)
{
    CLocalPortMap map(settings());
    unsigned char* mem = attachTable();
    ASSERT_NE(mem, nullptr);
    // The test runner's own parent runs throughout the test.
    const uint32_t live = static_cast<uint32_t>(getppid());
    for (int i = 0; i < CPortBlockTable::kEntryCount; ++i)
        put(mem, i, live, static_cast<uint16_t>(12000 + 4 * (i % CPortBlockTable::kBlockCount)));
    std::vector<unsigned char> before(mem, mem + CPortBlockTable::kTableBytes);

    std::vector<CMappedPortInfo> none;
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 0);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), mem)) << "a full table stays as it was";

    // Full of entries, but one block free: it is handed out without a record.
    for (int i = 0; i < CPortBlockTable::kEntryCount; ++i)
        put(mem, i, live, 12000);
    before.assign(mem, mem + CPortBlockTable::kTableBytes);
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 12004);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), mem));
}

TEST_F(LocalPortMapTest, ClaimsOfEndedProcessesAreDroppedSoBlocksNeverRunOut)
{
    CLocalPortMap map(settings());
    unsigned char* mem = attachTable();
    ASSERT_NE(mem, nullptr);
    const uint32_t dead = deadPid();
    for (int i = 0; i < CPortBlockTable::kEntryCount; ++i)
        put(mem, i, dead, static_cast<uint16_t>(12000 + 4 * (i % CPortBlockTable::kBlockCount)));

    std::vector<CMappedPortInfo> none;
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 12000);
    EXPECT_EQ(countClaims(mem), 1);
    EXPECT_EQ(entry(mem, 0).pid, static_cast<uint32_t>(getpid()));
    EXPECT_EQ(entry(mem, 0).port, 12000);
}

TEST_F(LocalPortMapTest, EntriesOutOfRangeAreDroppedAndLiveOnesKept)
{
    CLocalPortMap map(settings());
    unsigned char* mem = attachTable();
    ASSERT_NE(mem, nullptr);
    const uint32_t live = static_cast<uint32_t>(getppid());
    put(mem, 0, 0xFFFFFFFFu, 12000);                        // would be kill(-1, 0)
    put(mem, 1, static_cast<uint32_t>(INT_MAX) + 1u, 12000);  // a process group
    put(mem, 2, 0, 12004);                                  // port without a process
    put(mem, 3, live, 12001);                               // no block base
    put(mem, 4, live, 13024);                               // past the last block
    put(mem, 5, live, 0);                                   // a claim of no block
    put(mem, 6, live, 12000);                               // a live, valid claim
    put(mem, 1023, live, 13020);                            // the last block, valid

    std::vector<CMappedPortInfo> none;
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 12004);
    EXPECT_EQ(entry(mem, 0).pid, static_cast<uint32_t>(getpid())) << "the first dropped entry takes the claim";
    EXPECT_EQ(entry(mem, 0).port, 12004);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(entry(mem, i).pid, 0u) << "entry " << i;
    EXPECT_EQ(entry(mem, 6).pid, live);
    EXPECT_EQ(entry(mem, 1023).port, 13020);
    EXPECT_EQ(countClaims(mem), 3);
}

TEST_F(LocalPortMapTest, LockNotHadInTimeMeansNoClaim)
{
    CLocalPortMap map(settings(200));
    unsigned char* mem = attachTable();
    ASSERT_NE(mem, nullptr);
    CMoxNamedMutex* holder = getCMoxNamedMutex(mutexKey_.name());
    ASSERT_NE(holder, nullptr);
    holder->Lock();
    std::vector<CMappedPortInfo> none;
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 0);
    map.SetInitLocalPort(12000);
    EXPECT_EQ(countClaims(mem), 0);
    holder->Unlock();
    // The holder released it: the lock is not left taken by the failed waits.
    EXPECT_EQ(map.GetInitLocalPort(none, L"10.0.0.2"), 12000);
    delete holder;
}

TEST_F(LocalPortMapTest, SegmentOfTheWrongSizeIsNotUsed)
{
    int id = shmget(tableKey_.key(), 100, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    CLocalPortMap map(settings());
    EXPECT_FALSE(map.IsAttached());
    // Without the table the gateway's list alone decides, and nothing is written.
    std::vector<CMappedPortInfo> mapped = mappings({{L"12002", L"10.0.0.9"}});
    EXPECT_EQ(map.GetInitLocalPort(mapped, L"10.0.0.2"), 12004);
    void* p = shmat(id, nullptr, 0);
    ASSERT_NE(p, reinterpret_cast<void*>(-1));
    unsigned char zero[100] = {};
    EXPECT_EQ(std::memcmp(p, zero, sizeof(zero)), 0);
    shmdt(p);
}

/*
 * Checks how memory segments are opened by name, shared between openers and processes, and
 * removed. Tests that open a segment take a SysVTestKeyGuard with a number of their own, which
 * supplies the name and can tell whether the segment exists. Open() gives a pointer or null;
 * Close() gives 1 while another opener is still attached and 0 otherwise. Most objects are used
 * through the base type, and CMoxSharedMemL appears where ExistedBefore() is needed.
 */
#include "CMoxSharedMem.h"
#include "CMoxSharedMemL.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "SysVTestKey.h"

namespace {

// The caller owns what getCMoxSharedMem() returns, so it is wrapped at once; destroying it also
// detaches.
std::unique_ptr<CMoxSharedMem> Make()
{
    return std::unique_ptr<CMoxSharedMem>(getCMoxSharedMem());
}

TEST(CMoxSharedMemTest, RefusedArgumentsGiveNull)
{
    SysVTestKeyGuard key(1);
    struct Case {
        const char* name;
        int size;
    };
    // Valid name with a bad size first, then bad names with a valid size, so each row has one
    // reason to be refused.
    for (const Case& c : {Case{key.name(), 0}, Case{key.name(), -5}, Case{nullptr, 16},
                          Case{"abc", 16}, Case{"0", 16}}) {
        auto mem = Make();
        EXPECT_EQ(mem->Open(c.name, c.size), nullptr) << (c.name ? c.name : "(null)") << " " << c.size;
        EXPECT_EQ(mem->Close(), 0);
    }
    EXPECT_FALSE(key.SegmentExists());
}

TEST(CMoxSharedMemTest, CloseWhenNotAttachedReturnsZero)
{
    auto mem = Make();
    EXPECT_EQ(mem->Close(), 0);
}

TEST(CMoxSharedMemTest, TwoOpenersShareZeroFilledMemory)
{
    SysVTestKeyGuard key(2);
    CMoxSharedMemL first;
    auto* a = static_cast<unsigned char*>(first.Open(key.name(), 64));
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(first.ExistedBefore());
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(a[i], 0) << i;
    // Opening again while attached hands back the same attachment.
    EXPECT_EQ(first.Open(key.name(), 64), a);

    CMoxSharedMemL second;
    auto* b = static_cast<unsigned char*>(second.Open(key.name(), 64));
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(second.ExistedBefore());
    // Seven bytes: six letters and the terminating NUL that the string comparison needs.
    std::memcpy(a, "shared", 7);
    EXPECT_STREQ(reinterpret_cast<char*>(b), "shared");

    EXPECT_EQ(second.Close(), 1);
    EXPECT_EQ(first.Close(), 0);
}

TEST(CMoxSharedMemTest, ExistingSmallerSegmentIsRefused)
{
    SysVTestKeyGuard key(3);
    auto small = Make();
    ASSERT_NE(small->Open(key.name(), 16), nullptr);
    auto big = Make();
    // The segment keeps the 16 bytes it was created with: 64 is refused, while 16 and 8 fit.
    EXPECT_EQ(big->Open(key.name(), 64), nullptr);
    auto same = Make();
    EXPECT_NE(same->Open(key.name(), 16), nullptr);
    auto smaller = Make();
    EXPECT_NE(smaller->Open(key.name(), 8), nullptr);
}

TEST(CMoxSharedMemTest, DestructionRemovesSegmentOnlyWhenNobodyIsAttached)
{
    SysVTestKeyGuard key(4);
    auto first = Make();
    auto second = Make();
    auto* a = static_cast<char*>(first->Open(key.name(), 32));
    auto* b = static_cast<char*>(second->Open(key.name(), 32));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::strcpy(b, "kept");

    // The second object is still attached, so the segment and its text must survive this.
    first.reset();
    ASSERT_TRUE(key.SegmentExists());
    EXPECT_STREQ(b, "kept");

    second.reset();
    EXPECT_FALSE(key.SegmentExists());
}

TEST(CMoxSharedMemTest, DataIsVisibleAcrossProcesses)
{
    SysVTestKeyGuard key(5);
    auto mem = Make();
    auto* data = static_cast<char*>(mem->Open(key.name(), 128));
    ASSERT_NE(data, nullptr);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        CMoxSharedMem* child = getCMoxSharedMem();
        auto* mine = static_cast<char*>(child->Open(key.name(), 128));
        int rc = 1;
        // ExistedBefore() shows that the child joined the parent's segment instead of creating
        // one.
        if (mine != nullptr && static_cast<CMoxSharedMemL*>(child)->ExistedBefore()) {
            std::strcpy(mine, "from child");
            rc = 0;
        }
        delete child;  // the parent is still attached: the segment stays
        // _exit() skips the destructors of the objects copied by fork(), such as the key guard,
        // which belong to the parent.
        _exit(rc);
    }
    int status = 0;
    // Waiting first makes sure the child's text is written before it is compared.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_STREQ(data, "from child");
    EXPECT_TRUE(key.SegmentExists());
}

}  // namespace

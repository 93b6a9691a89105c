// Copies for child peers under the child's lock, then the queue's: checked
// alone, and racing the data gathering's appends, a reader, a child link
// draining its send list and a channel switch copying the queue into a new
// one (old queue's lock, then the new one's). Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "CQRXMediaQueue.h"
#include "CZVPMediaCQueue.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "core/queue/TChildQueueCopy.h"

using namespace qtest;

namespace {

// A child link's send list and its lock; counts how often the lock was held
// while the queue ran a copy into the list.
template <class H>
class FakeChild : public IQueueCopyTarget<H> {
public:
    explicit FakeChild(uint32_t limit) : limit_(limit) {}
    ~FakeChild() override { FreeAll(list_); }
    void LockSendList() override
    {
        mutex_.lock();
        held_ = true;
    }
    void UnlockSendList() override
    {
        held_ = false;
        mutex_.unlock();
    }
    std::deque<H*>* GetSendList() override
    {
        EXPECT_TRUE(held_) << "send list used without the child's lock";
        return &list_;
    }
    uint32_t GetSendLimit() override { return limit_; }

    // The link's sender: takes what is queued, under the lock; checks order.
    size_t Drain(int64_t* last)
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        size_t n = 0;
        for (H* h : list_) {
            const int64_t s = int64_t(h->GetSeqNum());
            EXPECT_GT(s, *last);
            *last = s;
            delete h;
            ++n;
        }
        list_.clear();
        return n;
    }
    std::vector<int64_t> Seqs()
    {
        std::lock_guard<std::recursive_mutex> g(mutex_);
        return qtest::Seqs<H>(list_);
    }

private:
    std::recursive_mutex mutex_;
    bool held_ = false;
    std::deque<H*> list_;
    uint32_t limit_;
};

template <class Q>
struct Gen;
template <>
struct Gen<CQRXMediaQueue> {
    using SeqT = long long;
};
template <>
struct Gen<CZVPMediaCQueue> {
    using SeqT = uint32_t;
};

template <class Q>
class ChildCopyTest : public ::testing::Test {
protected:
    using H = typename Q::Holder;
    using Copy = TChildQueueCopy<Q, H>;
    H* Unit(int64_t seq, uint32_t attr = 0)
    {
        return Make<H>(seq % 3 == 0 ? A : V, uint64_t(seq), uint64_t(seq), attr, seq * kSec / 30);
    }

    ScopedConfig<QRXGeneration> services;
};
using Queues = ::testing::Types<CQRXMediaQueue, CZVPMediaCQueue>;
TYPED_TEST_SUITE(ChildCopyTest, Queues);

TYPED_TEST(ChildCopyTest, FillsAndAddsUnderTheChildsLock)
{
    using H = typename TestFixture::H;
    using Copy = typename TestFixture::Copy;
    TypeParam q;
    for (int64_t s = 100; s <= 200; ++s) ASSERT_EQ(0u, q.AddData(this->Unit(s, (s == 120 || s == 160) ? kKey : 0)));
    FakeChild<H> child(10);
    EXPECT_TRUE(Copy::FillNewChild(q, child, typename Gen<TypeParam>::SeqT(150), 0x1, 2, false));
    EXPECT_EQ((std::vector<int64_t>{150, 152, 154, 156, 158, 160, 162, 164, 166, 168}), child.Seqs());
    int64_t last = 0;
    EXPECT_EQ(10u, child.Drain(&last));
    // The added sub-stream's units go in front of what is queued.
    {
        child.LockSendList();
        child.GetSendList()->push_back(this->Unit(300));
        child.UnlockSendList();
    }
    EXPECT_TRUE(Copy::AddSubStreams(q, child, typename Gen<TypeParam>::SeqT(195), 0x2, 2, false));
    EXPECT_EQ((std::vector<int64_t>{195, 197, 199, 300}), child.Seqs());
}

TYPED_TEST(ChildCopyTest, CopiesRaceAppendsReadsAndASwitch)
{
    using H = typename TestFixture::H;
    using Ex = typename TypeParam::Out;
    using SeqT = typename Gen<TypeParam>::SeqT;
    using Copy = typename TestFixture::Copy;
    TypeParam oldQ;
    TypeParam newQ;
    constexpr int64_t kUnits = 6000;
    std::atomic<int64_t> appended{0};
    std::atomic<bool> done{false};

    std::thread gather([&] {
        for (int64_t s = 1; s <= kUnits; ++s) {
            H* u = this->Unit(s, s % 30 == 1 ? kKey : 0);
            if (oldQ.AddData(u) != 0) delete u;
            appended.store(s, std::memory_order_release);
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            Ex out{};
            Take(oldQ.GetData(1 + uint32_t(appended.load() % 3), &out), out);
            (void)oldQ.GetTotalAveSeqPerSec();
            (void)oldQ.IsAnyPosValid();
            (void)oldQ.GetQueueTimeGap(1);
        }
    });
    int64_t copiedToChildren = 0;
    std::thread children([&] {
        FakeChild<H> child(200);
        while (!done) {
            int64_t last = 0;
            const SeqT from = SeqT(std::max<int64_t>(1, appended.load() - 100));
            Copy::FillNewChild(oldQ, child, from, 0xFFFFFFFF, 1, true);
            copiedToChildren += int64_t(child.Drain(&last));
            Copy::AddSubStreams(oldQ, child, from, 0x1, 2, true);
            last = 0;
            copiedToChildren += int64_t(child.Drain(&last));
        }
    });
    std::thread sender([&] {
        // Another child link whose list is filled while its sender drains it.
        FakeChild<H> child(50);
        int64_t last = 0;
        while (!done) {
            Copy::FillNewChild(oldQ, child, SeqT(last + 1), 0xFFFFFFFF, 1, false);
            child.Drain(&last);
        }
    });
    std::thread channelSwitch([&] {
        int switches = 0;
        while (!done || switches == 0) {
            long long at = appended.load() > 50 ? appended.load() - 50 : 1;
            oldQ.SupplementMediaQueue(SeqT(at), 0xFFFFFFFF, &newQ, 3600, 1);
            Ex out{};
            Take(newQ.GetData(3, &out), out);
            ++switches;
        }
    });
    gather.join();
    reader.join();
    children.join();
    sender.join();
    channelSwitch.join();
    EXPECT_GT(copiedToChildren, 0);
    EXPECT_GT(int64_t(newQ.GetSize()), 0);
    // The new queue took only units in order.
    std::vector<int64_t> seen;
    for (;;) {
        Ex out{};
        const Got g = Take(newQ.GetData(3, &out), out);
        if (g.rc != 0) break;
        if (!seen.empty()) {
            EXPECT_GT(g.seq, seen.back());
        }
        seen.push_back(g.seq);
    }
}

}  // namespace

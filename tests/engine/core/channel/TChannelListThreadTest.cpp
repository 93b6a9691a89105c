// The channel registry under threads (both generations, fake channels): calls
// that resolve handles and use their channels while other threads switch,
// release and reopen them and the job cycle frees what was given up; the job
// thread on the test clock with its start, stop and teardown; a timed handle
// lookup against a held lock; Clear against a release under way. Run under
// ASan and TSan: a channel or cell used after it was freed fails there.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FakeListChannel.h"
#include "engine/core/services/EngineTestClock.h"

namespace {

template <class G>
class ChannelListThreadTest : public ::testing::Test {
protected:
    using Ch = FakeListChannel<G>;
    using List = FakeChannelList<G>;

    PartsLog log;
    std::unique_ptr<List> list = std::make_unique<List>();
    std::atomic<int> created{0};

    ~ChannelListThreadTest() override
    {
        if (list) {
            list->SetTimeout(20);
            list->Clear();
        }
    }
    Ch* New(int64_t id)
    {
        created.fetch_add(1);
        return new Ch(&log, id);
    }
    size_t DeletedCount()
    {
        std::lock_guard<std::mutex> g(log.mu);
        size_t n = 0;
        for (const auto& c : log.calls) n += c.rfind("deleted:", 0) == 0;
        return n;
    }
    // Polls cond every real millisecond for up to 10 s, calling step first.
    template <class Step, class Cond>
    static bool Eventually(Step step, Cond cond)
    {
        for (int i = 0; i < 10000; ++i) {
            step();
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return cond();
    }
};

using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;
TYPED_TEST_SUITE(ChannelListThreadTest, Generations);

// Callers resolve handles (directly, or by id through a lookup and the
// channel's handle) and work on what they got while the owners switch,
// release and reopen, the job cycle flushes and the walks run. Every channel
// is freed exactly once, none while held, and every count ends at 0.
TYPED_TEST(ChannelListThreadTest, CallsRaceReleasesSwitchesAndFlushes)
{
    using Ch = typename TestFixture::Ch;
    using List = typename TestFixture::List;
    auto& list = *this->list;
    constexpr int kSlots = 8;
    constexpr int kOwners = 2;  // each owns kSlots / kOwners handles
    constexpr int kOpsPerOwner = 3000;
    struct Slot {
        std::atomic<void*> handle{nullptr};
        std::atomic<int64_t> id{0};
    };
    std::vector<Slot> slots(kSlots);
    std::vector<Ch*> current(kSlots);
    std::atomic<int64_t> nextId{1};
    for (int i = 0; i < kSlots; ++i) {
        current[i] = this->New(nextId++);
        void* cell = List::NewCell(current[i]);
        ASSERT_EQ(0u, list.Add(current[i]->GetChannelID(), current[i], cell));
        slots[i].handle.store(cell);
        slots[i].id.store(current[i]->GetChannelID());
    }

    std::atomic<bool> ownersDone{false};
    std::atomic<int> ownersLeft{kOwners};
    std::atomic<int64_t> resolved{0};
    std::vector<std::thread> threads;
    for (int o = 0; o < kOwners; ++o)
        threads.emplace_back([&, o] {
            std::mt19937 rng(1234 + o);
            for (int op = 0; op < kOpsPerOwner; ++op) {
                const int i = o + kOwners * static_cast<int>(rng() % (kSlots / kOwners));
                Ch* old = current[i];
                Ch* next = this->New(nextId++);
                void* cell = slots[i].handle.load();
                if (rng() % 2 == 0) {
                    // Switch: the same handle names the new channel.
                    list.Lock();
                    EXPECT_TRUE(list.SetCellChannel(cell, next));
                    EXPECT_EQ(0u, list.Add(next->GetChannelID(), next, cell));
                    list.Unlock();
                } else {
                    // Release, then reopen under a new handle.
                    list.Lock();
                    EXPECT_TRUE(list.SetCellChannel(cell, nullptr));
                    list.Unlock();
                    void* fresh = List::NewCell(next);
                    EXPECT_EQ(0u, list.Add(next->GetChannelID(), next, fresh));
                    slots[i].handle.store(fresh);
                    list.AddReleased(cell);
                }
                slots[i].id.store(next->GetChannelID());
                current[i] = next;
                old->Close();
                list.Remove(old->GetChannelID(), old);
                list.AddDeleted(old);
            }
            // The last owner out lets the others stop.
            if (ownersLeft.fetch_sub(1) == 1) ownersDone.store(true);
        });
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&, c] {
            std::mt19937 rng(99 + c);
            while (!ownersDone.load()) {
                const int i = static_cast<int>(rng() % kSlots);
                Ch* ch = nullptr;
                if (c % 2 == 0) {
                    void* h = slots[i].handle.load();
                    ch = c == 0 ? list.GetChannel(h) : list.TryGetChannel(h, 5);
                } else {
                    // A lookup hands out no reference: take one through the
                    // channel's handle and use only what GetChannel gave.
                    const int64_t id = slots[i].id.load();
                    (void)list.Find(id);
                    ch = list.GetChannel(list.GetChannelContainer(id));
                }
                if (ch == nullptr) continue;
                (void)ch->Use();
                if (rng() % 8 == 0) std::this_thread::yield();
                (void)ch->Use();
                list.ReleaseChannel(ch);
                resolved.fetch_add(1);
            }
        });
    threads.emplace_back([&] {
        while (!ownersDone.load()) {
            list.RunCycle();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    threads.emplace_back([&] {
        while (!ownersDone.load()) {
            list.SetViewerAttr();
            list.RefreshChannels();
            (void)list.IsBroadcasting();
            (void)list.GetTotalRecentBuffering(10);
            std::vector<_MY_CHANNEL_INFO*> infos;
            list.GetMyChannelInfos(&infos, nullptr);
            for (auto* p : infos) std::free(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (auto& t : threads) t.join();

    EXPECT_GT(resolved.load(), 0);
    EXPECT_EQ(kSlots, list.Count());
    for (Ch* ch : current) EXPECT_EQ(0, ch->GetRefCount());
    list.FlushDeleted();
    list.FlushReleased();
    // Everything given up is freed; only the open channels remain.
    EXPECT_EQ(static_cast<size_t>(this->created.load() - kSlots), this->DeletedCount());
    list.Clear();
    EXPECT_EQ(static_cast<size_t>(this->created.load()), this->DeletedCount());
}

// The job thread runs its cycles on the engine clock: a parked channel is
// freed once the clock moves a period on; after StopAndWait nothing runs; a
// new Start runs again; a second Start replaces the first worker; the
// registry's teardown ends a running worker before anything is freed.
TYPED_TEST(ChannelListThreadTest, JobThreadStartStopAndTeardown)
{
    ScopedEngineClock clock(ScopedEngineClock::kStart, false);
    auto& list = *this->list;
    auto tick = [&] { clock.Advance(100); };
    auto park = [&](int64_t id) {
        list.AddDeleted(this->New(id));
        return [this, id] { return this->log.Count("deleted:" + std::to_string(id)) == 1; };
    };

    ASSERT_EQ(0u, list.Start());
    EXPECT_TRUE(this->Eventually(tick, park(1)));

    EXPECT_TRUE(list.StopAndWait(1000));
    auto second = park(2);
    for (int i = 0; i < 50; ++i) {
        clock.Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(second()) << "no cycle runs after the stop";

    ASSERT_EQ(0u, list.Start());
    ASSERT_EQ(0u, list.Start());  // the first worker ends before the second starts
    EXPECT_TRUE(this->Eventually(tick, second));
    EXPECT_TRUE(this->Eventually(tick, park(3)));

    list.Stop();  // asks, does not wait: the teardown waits
    this->list.reset();
    // A running worker that was never stopped ends with the registry too.
    auto other = std::make_unique<typename TestFixture::List>();
    ASSERT_EQ(0u, other->Start());
    other.reset();
}

// TryGetChannel gives up when another thread holds the handle lock, takes no
// reference, and succeeds once the lock is free.
TYPED_TEST(ChannelListThreadTest, TryGetChannelGivesUpOnAHeldLock)
{
    using List = typename TestFixture::List;
    auto& list = *this->list;
    auto* a = this->New(1);
    void* cell = List::NewCell(a);
    ASSERT_EQ(0u, list.Add(1, a, cell));
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        list.Lock();
        locked.set_value();
        release.get_future().wait();
        list.Unlock();
    });
    locked.get_future().wait();
    EXPECT_EQ(nullptr, list.TryGetChannel(cell, 30));
    EXPECT_EQ(1, list.TryLock(30));
    EXPECT_EQ(0, a->GetRefCount());
    release.set_value();
    holder.join();
    auto* got = list.TryGetChannel(cell, 30);
    EXPECT_EQ(a, got);
    list.ReleaseChannel(got);
    ASSERT_EQ(0, list.TryLock(30));
    list.Unlock();
}

// Clear waits while a release is under way (the cell emptied, the channel not
// yet removed) instead of closing and freeing the channel under the releaser.
TYPED_TEST(ChannelListThreadTest, ClearWaitsForAReleaseUnderWay)
{
    using List = typename TestFixture::List;
    auto& list = *this->list;
    auto* a = this->New(1);
    void* cell = List::NewCell(a);
    ASSERT_EQ(0u, list.Add(1, a, cell));
    std::promise<void> emptied;
    std::thread releaser([&] {
        list.Lock();
        EXPECT_TRUE(list.SetCellChannel(cell, nullptr));
        list.Unlock();
        emptied.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        a->Close();
        list.Remove(1, a);
        list.AddDeleted(a);
        list.AddReleased(cell);
    });
    emptied.get_future().wait();
    list.Clear();  // default timeout: it returns once the release is done
    releaser.join();
    EXPECT_EQ(1u, this->log.Count("close:1"));
    list.Clear();
    EXPECT_EQ(1u, this->log.Count("deleted:1"));
}

}  // namespace

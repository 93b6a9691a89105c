// The two send queues of a child link: media units waiting to be sent (the
// send list that fills from the media queue write into directly, under the
// data lock) and whole control messages. Both are bounded in entries and
// bytes so that a child that stopped reading cannot grow the node's memory.
//
// Wake-up: every change bumps a counter under the wake mutex and notifies.
// The sender takes a ticket (the counter) before it looks at the queues and
// waits only while the counter still equals its ticket, so an entry added
// between its look and its wait is never missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

template <class Unit>
class TChildSendQueues {
public:
    // Units and record bytes the data queue may hold (the units bound is
    // also the most a fill from the media queue may leave in it).
    static constexpr uint32_t kMaxUnits = 102400;
    static constexpr uint64_t kMaxUnitBytes = 16ull << 20;
    // Control messages and their bytes.
    static constexpr uint32_t kMaxMsgs = 1024;
    static constexpr uint64_t kMaxMsgBytes = 4ull << 20;

    TChildSendQueues() = default;
    TChildSendQueues(const TChildSendQueues&) = delete;
    TChildSendQueues& operator=(const TChildSendQueues&) = delete;
    ~TChildSendQueues()
    {
        FreeUnits();
        std::lock_guard<std::mutex> g(msgLock_);
        msgs_.clear();
    }

    // ---- data queue (recursive lock; fills hold it while they copy) ----
    void LockData() { dataLock_.lock(); }
    void UnlockData() { dataLock_.unlock(); }
    std::deque<Unit*>* Data() { return &data_; }

    // Appends under the data lock. False (unit left with the caller) when the
    // unit would take the queue past its bound.
    bool PushUnit(std::unique_ptr<Unit>& unit)
    {
        const uint64_t size = SizeOf(unit.get());
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        if (data_.size() + 1 > kMaxUnits || dataBytes_ + size > kMaxUnitBytes) return false;
        data_.push_back(unit.release());
        dataBytes_ += size;
        return true;
    }
    // The front unit, or null when none.
    std::unique_ptr<Unit> PopUnit()
    {
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        if (data_.empty()) return nullptr;
        std::unique_ptr<Unit> u(data_.front());
        data_.pop_front();
        const uint64_t size = SizeOf(u.get());
        dataBytes_ = dataBytes_ >= size ? dataBytes_ - size : 0;
        return u;
    }
    // Appends to out the front units, at least one when any is queued, then
    // as many more as keep within maxUnits and maxBytes; one lock for all.
    void PopUnits(std::vector<std::unique_ptr<Unit>>& out, size_t maxUnits, uint64_t maxBytes)
    {
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        uint64_t taken = 0;
        while (!data_.empty() && out.size() < maxUnits) {
            const uint64_t size = SizeOf(data_.front());
            if (!out.empty() && taken + size > maxBytes) break;
            out.emplace_back(data_.front());
            data_.pop_front();
            taken += size;
            dataBytes_ = dataBytes_ >= size ? dataBytes_ - size : 0;
        }
    }
    // After the deque was changed in place (a fill, a filter): counts its
    // bytes again. True while the queue is within its bound. Under the lock.
    bool Recount()
    {
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        uint64_t bytes = 0;
        for (const Unit* u : data_) bytes += SizeOf(u);
        dataBytes_ = bytes;
        return data_.size() <= kMaxUnits && dataBytes_ <= kMaxUnitBytes;
    }
    // Deletes every queued unit.
    void FreeUnits()
    {
        std::deque<Unit*> gone;
        {
            std::lock_guard<std::recursive_mutex> g(dataLock_);
            gone.swap(data_);
            dataBytes_ = 0;
        }
        for (Unit* u : gone) delete u;
    }
    size_t UnitCount()
    {
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        return data_.size();
    }
    uint64_t UnitBytes()
    {
        std::lock_guard<std::recursive_mutex> g(dataLock_);
        return dataBytes_;
    }

    // ---- message queue ----
    // One buffer of header and body. False when it would pass the bound.
    bool PushMsg(const unsigned char* hdr, size_t hdrLen, const unsigned char* body, size_t bodyLen)
    {
        const uint64_t size = uint64_t{hdrLen} + bodyLen;
        {
            std::lock_guard<std::mutex> g(msgLock_);
            if (msgs_.size() + 1 > kMaxMsgs || msgBytes_ + size > kMaxMsgBytes) return false;
            std::vector<unsigned char> buf(hdr, hdr + hdrLen);
            if (bodyLen != 0) buf.insert(buf.end(), body, body + bodyLen);
            msgs_.push_back(std::move(buf));
            msgBytes_ += size;
        }
        Wake();
        return true;
    }
    // The front message; false when none.
    bool PopMsg(std::vector<unsigned char>& out)
    {
        std::lock_guard<std::mutex> g(msgLock_);
        if (msgs_.empty()) return false;
        out = std::move(msgs_.front());
        msgs_.pop_front();
        msgBytes_ -= out.size();
        return true;
    }
    bool HasMsgs()
    {
        std::lock_guard<std::mutex> g(msgLock_);
        return !msgs_.empty();
    }
    void FreeMsgs()
    {
        std::lock_guard<std::mutex> g(msgLock_);
        msgs_.clear();
        msgBytes_ = 0;
    }

    // ---- wake-up ----
    uint64_t Ticket()
    {
        std::lock_guard<std::mutex> g(wakeLock_);
        return wakes_;
    }
    // A sender busy writing is not waiting: then no notification is made
    // (one system call saved per unit on the gathering thread).
    void Wake()
    {
        bool waiting;
        {
            std::lock_guard<std::mutex> g(wakeLock_);
            ++wakes_;
            waiting = waiters_ != 0;
        }
        if (waiting) wakeCv_.notify_all();
    }
    // Waits up to ms for a change after `ticket`: true when one came.
    bool WaitChange(uint64_t ticket, uint32_t ms)
    {
        std::unique_lock<std::mutex> g(wakeLock_);
        ++waiters_;
        const bool changed = wakeCv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return wakes_ != ticket; });
        --waiters_;
        return changed;
    }

private:
    static uint64_t SizeOf(const Unit* u) { return u != nullptr ? u->GetUnit()->size : 0; }

    std::recursive_mutex dataLock_;
    std::deque<Unit*> data_;
    uint64_t dataBytes_ = 0;
    std::mutex msgLock_;
    std::deque<std::vector<unsigned char>> msgs_;
    uint64_t msgBytes_ = 0;
    std::mutex wakeLock_;
    std::condition_variable wakeCv_;
    uint64_t wakes_ = 0;
    int waiters_ = 0;
};

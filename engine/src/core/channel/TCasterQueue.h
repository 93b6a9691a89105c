// The send queue of a broadcaster uplink, both generations, and the caster's
// stop event beside it. The caller's thread numbers and serialises each unit
// into the queue (Add); the send thread takes the oldest (Take), frees it once
// sent (Finish) or puts it back at the front after a failed send (Restore).
//
// Contract:
// - Units are numbered 1, 2, 3 and on in the order of Add; every Add past
//   the null check consumes a number, also one that is refused.
// - The queue is bounded in bytes (the records queued plus the one the send
//   thread holds): a unit that does not fit is refused with
//   kErrCastQueueFull and a rate-limited log line; the units queued stay. A
//   record longer than the large body limit is refused with 0xE0000007.
// - The stop event lives here, under the queue lock, so that one wait ends on
//   a queued unit or on a stop: a unit added between the send thread's test
//   and its wait wakes it (no lost wake-up).
// - Locks: the add lock orders Add callers (number, serialisation, append);
//   the queue lock guards the deque, the byte count, the number and the stop
//   event, and is never held while a unit is serialised.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "CMoxByteReader.h"
#include "MoxResult.h"
#include "core/channel/TChannelTraits.h"
#include "core/wire/CMediaAttr.h"
#include "core/wire/MediaData.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMediaRecord.h"

namespace mox {
// The uplink's send queue holds its byte bound: the unit was refused.
constexpr MoxResult kErrCastQueueFull = 0xE000030B;
}  // namespace mox

template <class G>
class TCasterQueue {
public:
    using Holder = typename TChannelTraits<G>::Unit;
    using Seq = typename G::Seq;
    using Record = TMediaRecord<G>;
    using Limits = TGenLimits<G>;
    // Refusals past the bound are logged at most once per this period.
    static constexpr std::chrono::milliseconds kRefusalLogPeriod{1000};

    // logFile: the file name the log lines carry.
    TCasterQueue(size_t byteBound, const char* logFile) : bound_(byteBound), logFile_(logFile) {}
    ~TCasterQueue() = default;  // the units still queued are freed
    TCasterQueue(const TCasterQueue&) = delete;
    TCasterQueue& operator=(const TCasterQueue&) = delete;

    // Numbers the caller's unit (its sequence field is written), serialises
    // it and queues it. 0; 0xE0000001 for null (no number consumed);
    // 0xE0000007 for a record over the large body limit; kErrCastQueueFull;
    // 0xE0000002 when no holder can be had; or the serialiser's code.
    [[nodiscard]] MoxResult Add(TMediaDataEx<G>* unit)
    {
        if (unit == nullptr) {
            MSG_LOGA(MOX_LOG_EOPR, logFile_, "AddData", "error:invalid argument");
            return mox::kErrInvalidArgument;
        }
        std::lock_guard<std::mutex> order(addLock_);
        Seq seq;
        {
            std::lock_guard<std::mutex> g(mu_);
            seq = ++lastSeq_;
        }
        unit->seq = seq;
        const uint64_t len = Record::Length(unit);
        if (len > Limits::kLargeBodyLimit) {
            MSG_LOGA(MOX_LOG_EOPR, logFile_, "AddData", "error:unit too large(seq=%lld,len=%llu,limit=%u)",
                     static_cast<long long>(seq), static_cast<unsigned long long>(len), Limits::kLargeBodyLimit);
            return mox::kErrBadLength;
        }
        if (!Room(len, seq)) return mox::kErrCastQueueFull;
        std::unique_ptr<Holder> h(new (std::nothrow) Holder(unit->type, static_cast<unsigned int>(len)));
        if (!h || !h->IsNormal()) {
            MSG_LOGA(MOX_LOG_EOPR, logFile_, "AddData", "error:memory allocation for stream data");
            return mox::kErrMemory;
        }
        const MoxResult rc = Holder::SerializeMediaData(h->GetUnit()->data, len, unit);
        if (rc != mox::kOk) {
            MSG_LOGA(MOX_LOG_EOPR, logFile_, "AddData", "error[0x%08X]:serialize media data", rc);
            return rc;
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            queue_.push_back(std::move(h));
            bytes_ += len;
        }
        cv_.notify_one();
        return mox::kOk;
    }

    // The oldest unit, waiting at most waitMs for one while the stop event is
    // not set. Null when none came: *timedOut then tells whether the whole
    // wait passed (false when the stop event ended it).
    std::unique_ptr<Holder> Take(uint32_t waitMs, bool* timedOut)
    {
        std::unique_lock<std::mutex> lk(mu_);
        bool woke = true;
        if (queue_.empty() && !stop_)
            woke = cv_.wait_for(lk, std::chrono::milliseconds(waitMs), [this] { return !queue_.empty() || stop_; });
        if (timedOut != nullptr) *timedOut = !woke;
        if (queue_.empty()) return nullptr;
        std::unique_ptr<Holder> h = std::move(queue_.front());
        queue_.pop_front();
        return h;
    }
    // A taken unit is done with (sent or dropped): its bytes leave the bound.
    void Finish(std::unique_ptr<Holder> h)
    {
        if (!h) return;
        const size_t n = h->GetUnit()->size;
        h.reset();
        std::lock_guard<std::mutex> g(mu_);
        bytes_ -= std::min(bytes_, n);
    }
    // A taken unit goes back to the front (its bytes were never released).
    void Restore(std::unique_ptr<Holder> h)
    {
        if (!h) {
            MSG_LOGA(MOX_LOG_EOPR, logFile_, "RestoreData", "error:invalid argument");
            return;
        }
        {
            std::lock_guard<std::mutex> g(mu_);
            queue_.push_front(std::move(h));
        }
        cv_.notify_one();
    }

    // Milliseconds between the oldest and the newest queued unit of the data
    // type that the queues do not pass over (media times, 100 ns); 0 for
    // fewer than two such units.
    uint32_t QueueTimeMs(uint32_t type)
    {
        std::lock_guard<std::mutex> g(mu_);
        bool found = false;
        int64_t oldest = 0, newest = 0;
        for (const auto& h : queue_) {
            if (h->GetDataType() != type) continue;
            int64_t t = 0;
            if (!Timed(*h, &t)) continue;
            if (!found) oldest = t;
            newest = t;
            found = true;
        }
        if (!found || newest <= oldest) return 0;
        return static_cast<uint32_t>((newest - oldest) / 10000);
    }

    // ---- the stop event ----
    void SetStop()
    {
        {
            std::lock_guard<std::mutex> g(mu_);
            stop_ = true;
        }
        cv_.notify_all();
    }
    bool IsStopSet()
    {
        std::lock_guard<std::mutex> g(mu_);
        return stop_;
    }
    void ResetStop()
    {
        std::lock_guard<std::mutex> g(mu_);
        stop_ = false;
    }

    // ---- counts ----
    Seq GetLastSeq()
    {
        std::lock_guard<std::mutex> g(mu_);
        return lastSeq_;
    }
    // The numbering goes on after seq (a restored sub-channel of a
    // multi-source broadcast continues its description's numbers).
    void SetLastSeq(Seq seq)
    {
        std::lock_guard<std::mutex> g(mu_);
        lastSeq_ = seq;
    }
    size_t GetBytes()
    {
        std::lock_guard<std::mutex> g(mu_);
        return bytes_;
    }
    size_t GetCount()
    {
        std::lock_guard<std::mutex> g(mu_);
        return queue_.size();
    }
    size_t GetBound() const { return bound_; }

private:
    // Whether len more bytes fit the bound; a refusal is counted and logged
    // at most once per period.
    bool Room(uint64_t len, Seq seq)
    {
        std::lock_guard<std::mutex> g(mu_);
        if (bytes_ + len <= bound_) return true;
        ++refusals_;
        const auto now = std::chrono::steady_clock::now();
        if (refusals_ == 1 || now - lastRefusalLog_ >= kRefusalLogPeriod) {
            MSG_LOGA(MOX_LOG_EOPR, logFile_, "AddData",
                     "error[0x%08X]:send queue full(seq=%lld,len=%llu,queued=%zu,bound=%zu,refused=%llu)",
                     mox::kErrCastQueueFull, static_cast<long long>(seq), static_cast<unsigned long long>(len),
                     bytes_, bound_, static_cast<unsigned long long>(refusals_));
            lastRefusalLog_ = now;
        }
        return false;
    }
    // The media time of a unit that the queues do not pass over.
    static bool Timed(const Holder& h, int64_t* t)
    {
        const _BIN* u = h.GetUnit();
        CMediaAttr attr(0);
        if (!Record::Attribute(u->data, u->size, &attr) || attr.IsSkipped()) return false;
        CMoxByteReader r(u->data, u->size);
        r.Skip(G::kTimeOffset);
        *t = r.GetI64();
        return r.ok();
    }

    const size_t bound_;
    const char* logFile_;
    std::mutex addLock_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::unique_ptr<Holder>> queue_;  // guarded by mu_
    size_t bytes_ = 0;                           // guarded by mu_
    Seq lastSeq_ = 0;                            // guarded by mu_
    bool stop_ = false;                          // guarded by mu_
    uint64_t refusals_ = 0;                      // guarded by mu_
    std::chrono::steady_clock::time_point lastRefusalLog_{};
};

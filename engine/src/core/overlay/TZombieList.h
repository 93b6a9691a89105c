// Items (links, candidates) that left their collection while their threads
// may still run: parked here and freed only once IsClear() says no thread of
// theirs runs, so the last reference is never dropped on one of the item's
// own threads. Freeing happens outside the list's lock.
//
// Item needs `bool IsClear()`. With soleOwner set, an item is freed only when
// the list holds its last reference (nobody else still uses it).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <typename Item>
class TZombieList {
public:
    using Ptr = std::shared_ptr<Item>;

    explicit TZombieList(bool soleOwner = true) : soleOwner_(soleOwner) {}
    TZombieList(const TZombieList&) = delete;
    TZombieList& operator=(const TZombieList&) = delete;

    void Park(Ptr p)
    {
        std::lock_guard<std::mutex> g(lock_);
        items_.push_back(std::move(p));
    }

    // Frees every clear item; how many remain.
    int RemoveZombies()
    {
        std::vector<Ptr> freed;
        int left = 0;
        {
            std::lock_guard<std::mutex> g(lock_);
            for (auto it = items_.begin(); it != items_.end();) {
                if ((*it)->IsClear() && (!soleOwner_ || it->use_count() == 1)) {
                    freed.push_back(std::move(*it));
                    it = items_.erase(it);
                } else {
                    ++it;
                }
            }
            left = static_cast<int>(items_.size());
        }
        return left;  // freed goes here, outside the lock
    }

    int Count()
    {
        std::lock_guard<std::mutex> g(lock_);
        return static_cast<int>(items_.size());
    }

    bool AllClear()
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const Ptr& p : items_)
            if (!p->IsClear()) return false;
        return true;
    }

    // Calls fn on each item under the list's lock (fn must not call back).
    void ForEach(const std::function<void(const Ptr&)>& fn)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const Ptr& p : items_) fn(p);
    }

    // Empties the list; the caller frees the items.
    std::vector<Ptr> TakeAll()
    {
        std::vector<Ptr> all;
        std::lock_guard<std::mutex> g(lock_);
        all.swap(items_);
        return all;
    }

private:
    const bool soleOwner_;
    std::mutex lock_;
    std::vector<Ptr> items_;
};

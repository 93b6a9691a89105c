// A process-wide slot for an installable implementation of an interface:
// never empty (a default stands in), swapped atomically, so an install before
// the threads start (or a test's fake) is seen by every thread after it.
#pragma once

#include <atomic>

template <class T>
class CInstalledSlot {
public:
    explicit CInstalledSlot(T* fallback) : fallback_(fallback), installed_(fallback) {}

    T& Get() const { return *installed_.load(std::memory_order_acquire); }
    // nullptr restores the default; answers what was installed before.
    T* Install(T* implementation)
    {
        return installed_.exchange(implementation ? implementation : fallback_, std::memory_order_acq_rel);
    }

    CInstalledSlot(const CInstalledSlot&) = delete;
    CInstalledSlot& operator=(const CInstalledSlot&) = delete;

private:
    T* const fallback_;
    std::atomic<T*> installed_;
};

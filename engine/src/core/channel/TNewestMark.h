// The newest mark taken of numbered news that may arrive over several paths
// at once (system-notice time stamps, broadcast-information versions): a mark
// is taken only when it is greater than the newest one kept, and the
// comparison and the keeping are one atomic step, so exactly one delivery of
// each piece of news wins. A mark that lies too far ahead of what can be
// genuine is taken but not kept, so that one bogus mark cannot silence every
// genuine one after it.
//
// Thread safety: any thread; Take is lock-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>

enum class ENewestMarkTake {
    Old,             // not greater than the newest kept: nothing to do
    Kept,            // taken and kept as the newest
    TakenNotKept,    // taken, but too far ahead to be kept
};

template <class T>
class TNewestMark {
    static_assert(std::is_integral_v<T>, "an integral mark");

public:
    // farAhead(mark, newest) -> bool: whether mark, greater than newest, lies
    // too far ahead to be kept.
    template <class F>
    ENewestMarkTake Take(T mark, F&& farAhead)
    {
        T cur = newest_.load();
        for (;;) {
            if (!(mark > cur)) return ENewestMarkTake::Old;
            if (farAhead(mark, cur)) return ENewestMarkTake::TakenNotKept;
            if (newest_.compare_exchange_weak(cur, mark)) return ENewestMarkTake::Kept;
        }
    }
    T Get() const { return newest_.load(); }

private:
    std::atomic<T> newest_{0};
};

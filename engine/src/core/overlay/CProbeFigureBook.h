// The last bandwidth figures of peers whose candidate records left the pool.
// A peer dropped (a failed parent link, a failed test) and listed again a
// moment later comes back as a new record; its node gives a requester filler
// only once per window (CProbeFillerGate), so the new record's probes would
// measure nothing until the window has passed and it would rank at 0 kbit/s
// all that while. The new record starts from the figures kept here instead.
//
// A figure is kept for one window from its measurement (the prober's own
// filler schedule: a live record would have measured again by then), so an
// older one is never handed out. The book is bounded: figures whose window
// has passed are dropped first, and when it is still full the one measured
// longest ago goes.
//
// Pure decision: the caller passes the time and the window. Any thread (one
// leaf lock, nothing called under it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/services/CBandwidthFilter.h"

class CProbeFigureBook {
public:
    static constexpr size_t kDefaultCapacity = 256;

    // What a candidate record measured.
    struct Figures {
        CBandwidthFilter filter;  // the samples behind the filtered average
        uint32_t measured = 0;    // the last single measurement, kbit/s
        uint32_t samples = 0;     // measurements taken
        uint64_t at = 0;          // engine ms of the last measurement
    };

    explicit CProbeFigureBook(size_t capacity = kDefaultCapacity);
    CProbeFigureBook(const CProbeFigureBook&) = delete;
    CProbeFigureBook& operator=(const CProbeFigureBook&) = delete;

    // Keeps the figures of `key` in place of older ones; figures without a
    // measurement, or measured a window or more before nowMs, are not kept.
    void Keep(const std::string& key, const Figures& f, uint64_t nowMs, uint64_t windowMs);
    // The figures of `key` measured less than windowMs before nowMs, taken
    // out of the book (the new record carries them on).
    [[nodiscard]] std::optional<Figures> Take(const std::string& key, uint64_t nowMs, uint64_t windowMs);
    size_t Size();

private:
    // A clock that went back counts as inside the window.
    static bool IsFresh(uint64_t at, uint64_t nowMs, uint64_t windowMs) { return nowMs < at || nowMs - at < windowMs; }
    void DropStale(uint64_t nowMs, uint64_t windowMs);

    const size_t capacity_;
    std::mutex lock_;
    std::unordered_map<std::string, Figures> figures_;
};

/*
 * Passes measured figures from one holder to the next through a map guarded by one lock. Keep
 * stores them under a key and Take removes them, so a second Take finds nothing until Keep runs
 * again. Both judge age by the caller's time and window, so their times must come from the same
 * clock.
 */
#include "core/overlay/CProbeFigureBook.h"

#include <algorithm>

CProbeFigureBook::CProbeFigureBook(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void CProbeFigureBook::Keep(const std::string& key, const Figures& f, uint64_t nowMs, uint64_t windowMs)
{
    if (f.samples == 0 || !IsFresh(f.at, nowMs, windowMs)) return;
    std::lock_guard<std::mutex> g(lock_);
    DropStale(nowMs, windowMs);
    // Replacing a held key doesn't grow the map, so only a new key at capacity evicts.
    if (figures_.find(key) == figures_.end() && figures_.size() >= capacity_) {
        const auto oldest = std::min_element(figures_.begin(), figures_.end(),
                                             [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
        figures_.erase(oldest);
    }
    figures_[key] = f;
}

std::optional<CProbeFigureBook::Figures> CProbeFigureBook::Take(const std::string& key, uint64_t nowMs,
                                                                uint64_t windowMs)
{
    std::lock_guard<std::mutex> g(lock_);
    const auto it = figures_.find(key);
    if (it == figures_.end()) return std::nullopt;
    std::optional<Figures> out;
    if (IsFresh(it->second.at, nowMs, windowMs)) out = std::move(it->second);
    // Stale figures are erased too; the move above has to come first, as this ends the iterator.
    figures_.erase(it);
    return out;
}

size_t CProbeFigureBook::Size()
{
    std::lock_guard<std::mutex> g(lock_);
    return figures_.size();
}

void CProbeFigureBook::DropStale(uint64_t nowMs, uint64_t windowMs)
{
    std::erase_if(figures_, [&](const auto& e) { return !IsFresh(e.second.at, nowMs, windowMs); });
}

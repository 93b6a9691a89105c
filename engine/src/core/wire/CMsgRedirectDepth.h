// Depth limit of nested redirections. A redirection read while a channel or
// caster opens opens it again from inside that open, on the same thread, and
// that open may read the next redirection: a loop between two servers would
// nest without end. The redirection reader holds one of these guards around
// each open it starts; the guards count the nesting per thread, and an open
// beyond kMaxDepth is refused with kErrRedirectDepth.
#pragma once

#include "MoxResult.h"

namespace mox {
// Too many nested redirections during one open.
constexpr MoxResult kErrRedirectDepth = 0xE0000205;
}  // namespace mox

class CMsgRedirectDepth {
public:
    static constexpr int kMaxDepth = 8;

    CMsgRedirectDepth() : depth_(++current_) {}
    ~CMsgRedirectDepth() { --current_; }
    CMsgRedirectDepth(const CMsgRedirectDepth&) = delete;
    CMsgRedirectDepth& operator=(const CMsgRedirectDepth&) = delete;

    // This guard's nesting level (1 for the first redirection of an open).
    int Depth() const { return depth_; }
    bool TooDeep() const { return depth_ > kMaxDepth; }
    // The nesting level of the calling thread (0 outside any redirection).
    static int Current() { return current_; }

private:
    int depth_;
    static inline thread_local int current_ = 0;
};

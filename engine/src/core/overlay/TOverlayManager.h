// The process-wide overlay manager (CQRXOverlayManager / CZVPOverlayManager)
// as channels and the registry see it.
#pragma once

#include <cstdint>

#include "MoxResult.h"

template <class G>
class TOverlayManager {
public:
    virtual ~TOverlayManager() = default;

    // Starts its worker (15 s period): 0 or 0xE0000006.
    [[nodiscard]] virtual MoxResult Start() = 0;
    virtual void Stop() = 0;
    // Closes and deletes every overlay channel it opened (of one root: RemoveByRoot).
    virtual void RemoveAll() = 0;
    virtual void RemoveByRoot(int64_t rootChid) = 0;
    // SelfNotify(false) on every channel it manages.
    virtual void Notify() = 0;
    virtual void SetEnable(bool on) = 0;
    // The adaptive option: 1 on, -1 off (quality switching stops), or a
    // caller's value.
    virtual void SetAdaptiveOption(int option) = 0;
};

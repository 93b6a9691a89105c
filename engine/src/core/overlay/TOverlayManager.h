// The process-wide overlay manager (CQRXOverlayManager / CZVPOverlayManager)
// as channels and the registry see it.
#pragma once

#include <cstdint>
#include <vector>

#include "CStdStr.h"
#include "MoxResult.h"
#include "zorvqrx/zorvqrx_channel.h"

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
    // Appends the children's status text of every overlay channel, each
    // followed by "\r\n": 0, or 0xE0000001 for null.
    [[nodiscard]] virtual MoxResult GetChildsStatus(CStdStrW* text) = 0;
    // The channels the server relates to the programme that entry describes,
    // in the server's order, appended to out. options: 1 relay channels, 2
    // other qualities. 0, or the query's failure code (out then unchanged).
    [[nodiscard]] virtual MoxResult GetList(const _MY_CHANNEL_INFO& entry, std::vector<_MY_CHANNEL_INFO>* out,
                                            uint32_t options) = 0;
};

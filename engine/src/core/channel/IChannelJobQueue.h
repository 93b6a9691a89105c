// The registry's job queue as a channel sees it: the restore and migrate jobs
// that a channel asks for and the registry's job thread carries out later
// (CQRXChannelList / CZVPChannelList implement it). Ids are 64-bit in both
// generations. Called from whichever thread runs the channel's Alert or
// Migrate, with no channel lock held.
#pragma once

#include <cstdint>
#include <string>

#include "MoxResult.h"

class IChannelJobQueue {
public:
    virtual ~IChannelJobQueue() = default;

    // Queues a restore of the channel: 0 when queued, 0xE0000000 when a job
    // for the same channel is already queued (or none can be).
    [[nodiscard]] virtual MoxResult Restore(int64_t chid, int64_t parentChid, int64_t rootChid, uint32_t code) = 0;
    // Queues a move of the channel to another server: 0 or a code.
    [[nodiscard]] virtual MoxResult Migrate(int64_t chid, int64_t parentChid, const std::string& ipv4,
                                            const std::string& ipv6, uint16_t port, int64_t targetChid) = 0;
};

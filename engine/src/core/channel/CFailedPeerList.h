// A channel's failed peers: copies of the peers that failed it during an
// open, so that a redirection naming one of them again is passed over. Two
// records are the same peer when MsgPeerRecord::IsEqual holds (address,
// channel id and peer id). The list is bounded: when it is full, the oldest
// record makes room for a new one.
//
// Thread safety: every member takes the list's own lock for its whole run
// (the open adds, the redirection readers look up); no other lock is taken
// under it.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "core/wire/MsgPeerRecord.h"

class CFailedPeerList {
public:
    static constexpr size_t kMaxPeers = 256;

    // Appends a copy unless an equal record is held already.
    void Add(const MsgPeerRecord& peer);
    // True when a record equal to the peer is held.
    bool Find(const MsgPeerRecord& peer) const;
    // Forgets every record.
    void RemoveAll();
    size_t Count() const;

private:
    bool FindLocked(const MsgPeerRecord& peer) const;

    mutable std::mutex lock_;  // peers_
    std::vector<MsgPeerRecord> peers_;
};

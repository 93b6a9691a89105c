/*
 * Keeps failed peers in arrival order in a bounded vector; Add and Find share one linear search,
 * FindLocked, which expects the lock to be held.
 */
#include "core/channel/CFailedPeerList.h"

void CFailedPeerList::Add(const MsgPeerRecord& peer)
{
    std::lock_guard<std::mutex> g(lock_);
    if (FindLocked(peer)) return;
    // The front is the oldest, and a repeated peer returned above without evicting anything.
    if (peers_.size() >= kMaxPeers) peers_.erase(peers_.begin());
    peers_.push_back(peer);
}

bool CFailedPeerList::Find(const MsgPeerRecord& peer) const
{
    std::lock_guard<std::mutex> g(lock_);
    return FindLocked(peer);
}

void CFailedPeerList::RemoveAll()
{
    std::lock_guard<std::mutex> g(lock_);
    peers_.clear();
}

size_t CFailedPeerList::Count() const
{
    std::lock_guard<std::mutex> g(lock_);
    return peers_.size();
}

bool CFailedPeerList::FindLocked(const MsgPeerRecord& peer) const
{
    for (const MsgPeerRecord& p : peers_)
        if (p.IsEqual(peer)) return true;
    return false;
}

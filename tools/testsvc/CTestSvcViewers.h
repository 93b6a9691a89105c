// The viewers the service has met: per peer id (sid) the channel, the IPv4
// address seen on its connections, the listening port it stated at its start,
// and the media record bytes sent to it on parent links. Peer lists are drawn
// from here, and the per-second counters file reads it. Thread-safe; the
// table is bounded (viewers beyond it are counted, never silently lost).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "TestSvcTypes.h"

namespace testsvc {

class CTestSvcViewers {
public:
    struct Entry {
        int64_t sid = 0;
        int64_t chid = 0;
        std::string ipv4;        // empty until seen
        uint16_t listenPort = 0;
        uint64_t sentBytes = 0;  // media record bytes on parent links
        bool gone = false;       // said it stopped; kept for its counters
    };

    explicit CTestSvcViewers(size_t maxViewers = 4096);

    // A viewer start handed out `sid`.
    void Started(int64_t sid, int64_t chid, const std::string& ipv4, uint16_t listenPort);
    // A later connection of a known viewer showed its address.
    void Seen(int64_t sid, const std::string& ipv4);
    void Stopped(int64_t sid);
    void CountSent(int64_t sid, uint64_t recordBytes);

    // Up to `max` listed viewers of the channel other than `asking`: those
    // that are not gone and have an address and a listening port, picked at
    // random when there are more.
    std::vector<PeerTarget> Pick(int64_t chid, int64_t asking, size_t max);
    std::vector<Entry> Snapshot() const;
    size_t Dropped() const;

private:
    const size_t max_;
    mutable std::mutex mu_;
    std::map<int64_t, Entry> bySid_;
    size_t dropped_ = 0;
    std::minstd_rand rng_{0x5eed};
};

}  // namespace testsvc

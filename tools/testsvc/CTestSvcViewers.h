// The viewers the service has met: per peer id (sid) the channel, the IPv4
// address seen on its connections, the listening port it stated at its start,
// and the media record bytes sent to it on parent links. Peer lists are drawn
// from here, and the per-second counters file reads it. It also keeps what
// the viewers report of their upload and their children, and the sub-streams
// the origin serves, for the source policy (TestSvcPolicy.h). Thread-safe;
// the table is bounded (viewers beyond it are counted, never silently lost).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "TestSvcPolicy.h"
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
        uint64_t startedMs = 0;  // monotonic, at its start
        int64_t upKbit = 0;      // reported upload: the start's, then the notices' (the
                                 // budget left after its children)
        int64_t servingCopies = 0;  // notices: sub-streams its children take / sub-streams
        uint64_t redirectedMs = 0;  // when the origin last sent it to sources (0: never)
    };

    explicit CTestSvcViewers(size_t maxViewers = 4096);

    // A viewer start handed out `sid`; `upKbit` is the upload it stated.
    void Started(int64_t sid, int64_t chid, const std::string& ipv4, uint16_t listenPort, int64_t upKbit = 0);
    // A later connection of a known viewer showed its address.
    void Seen(int64_t sid, const std::string& ipv4);
    // A notice's figures: its upload (kept when < 0, i.e. not stated) and
    // the whole copies of the stream its children take.
    void Reported(int64_t sid, int64_t upKbit, int64_t servingCopies);
    void Stopped(int64_t sid);
    void CountSent(int64_t sid, uint64_t recordBytes);

    // Up to `max` listed viewers of the channel other than `asking`: those
    // that are not gone and have an address and a listening port, picked at
    // random when there are more.
    std::vector<PeerTarget> Pick(int64_t chid, int64_t asking, size_t max);
    // The policy's peer list: the viewers of the channel other than `asking`
    // that can qualify as sources now, most spare upload first, at most
    // `max`.
    std::vector<PeerTarget> Sources(int64_t chid, int64_t asking, const SourceRule& rule, size_t max);
    // A service request for `asked` sub-streams at an origin that carries
    // `capacity` (0: no limit): served (and counted) or sent to sources. A
    // viewer that asks again within kComeBackMs of a redirection is served.
    Admission Admit(int64_t chid, int64_t asking, int asked, int capacity, const SourceRule& rule, size_t max);
    // The origin's parent links serve `delta` more (or fewer) sub-streams.
    void ServeChange(int delta);
    int ServedSubStreams() const;
    std::vector<Entry> Snapshot() const;
    size_t Dropped() const;

private:
    std::vector<ViewerRecord> Records(int64_t chid) const;  // lock held

    const size_t max_;
    mutable std::mutex mu_;
    std::map<int64_t, Entry> bySid_;
    size_t dropped_ = 0;
    int served_ = 0;  // sub-streams on the origin's parent links
    std::minstd_rand rng_{0x5eed};
};

}  // namespace testsvc

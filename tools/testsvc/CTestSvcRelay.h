// The service's channels: per channel the sub-stream count, the broadcaster's
// state (sequence continuity across reconnects, settings updates, stop) and a
// bounded ring of the units received from the broadcaster (or made up by the
// test), keyed by sequence number, from which viewers' parent links are
// served. Thread-safe; the channel table and every ring are bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CTestSvcSource.h"
#include "TestSvcTypes.h"

namespace testsvc {

class CTestSvcRelay {
public:
    struct Unit {
        int64_t seq = 0;
        uint16_t type = 0;            // 0x36 video, 0x37 audio
        int64_t ts = 0;               // the record's media time (100 ns)
        std::vector<uint8_t> record;  // the serialised record, sent unchanged
    };

    CTestSvcRelay(Generation g, size_t ringCapacity, size_t maxChannels, int defaultSubStreams);

    // Creates the channel when missing; false when the table is full.
    bool Touch(int64_t chid);
    int SubStreams(int64_t chid) const;
    void SetSubStreams(int64_t chid, int n);

    bool Push(int64_t chid, Unit u);
    bool Find(int64_t chid, int64_t seq, Unit* out) const;
    // The oldest and newest held sequence numbers; false when none are held.
    bool Window(int64_t chid, int64_t* first, int64_t* last) const;
    // A viewer's time-to-sequence query: the sequence number of the first
    // held unit stamped at or after `time` (media time, 100 ns); when every
    // held unit is older, the next one to come (newest + 1); 0 when the
    // channel holds none.
    int64_t SeqAtTime(int64_t chid, int64_t time) const;
    // Units a second over the held units' media times; 0 while they span
    // less than a second.
    double UnitsPerSecond(int64_t chid) const;
    // Appends `count` units of the channel's synthetic source (CTestSvcSource,
    // made with `seed` at the first call) behind the newest held one; returns
    // the newest sequence number, -1 on failure.
    int64_t AppendSynthetic(int64_t chid, uint32_t count, uint32_t payloadBytes, uint32_t keyEvery, bool withCrc,
                            uint64_t seed);

    // Broadcaster state.
    void BeginBroadcast(int64_t chid, uint64_t bropt);
    void EndBroadcast(int64_t chid);
    // Checks that `seq` follows the channel's last uplink unit (1 for the first
    // ever); records it either way. False with a reason on a gap.
    bool TakeUplinkSeq(int64_t chid, int64_t seq, std::string* why);
    bool TakeInfo(int64_t chid, uint32_t seq, const std::string& text, std::string* why);
    void MarkStopped(int64_t chid, uint32_t code);

    ChannelSnapshot Snapshot(int64_t chid) const;

private:
    struct Channel {
        int subStreams = 0;
        std::map<int64_t, Unit> ring;
        bool broadcasting = false;
        uint32_t broadcastStarts = 0;
        bool stopped = false;
        uint32_t stopCode = 0;
        int64_t casterLastSeq = 0;
        uint32_t lastInfoSeq = 0;
        std::string lastInfoText;
        uint64_t bropt = 0;
        std::unique_ptr<CTestSvcSource> source;  // made at the first synthetic unit
    };
    Channel* Get(int64_t chid);  // creates; null when full (lock held)
    const Channel* Peek(int64_t chid) const;
    void Trim(Channel& c);

    const Generation gen_;
    const size_t capacity_;
    const size_t maxChannels_;
    const int defaultN_;
    mutable std::mutex mu_;
    std::map<int64_t, Channel> channels_;
};

}  // namespace testsvc

// The walk over the server's list of qualities of one programme when the
// overlay manager switches a channel: which entries it looks at, in which
// order, and which entry each qualifying one points the switch to. The list
// is taken as ordered by ascending video bitrate, as the server sends it.
//
// Going down, the walk runs from the highest entry; an entry below my
// bitrate qualifies, and with the fast shift after a previous down step the
// target is the next one further down. Going up, the walk runs from the
// lowest entry; an entry above my bitrate qualifies unless the measured
// downlink is below its bitrate, which ends the walk; with the fast shift
// after a previous up step the target is one further up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CQualityLadder {
public:
    struct Step {
        size_t visited = 0;   // the entry looked at
        int target = -1;      // the entry to switch to, -1 when this one does not qualify
        bool lackOfBw = false;  // the walk ends here without a result
    };
    struct Inputs {
        bool up = false;
        int myKbps = 0;
        std::vector<int> kbps;  // the list's video bitrates, in list order
        bool fastShift = true;
        bool lastStepUp = true;
        uint32_t downKbps = 0;  // measured downlink, read going up
    };
    static std::vector<Step> Walk(const Inputs& in);

    CQualityLadder() = delete;
};

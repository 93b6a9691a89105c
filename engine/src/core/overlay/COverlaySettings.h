// The overlay's tunables that are engine settings rather than service
// parameters: how long a viewer's open waits for qualified candidates, and
// how many sub-streams a server link hands to peers per "server connected"
// notice. Read at each use, so a changed setting takes effect at the next
// open or notice.
#pragma once

class COverlaySettings {
public:
    // As the overlay was designed: 3000 passes of 1 ms; N / 4 sub-streams, at least 1.
    static constexpr int kDefaultOpenWaitPasses = 3000;
    static constexpr int kDefaultNoticeDivisor = 4;

    // Passes of 1 ms the open polls for candidates (0: no wait).
    static int OpenCandidateWaitPasses();
    // The divisor of the sub-stream count per notice (at least 1).
    static int ServerNoticeDivisor();

    COverlaySettings() = delete;
};

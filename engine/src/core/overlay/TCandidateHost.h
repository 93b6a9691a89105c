// What one candidate record and the non-blocking investigator need of the
// pool and its channel: the codec's channel (header id and version byte), the
// viewer's audio-only wish, the open state, whether connections go through a
// proxy, the network mode and what one sub-stream needs of a parent's
// uplink. The pool answers it (from its channel); the candidate's tests fake
// it. Called from probe threads and the investigator (under the pool's
// candidate lock), so every answer must be safe from any thread and read only
// plain state.
#pragma once

#include "core/wire/TMsgChannel.h"

template <class G>
class TCandidateHost {
public:
    virtual ~TCandidateHost() = default;

    // The channel whose id and version byte the probe's headers carry and are
    // checked against; null for none.
    virtual TMsgChannel<G>* GetCandidateMsgChannel() = 0;
    virtual bool IsAudioOnly() = 0;
    // True once the channel's open has completed: the first probe is not delayed.
    virtual bool IsOpenCompleted() = 0;
    // Connections go through a configured proxy (then only the blocking
    // probe threads run, whose connects know the proxy).
    virtual bool IsProxySet() = 0;
    // The engine's network mode: 0 wired, above 0 a metered or mobile
    // network, -1 disconnected.
    virtual int GetNetworkMode() = 0;
    // kbit/s one sub-stream takes of a parent's uplink (the channel's
    // per-sub-stream bandwidth): what the candidate books for each sub-stream
    // it serves beyond those it served when last measured.
    virtual float GetMinBW() = 0;
};

// What the non-blocking investigator asks of its pool: the candidates, walked
// under the pool's candidate lock, the pool's stop state and the channel's
// view that decides the payload (audio-only, network mode). The pool
// implements it; the investigator's tests fake it.
#pragma once

#include <functional>
#include <memory>

#include "core/overlay/TCandidateHost.h"

template <class G>
class TPeerCandidate;

template <class G>
class TCandidateSet {
public:
    using Candidate = TPeerCandidate<G>;
    using Visitor = std::function<void(const std::shared_ptr<Candidate>&)>;
    virtual ~TCandidateSet() = default;

    // Calls fn for every candidate, in list order, with the pool's candidate
    // lock held for the whole walk (fn may Reset and step the candidates,
    // never add or remove them).
    virtual void ForEachCandidate(const Visitor& fn) = 0;
    // True once the pool stopped: the investigator ends after its cycle.
    virtual bool IsPoolStopped() = 0;
    virtual TCandidateHost<G>& GetCandidateHost() = 0;
};

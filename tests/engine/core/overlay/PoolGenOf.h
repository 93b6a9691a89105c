// The generation of a candidate pool class, for the typed pool tests, and
// the parameter that keeps an unstarted pool's investigator from probing.
#pragma once

#include "CQRXPeerCandidates.h"
#include "engine/FakeMsgOwner.h"
#include "mox/CZVPPeerCandidates.h"

template <class Pool>
struct GenOf;
template <>
struct GenOf<CQRXPeerCandidates> {
    using G = QRXGeneration;
};
template <>
struct GenOf<CZVPPeerCandidates> {
    using G = ZVPGeneration;
};

// Probing by the investigator, which an unstarted pool never runs.
template <class G>
struct NoProbing {
    explicit NoProbing(ScopedConfig<G>& c) { c.SetParam(ESysParam::QRX_CANDIDATE_NIO, 1); }
};

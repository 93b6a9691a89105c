// The unit holder of each generation (CQRXStreamData, CZVPStreamData) as the
// overlay interfaces hand it between the receive sub-streams, the gathering
// thread, the media queue and the child links.
#pragma once

#include "CQRXStreamData.h"
#include "mox/CZVPStreamData.h"

template <class G>
struct TOverlayUnitOf;

template <>
struct TOverlayUnitOf<QRXGeneration> {
    using Type = CQRXStreamData;
};

template <>
struct TOverlayUnitOf<ZVPGeneration> {
    using Type = CZVPStreamData;
};

template <class G>
using TOverlayUnit = typename TOverlayUnitOf<G>::Type;

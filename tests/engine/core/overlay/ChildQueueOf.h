// The media queue of a generation and its sequence type, for test fakes that
// serve child links from a real queue.
#pragma once

#include <cstdint>

#include "CQRXMediaQueue.h"
#include "CZVPMediaCQueue.h"
#include "core/wire/MsgGeneration.h"

template <class G>
struct ChildQueueOf;
template <>
struct ChildQueueOf<QRXGeneration> {
    using Queue = CQRXMediaQueue;
    using QSeq = long long;
};
template <>
struct ChildQueueOf<ZVPGeneration> {
    using Queue = CZVPMediaCQueue;
    using QSeq = uint32_t;
};

// One position conversion asked of a server, both generations (CQRXConvData,
// CZVPConvData): the record that the CONV_REQ writer reads and the CONV_RES
// reader fills. It lives on the caller's stack for one exchange.
#pragma once

#include <cstdint>

#include "core/wire/PeerMsgTypes.h"

template <class G>
class TConvData : public MsgConvData {
public:
    using Seq = typename G::Seq;

    // What the input is; the answer is always a unit sequence number.
    static constexpr uint32_t kVideoSeq = 1;   // a video sequence number
    static constexpr uint32_t kVideoTime = 2;  // a video time, 100 ns

    TConvData() = default;
    TConvData(uint32_t k, int64_t input)
    {
        kind = k;
        value = input;
    }

    // The answer in the generation's sequence width (ZVP keeps the low 32 bits).
    Seq ResultSeq() const { return static_cast<Seq>(result); }
};

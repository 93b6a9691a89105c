// A plain value as a message argument: the alert and stop codes, the options
// of the queries, the probe's call-back port, a list of peer records.
#pragma once

#include <cstdint>
#include <utility>

#include "core/wire/CMsgArg.h"

template <class T>
class TMsgValueArg : public CMsgArg {
public:
    TMsgValueArg() = default;
    explicit TMsgValueArg(T v) : value(std::move(v)) {}

    T value{};
};

using MsgU32Arg = TMsgValueArg<uint32_t>;
using MsgU16Arg = TMsgValueArg<uint16_t>;

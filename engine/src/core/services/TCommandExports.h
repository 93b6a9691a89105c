// The command-record exports of one generation, written once over its codec
// (CQRXCommand or CZVPCommand): read a command string into the caller's
// record, write the record's string into the caller's buffer, release the
// record's lists. The record and buffer belong to the caller; the calls keep
// no state and take no lock.
//
// A null record or text gives 0xE0000001 (a null buffer only measures). The
// generations differ only in the reading modes: QRX reads from the reset
// values or updates in place, ZVP always reads from the reset values.
#pragma once

#include <climits>
#include <cstdint>

#include "MoxResult.h"

template <class Codec>
class TCommandExports {
public:
    using Record = typename Codec::Record;
    static constexpr bool kHasUpdate = Codec::Traits::kHasUpdate;

    // The record from its reset values, then the text's fields. Lists the
    // record held are dropped, not released: reset it first.
    static uint32_t Set(const char* text, Record* cmd)
    {
        if (text == nullptr || cmd == nullptr) return mox::kErrInvalidArgument;
        if constexpr (kHasUpdate)
            return Codec::Deserialize(text, cmd, true);
        else
            return Codec::Deserialize(text, cmd);
    }
    // Only the fields the text names change.
    static uint32_t Update(const char* text, Record* cmd)
        requires kHasUpdate
    {
        if (text == nullptr || cmd == nullptr) return mox::kErrInvalidArgument;
        return Codec::Deserialize(text, cmd, false);
    }
    // At most size - 1 characters and a terminator (nothing for size 0); the
    // whole string's length, so a result of size or more asks again with
    // length + 1. A null buf measures.
    static uint32_t Get(const Record* cmd, char* buf, uint32_t size)
    {
        if (cmd == nullptr) return mox::kErrInvalidArgument;
        const int n = size > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        return Codec::Serialize(buf, n, cmd);
    }
    // Releases the profile list and the streamer names; the other fields stay.
    static uint32_t Reset(Record* cmd)
    {
        if (cmd == nullptr) return mox::kErrInvalidArgument;
        Codec::Uninit(cmd);
        return mox::kOk;
    }
};

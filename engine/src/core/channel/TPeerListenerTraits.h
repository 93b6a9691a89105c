// Every way in which the QRX and ZVP peer listeners differ, as members of one
// traits type per generation. TPeerListener reads nothing of its generation
// elsewhere (the IPv6 switch comes from the generation's parameter table).
#pragma once

#include "core/wire/MsgGeneration.h"

template <class G>
struct TPeerListenerTraits;

template <>
struct TPeerListenerTraits<QRXGeneration> {
    static constexpr const char* kLogFile = "CQRXListener";
    // Stop clears the channel's listening port, so a later start picks a port
    // from the scan range again (this is how a restart moves the listener
    // into a newly mapped block).
    static constexpr bool kStopClearsChannelPort = true;
};

template <>
struct TPeerListenerTraits<ZVPGeneration> {
    static constexpr const char* kLogFile = "CZVPListener";
    // Stop keeps the channel's listening port: a later start tries it first.
    static constexpr bool kStopClearsChannelPort = false;
};

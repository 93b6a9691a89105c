// The user information as the start messages use it (configuration services).
#pragma once

#include "MoxBin.h"
#include "MoxResult.h"

template <class G>
class TMsgUserInfo {
public:
    virtual ~TMsgUserInfo() = default;

    // Authentication modes: the viewer's and the broadcaster's relay token.
    static constexpr int kRelayViewer = 1;
    static constexpr int kRelayBroadcaster = 2;

    // Builds the authentication data of a start message into `out` (left
    // empty, with 0, when there is no login information).
    virtual MoxResult UpdateAuthData(int mode, _BIN* out) = 0;
};

// A children part that serves no children (a base for fakes): every accepted
// connection is closed at once, there is nothing to broadcast to and no
// sub-stream is served.
#pragma once

#include <unistd.h>

#include "MoxResult.h"
#include "core/overlay/TPeerChilds.h"

template <class G>
class TNoChilds : public TPeerChilds<G> {
public:
    void Start() override {}
    void Stop(int) override {}
    void UpdateAllChilds() override {}
    int GetTotalStreams() override { return 0; }
    bool IsPeer(TPeerChildOps<G>&) override { return false; }
    // The collection owns the socket from the call on: closed here.
    MoxResult ProcessChild(int socket) override
    {
        if (socket >= 0) ::close(socket);
        return mox::kOk;
    }
    MoxResult BroadcastData(const TOverlayUnit<G>&) override { return mox::kOk; }
    void BroadcastMsg(const TMsgHeader<G>&, const unsigned char*, uint32_t) override {}
};

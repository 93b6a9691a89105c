// The channel as its parents collection reads it beyond the parent link's
// view: the initial request sequence number and the resurrected flag.
#pragma once

#include "core/channel/TChannel.h"
#include "core/overlay/TParentsHost.h"

template <class G>
class TChannelParentsHost : public TParentsHost<G> {
public:
    explicit TChannelParentsHost(TChannel<G>& channel) : ch_(channel) {}

    typename G::Seq GetInitialRequestSeq() override { return ch_.GetInitialRequestSeq(); }
    bool IsResurrected() override { return ch_.IsResurrected(); }
    void SetResurrected(bool on) override { ch_.SetResurrected(on); }

private:
    TChannel<G>& ch_;
};

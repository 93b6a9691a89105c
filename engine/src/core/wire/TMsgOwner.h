// The owner of a message: what the codec frame asks of the context object of
// every writer and reader. A channel answers for itself; a peer link or peer
// collection answers its own stop state and names its channel. Message bodies
// cast the owner to the concrete class their message names.
#pragma once

template <class G>
class TMsgChannel;

template <class G>
class TMsgOwner {
public:
    virtual ~TMsgOwner() = default;

    // The channel whose id and version byte go into the header; null for none.
    virtual TMsgChannel<G>* GetMsgChannel() = 0;
    // True once the owner has stopped (a channel logs "already stopped").
    virtual bool IsAlreadyStopped() = 0;
};

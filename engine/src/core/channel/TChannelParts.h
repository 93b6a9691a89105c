// What a full channel owns of the overlay: parents, children, candidates,
// listener and its own member record. A full channel asks the generation's
// parts factory for them as it is constructed; until the overlay is linked
// in (or when a test installs nothing) there is no factory and the channel
// works without them, as a channel without those capabilities.
#pragma once

#include <atomic>
#include <memory>

#include "core/channel/TChannelListener.h"
#include "core/overlay/TMemberInfo.h"
#include "core/overlay/TCandidatePool.h"
#include "core/overlay/TPeerChilds.h"
#include "core/overlay/TPeerParents.h"

template <class G>
class TMsgChannelOps;

template <class G>
struct TChannelParts {
    std::unique_ptr<TPeerParents<G>> parents;
    std::unique_ptr<TPeerChilds<G>> childs;
    std::unique_ptr<TCandidatePool<G>> candidates;
    std::unique_ptr<TChannelListener<G>> listener;
    std::unique_ptr<TMemberInfo<G>> member;

    // Builds the parts of a new full channel (null: none).
    using Factory = TChannelParts (*)(TMsgChannelOps<G>& channel);

    static void SetFactory(Factory f) { Slot().store(f); }
    static Factory GetFactory() { return Slot().load(); }

private:
    static std::atomic<Factory>& Slot()
    {
        static std::atomic<Factory> slot{nullptr};
        return slot;
    }
};

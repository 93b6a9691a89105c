// The engine's parts factory (TChannelParts): what a full channel of the
// engine owns of the overlay: the parents and children collections, the
// candidate pool of the generation and the own member record. The listener
// stays the generation channel's own.
//
// The engine installs it when it initialises; tests install it in their
// fixtures (and put the previous factory back).
#pragma once

#include <memory>
#include <type_traits>

#include "CQRXPeerCandidates.h"
#include "CQRXPeerChilds.h"
#include "core/channel/TChannel.h"
#include "core/channel/TChannelParentsHost.h"
#include "core/channel/TChannelParts.h"
#include "core/overlay/TPeerMemberInfo.h"
#include "core/overlay/TPeerParentsCollection.h"
#include "mox/CZVPPeerCandidates.h"
#include "mox/CZVPPeerChilds.h"

template <class G>
struct TEngineParts {
    static constexpr bool kQrx = std::is_same_v<G, QRXGeneration>;
    using Candidates = std::conditional_t<kQrx, CQRXPeerCandidates, CZVPPeerCandidates>;
    using Childs = std::conditional_t<kQrx, CQRXPeerChilds, CZVPPeerChilds>;

    // Called while the channel is being constructed: the parts only keep
    // references to it.
    static TChannelParts<G> Make(TMsgChannelOps<G>& ops)
    {
        TChannelParts<G> p;
        auto* ch = dynamic_cast<TChannel<G>*>(&ops);
        if (ch == nullptr) return p;
        p.parents =
            std::make_unique<TPeerParentsCollection<G>>(*ch, std::make_unique<TChannelParentsHost<G>>(*ch));
        p.childs = std::make_unique<Childs>(*ch);
        p.candidates = std::make_unique<Candidates>(*ch);
        p.member = std::make_unique<TPeerMemberInfo<G>>(nullptr, ch);
        return p;
    }
    static void Install() { TChannelParts<G>::SetFactory(&Make); }
};

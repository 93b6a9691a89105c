// The order of the channel list a player offers for switching quality: the
// own channel and its sibling channels (other qualities of the same
// programme, as the server listed them), highest vertical resolution first,
// one entry per resolution. A pure function of the resolutions.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

class CChannelListOrder {
public:
    // Stands for the own channel in an order.
    static constexpr int kSelf = -1;

    // Indices into siblings (kSelf for the own channel). The siblings are
    // walked from the last to the first: the own channel goes in once, before
    // the first sibling at or below its resolution (last when there is none);
    // a sibling whose resolution is already listed is left out.
    static std::vector<int> Order(uint16_t ownResV, const std::vector<uint16_t>& siblingResV)
    {
        std::vector<int> order;
        std::set<uint16_t> listed;
        bool selfListed = false;
        for (size_t i = siblingResV.size(); i-- > 0;) {
            const uint16_t res = siblingResV[i];
            if (!selfListed && res <= ownResV) {
                order.push_back(kSelf);
                listed.insert(ownResV);
                selfListed = true;
            }
            if (listed.insert(res).second) order.push_back(static_cast<int>(i));
        }
        if (!selfListed) order.push_back(kSelf);
        return order;
    }

    CChannelListOrder() = delete;
};

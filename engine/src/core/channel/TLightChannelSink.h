// Builds the light channel objects of a channel list (CHANNEL_LIST_RES and
// its EX form): one descriptor per entry, with the entry's server address,
// ids and picture and sound fields. The sink owns what it built until the
// caller takes the list. At most kMaxChannels entries are kept; a further one
// is refused with 0xE0000007.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "MoxResult.h"
#include "core/wire/TChannelListSink.h"
#include "zorvqrx/zorvqrx_channel.h"

template <class C>
class TLightChannelSink : public TChannelListSink<typename C::Generation> {
public:
    static constexpr size_t kMaxChannels = 256;

    MoxResult AddChannel(const MsgChannelEntry& e) override
    {
        if (channels_.size() >= kMaxChannels) return mox::kErrBadLength;
        auto ch = std::make_unique<C>(false);
        ch->SetChannelID(e.chid);
        ch->SetParentChannelID(e.parentChid);
        ch->SetRootChannelID(e.rootChid);
        ch->SetServer(e.ipv4, e.ipv6, e.port);
        ch->Info().Update([&e](_CHANNEL_INFO& i) {
            i.resH = e.resH;
            i.resV = e.resV;
            i.qV = e.qV;
            i.fps = e.fps;
            i.sound = e.sound;
            i.freq = e.freq;
            i.qA = e.qA;
        });
        channels_.push_back(std::move(ch));
        return mox::kOk;
    }

    std::vector<std::unique_ptr<C>>& Channels() { return channels_; }
    // Hands the built channels to the caller.
    std::vector<std::unique_ptr<C>> Take() { return std::move(channels_); }

private:
    std::vector<std::unique_ptr<C>> channels_;
};

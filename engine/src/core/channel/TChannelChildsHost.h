// The channel as its children collection and the child links read it: the
// link's view forwarded to the channel, the fill of a new child from the
// channel's media queue (child's lock, then the queue's) and the queue's
// newest sequence number.
#pragma once

#include "core/channel/TChannel.h"
#include "core/overlay/TChildsHost.h"
#include "core/queue/TChildQueueCopy.h"

template <class G>
class TChannelChildsHost : public TChildsHost<G> {
public:
    using Unit = TOverlayUnit<G>;
    using Seq = typename G::Seq;

    explicit TChannelChildsHost(TChannel<G>& channel) : ch_(channel) {}

    TMsgChannel<G>* GetLinkMsgChannel() override { return ch_.GetLinkMsgChannel(); }
    int64_t GetChannelID() override { return ch_.GetChannelID(); }
    uint8_t GetVersionByte() override { return ch_.GetVersionByte(); }
    uint32_t GetError() override { return ch_.GetError(); }
    bool IsStopped() override { return ch_.IsStopped(); }
    void CorrectBandwidth(int n) override { ch_.CorrectBandwidth(n); }
    int GetSubStreamCount() override { return ch_.GetSubStreamCount(); }
    bool IsAudioOnly() override { return ch_.IsAudioOnly(); }
    bool IsVideoOnly() override { return ch_.IsVideoOnly(); }
    int GetMinDepth() override { return ch_.GetMinDepth(); }
    int GetChildTotalStreams() override { return ch_.GetChildTotalStreams(); }
    TCandidatePool<G>* GetCandidatePool() override { return ch_.GetCandidatePool(); }

    bool FillNewChild(IQueueCopyTarget<Unit>& link, Seq seq, uint32_t mask, bool keyFrame) override
    {
        using Queue = typename TChannel<G>::Tr::MediaQueue;
        return TChildQueueCopy<Queue, Unit>::FillNewChild(ch_.Queue(), link, seq, mask, ch_.GetSubStreamCount(),
                                                          keyFrame);
    }
    MoxResult GetNewestSeq(Seq& seq) override { return ch_.GetFinalSeq(seq); }

private:
    TChannel<G>& ch_;
};

// Compiled once, in ChannelHostInstances.cpp.
extern template class TChannelChildsHost<QRXGeneration>;
extern template class TChannelChildsHost<ZVPGeneration>;

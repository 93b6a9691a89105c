// The children collection's channel over the child links' fake channel
// (FakeChildChannel: the codec's and the service channel with a real media
// queue), so that real child links can serve through the collection.
#pragma once

#include "FakeChildLinkParts.h"
#include "core/overlay/TChildsHost.h"
#include "core/queue/TChildQueueCopy.h"

// Forwards the children collection's calls to one borrowed fake channel and caches nothing, so a
// wish, stop state or stream count that a test changes on the fake shows at the next call.
// Bandwidth corrections land in the fake's own book. Only the fill and the newest number do more
// than call the method of the same name.
template <class G>
class ChildsHostOverFake : public TChildsHost<G> {
public:
    using Unit = TOverlayUnit<G>;
    using Seq = typename G::Seq;
    // Keeps a reference only, so the fake must outlive this object.
    explicit ChildsHostOverFake(childtest::FakeChildChannel<G>& ch) : ch_(ch) {}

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
        using Q = typename childtest::FakeChildChannel<G>::Queue;
        using QSeq = typename childtest::FakeChildChannel<G>::QSeq;
        // Reads the fake's real queue even when its fromList is set; QSeq turns the generation's
        // number into the queue's type.
        return TChildQueueCopy<Q, Unit>::FillNewChild(ch_.queue, link, QSeq(seq), mask, ch_.streams, keyFrame);
    }
    // With fromList this is the fixed final number; otherwise an error from the queue is returned
    // and seq stays unchanged.
    MoxResult GetNewestSeq(Seq& seq) override { return ch_.GetFinalSeq(seq); }

private:
    childtest::FakeChildChannel<G>& ch_;
};

// A channel as a receive sub-stream sees it, and a candidate pool that only
// answers the plausibility test: for the in-stream tables.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "EmptyCandidatePool.h"
#include "core/overlay/TCandidatePool.h"
#include "core/overlay/TInStreamHost.h"

template <class G>
class FakePlausiblePool : public EmptyCandidatePool<G> {
public:
    using Seq = typename G::Seq;
    std::atomic<bool> plausible{true};
    std::vector<Seq> asked;

    uint32_t IsValidLastSeq(Seq seq) override
    {
        asked.push_back(seq);
        return plausible.load() ? 0u : TCandidatePool<G>::kImplausibleSeq;
    }
    int EstimateLatency() override { return 0; }
};

template <class G>
class FakeInStreamHost : public TInStreamHost<G> {
public:
    struct Call {
        int reason;
        std::vector<MsgPeerRecord> excluded;
    };

    std::atomic<int> n{4};
    // What GetLeadingSeq and GetTotalAveSeqPerSec answer.
    std::atomic<typename G::Seq> leading{0};
    std::atomic<int> rate{0};
    bool withPool = true;
    FakePlausiblePool<G> pool;
    // Answers of RestoreChannel, front first; 0 once they are used up.
    std::vector<MoxResult> answers;
    // Set: every RestoreChannel fails with this code.
    std::atomic<MoxResult> failAlways{0};

    int GetSubStreamCount() override { return n.load(); }
    typename G::Seq GetLeadingSeq() override { return leading.load(); }
    int GetTotalAveSeqPerSec() override { return rate.load(); }
    TCandidatePool<G>* GetCandidatePool() override { return withPool ? &pool : nullptr; }
    MoxResult RestoreChannel(TInStream<G>&, int reason, const std::vector<MsgPeerRecord>& excluded) override
    {
        std::lock_guard<std::mutex> lock(m_);
        calls_.push_back({reason, excluded});
        if (failAlways.load() != 0) return failAlways.load();
        if (answers.empty()) return 0;
        const MoxResult rc = answers.front();
        answers.erase(answers.begin());
        return rc;
    }
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(m_);
        return calls_;
    }
    size_t CallCount()
    {
        std::lock_guard<std::mutex> lock(m_);
        return calls_.size();
    }

private:
    std::mutex m_;
    std::vector<Call> calls_;
};

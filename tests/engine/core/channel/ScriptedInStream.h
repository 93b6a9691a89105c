// Stand-ins for the data-gathering tests: an in-stream whose receive queue
// the test fills unit by unit, children that copy every unit handed to them
// (so a unit freed too early is read after its end under ASan), and a parent
// set with a settable count.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MoxResult.h"
#include "core/overlay/TInStream.h"
#include "core/overlay/TPeerChilds.h"
#include "core/overlay/TPeerParents.h"
#include "core/queue/TQueueUnit.h"

template <class G>
class ScriptedInStream : public TInStream<G> {
public:
    using Seq = typename G::Seq;
    using Unit = TOverlayUnit<G>;

    ScriptedInStream(int idx, const std::string& parentIPv4) : idx_(idx)
    {
        parent_.ipv4 = parentIPv4;
        parent_.port = 7000;
        // Index 2 gives peer id 102, so streams with different indexes have different parents even
        // at one address.
        parent_.peerId = 100 + idx;
    }

    // The test's side. Push takes the unit.
    void Push(Unit* u)
    {
        std::lock_guard<std::mutex> g(mu_);
        // The queue owns the unit from here, so it must come from new and must not be null: the
        // peeks dereference the head unchecked.
        units_.emplace_back(u);
    }
    size_t Pending()
    {
        std::lock_guard<std::mutex> g(mu_);
        return units_.size();
    }
    void SetLastSeq(Seq s)
    {
        std::lock_guard<std::mutex> g(mu_);
        last_ = s;
    }
    std::vector<int> Notices()
    {
        std::lock_guard<std::mutex> g(mu_);
        return notices_;
    }

    // TInStream
    void Start() override {}
    void Stop() override {}
    int GetIdx() override { return idx_; }
    Seq GetLastSeq() override
    {
        std::lock_guard<std::mutex> g(mu_);
        return last_;
    }
    void NotifyFromPeer(void*, int code) override
    {
        std::lock_guard<std::mutex> g(mu_);
        notices_.push_back(code);
    }
    // A fixed nonzero result; neither output is written.
    MoxResult GetCurQuality(double&, double&) override { return 0xE0000702; }
    int GetDepth() override { return 0; }
    int GetQueueLength() override { return static_cast<int>(Pending()); }
    MsgPeerRecord GetParent() override { return parent_; }
    bool PeekHeadSeq(Seq& seq) override
    {
        uint32_t attr = 0, type = 0;
        // No lock here: PeekHeadUnit takes mu_, which is not recursive.
        return PeekHeadUnit(seq, attr, type);
    }
    bool PeekHeadUnit(Seq& seq, uint32_t& attr, uint32_t& type) override
    {
        std::lock_guard<std::mutex> g(mu_);
        // On an empty queue the outputs keep the caller's values.
        if (units_.empty()) return false;
        seq = TQueueUnit<G>::GetSeq(units_.front().get());
        attr = TQueueUnit<G>::Attr(units_.front().get());
        type = units_.front()->GetDataType();
        return true;
    }
    std::unique_ptr<Unit> PopHead() override
    {
        std::lock_guard<std::mutex> g(mu_);
        if (units_.empty()) return nullptr;
        std::unique_ptr<Unit> u = std::move(units_.front());
        units_.pop_front();
        return u;
    }
    // Test and store happen under one lock. With last_ at 10, below 10 returns false and changes
    // nothing; below 11 with to 20 stores 20. In both cases before becomes 10.
    bool RaiseLastSeq(int64_t below, Seq to, Seq& before) override
    {
        std::lock_guard<std::mutex> g(mu_);
        before = last_;
        if (static_cast<int64_t>(last_) >= below) return false;
        last_ = to;
        return true;
    }

private:
    const int idx_;
    MsgPeerRecord parent_;
    std::mutex mu_;
    std::deque<std::unique_ptr<Unit>> units_;
    Seq last_ = 0;
    std::vector<int> notices_;
};

template <class G>
class CopyingChilds : public TPeerChilds<G> {
public:
    using Unit = TOverlayUnit<G>;

    void BroadcastMsg(const TMsgHeader<G>&, const unsigned char*, uint32_t) override {}
    void Start() override {}
    void Stop(int) override {}
    void UpdateAllChilds() override {}
    int GetTotalStreams() override { return 0; }
    bool IsPeer(TPeerChildOps<G>&) override { return false; }
    MoxResult ProcessChild(int socket) override
    {
        // The child owns the socket it is given, so closing it keeps descriptors from leaking.
        close(socket);
        return 0;
    }
    MoxResult BroadcastData(const Unit& u) override
    {
        auto copy = std::make_unique<Unit>(u);
        std::lock_guard<std::mutex> g(mu_);
        // Recorded whatever rc says, so a broadcast that reports failure still shows up in Seqs.
        seqs_.push_back(static_cast<int64_t>(TQueueUnit<G>::GetSeq(copy.get())));
        return rc.load();
    }
    std::vector<int64_t> Seqs()
    {
        std::lock_guard<std::mutex> g(mu_);
        return seqs_;
    }
    std::atomic<MoxResult> rc{0};

private:
    std::mutex mu_;
    std::vector<int64_t> seqs_;
};

template <class G>
class CountedParents : public TPeerParents<G> {
public:
    void Start() override {}
    void Stop(int) override {}
    MoxResult RestoreParent(TInStream<G>&, const std::vector<MsgPeerRecord>&) override { return 0; }
    void UpdateAllParents() override {}
    int GetCount() override { return count.load(); }
    bool IsPeer(TPeerChildOps<G>&) override { return false; }
    // Starts with one parent; a test stores 0 to play a node without any.
    std::atomic<int> count{1};
};

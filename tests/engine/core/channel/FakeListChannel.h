// A channel as the channel registry (TChannelList) sees it, for the registry's
// tests: the members the registry calls, each recording into a PartsLog
// ("notify:<id>:<flag>", "restart:<id>", "cutdown:<id>:<idx>", "close:<id>",
// "deleted:<id>"). Its in-streams are FakeInStreams on the same log. A
// destroyed fake poisons its magic word, so a use after the registry freed it
// fails the test (and ASan reports it).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FakeChannelParts.h"
#include "core/channel/TChannel.h"
#include "core/channel/TChannelInfoHolder.h"
#include "core/channel/TChannelList.h"
#include "core/channel/TChannelTraits.h"

template <class G>
class FakeListChannel {
public:
    using Generation = G;
    using Attr = typename TChannelTraits<G>::Attr;
    static constexpr uint32_t kAlive = 0x600DC4A7;

    struct FakeStat {
        std::atomic<int> buffering{0};
        int GetRecentBuffering(int) { return buffering.load(); }
    };

    FakeListChannel(PartsLog* log, int64_t id) : log_(log), id_(id) {}
    ~FakeListChannel()
    {
        Check();
        magic_.store(0);
        log_->Add("deleted:" + std::to_string(id_));
    }
    FakeListChannel(const FakeListChannel&) = delete;
    FakeListChannel& operator=(const FakeListChannel&) = delete;

    // ---- what the registry calls ----
    int64_t GetChannelID() { return Check(), id_; }
    int64_t GetParentChannelID() { return Check(), parent; }
    int64_t GetRootChannelID() { return Check(), root; }
    int64_t GetFirstChannelIdInChain() { return Check(), chainFirst; }
    int64_t GetSid() { return Check(), sid; }
    int32_t GetRefCount() const { return Check(), refs_.load(); }
    int32_t AddRefCount(int32_t d) { return Check(), refs_.fetch_add(d) + d; }
    void SetDeletionTick(uint64_t t) { deletionTick_.store(t); }
    uint64_t GetDeletionTick() const { return deletionTick_.load(); }
    ChannelPeerAddr GetServer() { return Check(), server; }
    TChannelInfoHolder<G>& Info() { return Check(), info_; }
    FakeStat& Stat() { return Check(), stat; }
    std::string GetChildsStatus() { return Check(), childs; }
    Attr GetViewerAttr() const { return Check(), static_cast<Attr>(attr_.load()); }
    void SetViewerAttr(Attr a) { Check(), attr_.store(static_cast<int64_t>(a)); }
    void SelfNotify(bool flag) { Note("notify:" + std::to_string(id_) + ":" + std::to_string(flag ? 1 : 0)); }
    void RestartListener() { Note("restart:" + std::to_string(id_)); }
    bool IsCasting() { return Check(), casting; }
    bool IsAudioOnly() { return Check(), audioOnly; }
    unsigned GetServedUpBW() { return Check(), servedUpBW; }
    void CutDown(int idx) { Note("cutdown:" + std::to_string(id_) + ":" + std::to_string(idx)); }
    template <class F>
    void ForEachInStream(F&& f)
    {
        Check();
        for (auto& s : streams_) f(static_cast<TInStream<G>&>(*s));
    }
    void Close() { Note("close:" + std::to_string(id_)); }
    // The registry's jobs: a stopped channel gets no job; the forced alert
    // of a failed restore is logged as "alert:<id>:<code>:<force>".
    bool IsAlreadyStopped() { return Check(), stopped.load(); }
    void Alert(uint32_t code, bool force)
    {
        Note("alert:" + std::to_string(id_) + ":" + std::to_string(code) + ":" + std::to_string(force ? 1 : 0));
    }

    // ---- set up by the test ----
    void AddInStream(int idx) { streams_.push_back(std::make_unique<FakeInStream<G>>(log_, idx)); }
    // Reads and writes a field, as a call working on the channel does.
    int64_t Use()
    {
        Check();
        uses_.fetch_add(1);
        return id_ + sid;
    }

    int64_t parent = -1;
    int64_t root = -1;
    int64_t chainFirst = -1;
    int64_t sid = -1;
    ChannelPeerAddr server;
    FakeStat stat;
    std::string childs;
    bool casting = false;
    bool audioOnly = false;
    unsigned servedUpBW = 0;
    std::atomic<bool> stopped{false};

private:
    void Check() const { EXPECT_EQ(kAlive, magic_.load()) << "channel used after it was freed"; }
    void Note(const std::string& s)
    {
        Check();
        log_->Add(s);
    }

    PartsLog* log_;
    const int64_t id_;
    std::atomic<uint32_t> magic_{kAlive};
    std::atomic<int32_t> refs_{0};
    std::atomic<uint64_t> deletionTick_{0};
    std::atomic<int64_t> attr_{0};
    std::atomic<int64_t> uses_{0};
    TChannelInfoHolder<G> info_;
    std::vector<std::unique_ptr<FakeInStream<G>>> streams_;
};

template <class G>
using FakeChannelList = TChannelList<G, FakeListChannel<G>>;

// The list and its job runner over this fake are compiled once, in
// FakeListChannel.cpp (the test library zqrx_fake_list_channel).
extern template class TChannelList<QRXGeneration, FakeListChannel<QRXGeneration>>;
extern template class TChannelList<ZVPGeneration, FakeListChannel<ZVPGeneration>>;
extern template class TChannelJobs<QRXGeneration, FakeListChannel<QRXGeneration>, FakeChannelList<QRXGeneration>>;
extern template class TChannelJobs<ZVPGeneration, FakeListChannel<ZVPGeneration>, FakeChannelList<ZVPGeneration>>;

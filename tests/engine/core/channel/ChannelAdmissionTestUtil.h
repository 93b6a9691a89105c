// Helpers of the admission and status-text tests: the generation's network
// mode held for a test, a channel with fake parts and in-streams, video in
// its media queue, and the log lines written since the last look.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChannelTestUtil.h"
#include "FakeChannelParts.h"
#include "QRXCommon/LogTestSupport.h"
#include "QRXUPnPCheck.h"
#include "engine/FakeMsgOwner.h"
#include "engine/QueueTestUnits.h"
#include "mox/ZVPUPnPCheck.h"

template <class G>
std::atomic<int32_t>& NetModeWord()
{
    if constexpr (G::kIndex == 0)
        return g_netMode;
    else
        return g_zvp_netMode;
}

// The network mode of the generation, restored at the end of the scope.
template <class G>
class ScopedNetMode {
public:
    ScopedNetMode() : saved_(NetModeWord<G>().load()) { NetModeWord<G>().store(0); }
    ~ScopedNetMode() { NetModeWord<G>().store(saved_); }
    void Set(int32_t mode) { NetModeWord<G>().store(mode); }

private:
    int32_t saved_;
};

// A full channel with fake parts, the event recorder, and fake in-streams
// added on demand.
template <class C>
class AdmissionFixture : public ::testing::Test {
protected:
    using G = typename C::Generation;
    using Seq = typename G::Seq;
    using Unit = typename TChannelTraits<G>::Unit;

    ScopedConfig<G> config;
    ScopedNetMode<G> netMode;
    TestClock clock;
    FakeParts<G> parts;
    EventRecorder events;
    CNetCapacity& capacity = TChannelTraits<G>::NetCapacity();
    std::unique_ptr<C> ch;
    std::vector<FakeInStream<G>*> streams;

    AdmissionFixture() { capacity.Reset(); }
    ~AdmissionFixture() override
    {
        ch.reset();
        capacity.Reset();
    }

    // A fresh channel: server 10.0.0.1:3300, channel id 100, the given
    // sub-stream count and stream rates (kbit/s).
    C& Make(int subStreams = 4, uint16_t video = 80, uint16_t audio = 20)
    {
        streams.clear();
        ch = std::make_unique<C>();
        ch->AttachParts(parts.Make());
        events.Attach(*ch);
        ch->SetChannelID(100);
        ch->SetServer("10.0.0.1", "", 3300);
        ch->SetSubStreamCount(subStreams);
        ch->Info().Update([&](_CHANNEL_INFO& ci) {
            ci.qV = video;
            ci.qA = audio;
        });
        return *ch;
    }
    // One more in-stream, index in order, served by 10.1.0.<idx+1>:<4000+idx>.
    FakeInStream<G>& AddStream()
    {
        const int idx = static_cast<int>(streams.size());
        auto s = std::make_unique<FakeInStream<G>>(&parts.log, idx);
        s->parent.ipv4 = "10.1.0." + std::to_string(idx + 1);
        s->parent.port = static_cast<uint16_t>(4000 + idx);
        s->parent.chid = 100;
        s->parent.peerId = 200 + idx;
        streams.push_back(s.get());
        ch->AddInStream(std::move(s));
        return *streams.back();
    }
    // Video units whose times span `span` (100 ns): a key frame at 0 and one at span.
    void FillVideo(int64_t span)
    {
        ASSERT_EQ(0u, ch->Queue().AddData(qtest::Make<Unit>(qtest::V, 1, 1, qtest::kKey, 0)));
        ASSERT_EQ(0u, ch->Queue().AddData(qtest::Make<Unit>(qtest::V, 2, 2, 0, span)));
    }
};

// The log file of a forked test, read piece by piece.
class LogTail {
public:
    explicit LogTail(const std::string& path) : path_(path)
    {
        g_pLog->openFile(logtest::Widen(path).c_str());
        g_pLog->setLevel(MOX_LOG_DBGX);
    }
    // What was written since the last call.
    std::string Next()
    {
        g_pLog->flush();
        const std::string all = logtest::ReadFile(path_);
        std::string news = all.substr(std::min(pos_, all.size()));
        pos_ = all.size();
        return news;
    }

private:
    std::string path_;
    size_t pos_ = 0;
};

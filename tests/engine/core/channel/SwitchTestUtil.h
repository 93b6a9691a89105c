// What the switch and restore tests watch on a real handle: the events of
// its callback, a reader taking units through it all along (each payload
// checked against the test service's synthetic source), the check that no
// unit came twice and none was lost, and a feeder that keeps the broadcast
// going.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CTestService.h"
#include "CTestSvcSource.h"
#include "ChannelApi.h"
#include "MoxBin.h"
#include "core/channel/CReleaseSleep.h"
#include "core/channel/TEngineParts.h"
#include "engine/FakeMsgOwner.h"

namespace switchtest {

namespace msg = testsvc::msg;

constexpr int64_t kOld = 1000;
constexpr int64_t kNew = 2000;  // the same broadcast under another id

// The events of one channel callback: code, data, and the channel pointer
// that the callback's cell held.
struct EventLog {
    struct Entry {
        unsigned short event;
        void* data;
        void* channel;
    };
    std::mutex mu;
    std::vector<Entry> entries;
    static int Callback(void* param, void* cell, unsigned short event, void* data)
    {
        auto* self = static_cast<EventLog*>(param);
        std::lock_guard<std::mutex> g(self->mu);
        self->entries.push_back({event, data, cell != nullptr ? *static_cast<void**>(cell) : nullptr});
        return 0;
    }
    // The switch events (0x110, 0x113, 0x114) in order.
    std::vector<unsigned short> Switches()
    {
        std::lock_guard<std::mutex> g(mu);
        std::vector<unsigned short> out;
        for (const auto& e : entries)
            if (e.event == 0x110 || e.event == 0x113 || e.event == 0x114) out.push_back(e.event);
        return out;
    }
};

// A unit as the reader saw it.
struct Seen {
    uint32_t type;
    int64_t seq;
    int64_t typeSeq;
    int64_t channel;  // the handle's channel id right after the read
};

// Takes units through the handle until stopped (type 3, or video and audio
// in turn); each unit's payload is checked against the synthetic source.
template <class G>
class Reader {
public:
    Reader(void* handle, bool split) : h_(handle), split_(split), t_([this] { Run(); }) {}
    ~Reader() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (t_.joinable()) t_.join();
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(mu_);
        return seen_.size();
    }
    size_t CountFrom(int64_t channel)
    {
        std::lock_guard<std::mutex> g(mu_);
        return static_cast<size_t>(
            std::count_if(seen_.begin(), seen_.end(), [channel](const Seen& s) { return s.channel == channel; }));
    }
    std::vector<Seen> Take()
    {
        Stop();
        return seen_;
    }
    int badPayloads = 0;

private:
    void Run()
    {
        using A = ChannelApi<G>;
        uint32_t next = MOX_MEDIA_VIDEO;
        while (!stop_) {
            typename A::Unit u;
            std::memset(&u, 0, sizeof(u));
            const uint32_t type = split_ ? next : MOX_MEDIA_ANY;
            if (split_) next = next == MOX_MEDIA_VIDEO ? MOX_MEDIA_AUDIO : MOX_MEDIA_VIDEO;
            if (A::GetMedia(h_, type, &u) != 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                continue;
            }
            const uint16_t wt = u.type == MOX_MEDIA_VIDEO ? msg::kVideoData : msg::kAudioData;
            if (!testsvc::CTestSvcSource::CheckPayload(1, wt, static_cast<int64_t>(u.typeSeq), u.payload.data,
                                                      u.payload.size))
                ++badPayloads;
            BINReset(&u.payload);
            const int64_t channel = A::ChannelId(h_);
            std::lock_guard<std::mutex> g(mu_);
            seen_.push_back({u.type, static_cast<int64_t>(u.seq), static_cast<int64_t>(u.typeSeq), channel});
        }
    }

    void* h_;
    bool split_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Seen> seen_;
    std::thread t_;
};

// Per type, every per-type number once and in order: none twice, none lost.
std::string GapsOrRepeats(const std::vector<Seen>& seen)
{
    std::map<uint32_t, int64_t> last;
    for (const Seen& s : seen) {
        auto it = last.find(s.type);
        if (it != last.end() && s.typeSeq != it->second + 1)
            return "type " + std::to_string(s.type) + ": " + std::to_string(it->second) + " then " +
                   std::to_string(s.typeSeq) + " (seq " + std::to_string(s.seq) + ", channel " +
                   std::to_string(s.channel) + ")";
        last[s.type] = s.typeSeq;
    }
    return "";
}

// Feeds a broadcast a few units every few milliseconds.
class Feeder {
public:
    Feeder(testsvc::CTestService& svc, int64_t chid)
        : t_([this, &svc, chid] {
              while (!stop_) {
                  svc.AddUnits(chid, 2);
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          })
    {
    }
    ~Feeder()
    {
        stop_ = true;
        t_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread t_;
};

// The real engine of one generation against a loopback test service holding
// 300 units of one broadcast under kOld and its alias kNew. Adjust changes
// the service's settings before it starts.
template <class G>
class AliasedBroadcast : public ::testing::Test {
protected:
    using A = ChannelApi<G>;

    virtual void Adjust(testsvc::ServiceConfig&) {}
    void SetUp() override
    {
        prevFactory_ = TChannelParts<G>::GetFactory();
        TEngineParts<G>::Install();
        config.SetParam(ESysParam::QRX_SOCK_USE_CALLBACK, 1);
        CReleaseSleep::SetHookForTest([](uint32_t) {});
        testsvc::ServiceConfig cfg;
        cfg.gen = A::kQrx ? testsvc::Generation::QRX : testsvc::Generation::ZVP;
        cfg.channelId = kOld;
        cfg.redirectFirstStart = false;
        cfg.channelAliases[kNew] = kOld;
        Adjust(cfg);
        svc = std::make_unique<testsvc::CTestService>(cfg);
        ASSERT_EQ(0u, svc->Start());
        svc->AddUnits(kOld, 300);
    }
    void TearDown() override
    {
        A::List::Instance().Clear();
        if (svc) svc->Stop();
        CReleaseSleep::SetHookForTest(nullptr);
        TChannelParts<G>::SetFactory(prevFactory_);
    }
    // The channel behind a handle (no reference kept).
    typename A::Ch* ChannelOf(void* h)
    {
        auto* ch = A::List::Instance().GetChannel(h);
        A::List::Instance().ReleaseChannel(ch);
        return ch;
    }

    ScopedConfig<G> config;
    std::unique_ptr<testsvc::CTestService> svc;
    typename TChannelParts<G>::Factory prevFactory_ = nullptr;
};

}  // namespace switchtest

// Helpers of the broadcaster-uplink tests: the two generations as a typed-test
// list with their channel, caster and service names, short uplink time-outs,
// a description with two media types, media units, a user information with a
// known authentication blob, and a fixture that runs a broadcast against the
// loopback test service.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CQRXCaster.h"
#include "CQRXChannel.h"
#include "CTestService.h"
#include "CastDescription.h"
#include "ChannelTestUtil.h"
#include "core/channel/CCasterSettings.h"
#include "core/wire/MediaData.h"
#include "core/wire/TMsgUserInfo.h"
#include "engine/FakeMsgOwner.h"
#include "mox/CZVPCaster.h"
#include "mox/CZVPChannel.h"

namespace castertest {

template <class G>
struct Gen;
template <>
struct Gen<QRXGeneration> {
    using Channel = CQRXChannel;
    using Caster = CQRXCaster;
    static constexpr testsvc::Generation kSvc = testsvc::Generation::QRX;
    static constexpr uint16_t kStart = testsvc::msg::kBroadcastStartEx;
    static constexpr size_t kHeader = 20;
    static constexpr size_t kRecordFixed = 52;
};
template <>
struct Gen<ZVPGeneration> {
    using Channel = CZVPChannel;
    using Caster = CZVPCaster;
    static constexpr testsvc::Generation kSvc = testsvc::Generation::ZVP;
    static constexpr uint16_t kStart = testsvc::msg::kBroadcastStart;
    static constexpr size_t kHeader = 12;
    static constexpr size_t kRecordFixed = 44;
};
using Generations = ::testing::Types<QRXGeneration, ZVPGeneration>;

// Uplink time-outs short enough for a test, for the casters made meanwhile.
class ScopedTimings {
public:
    ScopedTimings()
    {
        t.sendMs = 1500;
        t.recvMs = 1500;
        t.connectMs = 1000;
        t.selectMs = 100;
        t.stopSendMs = 500;
        t.retryPauseMs = 100;
        t.retryWindowMs = 3000;
        CCasterSettings::SetTimingsForTest(&t);
    }
    void Apply() { CCasterSettings::SetTimingsForTest(&t); }
    ~ScopedTimings() { CCasterSettings::SetTimingsForTest(nullptr); }
    CCasterSettings::Timings t;
};

// An authentication blob that the start carries as it is; records the modes asked for.
template <class G>
class FixedUserInfo : public TMsgUserInfo<G> {
public:
    MoxResult UpdateAuthData(int mode, _BIN* out) override
    {
        modes.push_back(mode);
        if (!blob.empty()) BINSet(out, reinterpret_cast<const unsigned char*>(blob.data()),
                                  static_cast<uint32_t>(blob.size()));
        return 0;
    }
    std::string blob = "AUTH-BLOB-MODE-2";
    std::vector<int> modes;
};


// A media unit with `payload` bytes of `fill`.
template <class G>
struct Unit {
    TMediaDataEx<G> u{};
    std::vector<unsigned char> payload;

    Unit(uint32_t type, size_t bytes, int64_t time = 0, uint32_t attr = 0, unsigned char fill = 0x5A)
        : payload(bytes, fill)
    {
        u.type = type;
        u.timestamp = time;
        u.timestamp2 = time;
        u.attr = attr;
        u.payload.size = static_cast<uint32_t>(payload.size());
        u.payload.data = payload.empty() ? nullptr : payload.data();
    }
};

template <class G>
testsvc::ServiceConfig ServiceConfig()
{
    testsvc::ServiceConfig cfg;
    cfg.gen = Gen<G>::kSvc;
    cfg.roles = testsvc::kRoleCasterMedia;
    return cfg;
}

inline testsvc::Step MakeStep(testsvc::Action a, uint32_t code = 0)
{
    testsvc::Step s;
    s.action = a;
    s.code = code;
    return s;
}

inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A broadcast of one generation against a loopback test service.
template <class G>
class CasterFixture : public ::testing::Test {
protected:
    using Channel = typename Gen<G>::Channel;
    using Caster = typename Gen<G>::Caster;
    static constexpr bool kQrx = G::kIndex == 0;

    ScopedConfig<G> config;
    ScopedTimings timings;
    std::unique_ptr<testsvc::CTestService> svc;
    std::unique_ptr<Channel> ch;
    FixedUserInfo<G> user;
    EventRecorder events;
    Description desc;

    void SetUp() override
    {
        svc = std::make_unique<testsvc::CTestService>(ServiceConfig<G>());
        ASSERT_EQ(0u, svc->Start());
        NewChannel();
    }
    void TearDown() override
    {
        if (ch) ch->Close();
        ch.reset();
        if (svc) svc->Stop();
    }
    // A fresh channel (the old one is freed) with a fresh event record.
    void NewChannel()
    {
        ch.reset();
        {
            std::lock_guard<std::mutex> g(events.mu);
            events.events.clear();
        }
        ch = std::make_unique<Channel>();
        ch->SetUserInfo(&user);
        events.Attach(*ch);
    }
    MoxResult Start(const char* pwd = "pw", const char* token = nullptr, testsvc::CTestService* at = nullptr)
    {
        testsvc::CTestService& s = at ? *at : *svc;
        return ch->StartCast(Wide(s.Host()).c_str(), nullptr, s.Port(), &desc.info, pwd, nullptr, nullptr, token);
    }
    Caster* caster() { return dynamic_cast<Caster*>(ch->GetMsgCaster()); }
    MoxResult Add(uint32_t type, size_t bytes, int64_t time = 0, uint32_t attr = 0)
    {
        Unit<G> unit(type, bytes, time, attr);
        return ch->AddMediaData(&unit.u);
    }
    // Waits until the service has noted a unit with sequence number n or above.
    bool WaitUnits(int64_t n, int ms = 5000)
    {
        return testsvc::CTestService::WaitUntil(
            [&] {
                const auto units = Units();
                return !units.empty() && units.back().fields.at("seq") >= n;
            },
            ms);
    }
    std::vector<testsvc::RequestNote> Units()
    {
        std::vector<testsvc::RequestNote> out;
        for (const auto& r : svc->Requests())
            if (r.type == testsvc::msg::kVideoData || r.type == testsvc::msg::kAudioData) out.push_back(r);
        return out;
    }
};

}  // namespace castertest

// Helpers of the multi-source broadcast tests: several loopback test services
// on one port (127.0.0.1, .2, ...), each a media server with a channel id of
// its own, the redirection server of the service information pointed at one
// of them, and a master channel started over "|" lists so that each
// sub-channel lands on the service the test names.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CasterTestUtil.h"
#include "ChannelTestUtil.h"
#include "core/channel/CMultiSourceRules.h"

namespace multitest {

using namespace castertest;

// The redirection server of the service information, put back afterwards.
template <class G>
class ScopedRedirServer {
public:
    using Info = typename TEngineConfig<G>::ServiceInfo;
    ScopedRedirServer()
        : host_(Info::Instance().GetRedirServerName()), port_(Info::Instance().GetRedirServerDefaultPort())
    {
    }
    ~ScopedRedirServer()
    {
        Info::Instance().SetRedirServerName(host_.c_str());
        Info::Instance().SetRedirServerDefaultPort(port_);
    }
    void Set(const std::string& host, uint16_t port)
    {
        Info::Instance().SetRedirServerName(Wide(host).c_str());
        Info::Instance().SetRedirServerDefaultPort(port);
    }

private:
    CStdStrW host_;
    uint16_t port_;
};

// The address of service i (0-based): 127.0.0.(i+1); an address no service
// uses: 127.0.0.250.
inline std::string AddressOf(int i) { return "127.0.0." + std::to_string(i + 1); }
inline const char* kDeadAddress = "127.0.0.250";
// Channel id that service i hands out.
inline int64_t ChannelIdOf(int i) { return 1000 * (i + 1); }

// Records events with the int data of 0x101 and 0x10F.
struct MasterEvents {
    struct Event {
        unsigned short code;
        int value;  // *data of 0x101 and 0x10F, else -1
        void* target;
    };
    std::mutex mu;
    std::vector<Event> events;
    static int Callback(void* param, void* cell, unsigned short code, void* data)
    {
        auto* self = static_cast<MasterEvents*>(param);
        const bool intData = (code == 0x101 || code == 0x10F) && data != nullptr;
        std::lock_guard<std::mutex> g(self->mu);
        self->events.push_back({code, intData ? *static_cast<int*>(data) : -1, cell ? *static_cast<void**>(cell) : nullptr});
        return 0;
    }
    std::vector<Event> Get()
    {
        std::lock_guard<std::mutex> g(mu);
        return events;
    }
    size_t Count(unsigned short code)
    {
        size_t n = 0;
        for (const auto& e : Get()) n += e.code == code;
        return n;
    }
};

// FixedUserInfo for several sub-channels that start at once.
template <class G>
class SharedUserInfo : public FixedUserInfo<G> {
public:
    MoxResult UpdateAuthData(int mode, _BIN* out) override
    {
        std::lock_guard<std::mutex> g(mu_);
        return FixedUserInfo<G>::UpdateAuthData(mode, out);
    }

private:
    std::mutex mu_;
};

template <class G>
class MultiFixture : public ::testing::Test {
protected:
    using Channel = typename Gen<G>::Channel;
    using Base = TChannel<G>;
    // The broadcast start's message type (the first message of an uplink).
    static constexpr uint16_t kStartType() { return Gen<G>::kStart; }

    ScopedConfig<G> config;
    ScopedTimings timings;
    ScopedRedirServer<G> redir;
    SharedUserInfo<G> user;
    MasterEvents events;
    std::vector<std::unique_ptr<testsvc::CTestService>> svcs;
    uint16_t port = 0;
    std::vector<std::unique_ptr<Description>> descs;
    std::unique_ptr<Channel> master;

    void TearDown() override
    {
        if (master) master->Close();
        master.reset();
        for (auto& s : svcs) s->Stop();
    }

    // n services on one port, service i at AddressOf(i) handing out ChannelIdOf(i).
    void StartServices(int n)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            svcs.clear();
            port = 0;
            bool ok = true;
            for (int i = 0; i < n && ok; ++i) {
                testsvc::ServiceConfig cfg = ServiceConfig<G>();
                cfg.bindAddress = AddressOf(i);
                cfg.port = port;
                cfg.channelId = ChannelIdOf(i);
                cfg.rootIdAnswer = 77;
                auto svc = std::make_unique<testsvc::CTestService>(cfg);
                ok = svc->Start() == 0u;
                if (ok) {
                    port = svc->Port();
                    svcs.push_back(std::move(svc));
                }
            }
            if (ok) return;
        }
        FAIL() << "no common port for the services";
    }
    // S descriptions; description i has the title "desc-i".
    _CHANNEL_INFO** Descriptions(int S)
    {
        descs.clear();
        infos_.clear();
        for (int i = 0; i < S; ++i) {
            descs.push_back(std::make_unique<Description>());
            std::snprintf(descs.back()->info.title, sizeof(descs.back()->info.title), "desc-%d", i);
            infos_.push_back(&descs.back()->info);
        }
        descs[0]->info.bropt |= ZORVQRX_BROPT_MULTI_SOURCE;
        return infos_.data();
    }
    // The IPv4 list that puts sub-channel k (start order) on service on[k];
    // the other entries name a dead address.
    static std::string ListFor(const std::vector<int>& on)
    {
        // The smallest odd n that gives every sub-channel its own entry.
        size_t n = on.size() * 2 + 1;
        for (size_t c = 1; c <= n; c += 2) {
            bool distinct = true;
            std::vector<bool> used(c, false);
            for (size_t k = 0; k < on.size() && distinct; ++k) {
                const size_t e = multisource::PickServer(k, c).ipv4;
                distinct = !used[e];
                used[e] = true;
            }
            if (distinct) {
                n = c;
                break;
            }
        }
        std::vector<std::string> entries(n, kDeadAddress);
        for (size_t k = 0; k < on.size(); ++k) entries[multisource::PickServer(k, n).ipv4] = AddressOf(on[k]);
        std::string list;
        for (size_t i = 0; i < n; ++i) list += (i ? "|" : "") + entries[i];
        return list;
    }
    // A master of S descriptions for each of G sources, sub-channel k on
    // service on[k]; the redirection server is service `redirect`.
    MoxResult StartMaster(int S, int sources, const std::vector<int>& on, int redirect = 0, int64_t root = 77)
    {
        config.SetParam(ESysParam::QRX_MULTI_SOURCE_NUM, sources);
        config.SetParam(ESysParam::QRX_AUTO_RECAST, 1);  // ZVP's default is 0
        redir.Set(AddressOf(redirect), port);
        master = std::make_unique<Channel>();
        master->SetUserInfo(&user);
        const std::wstring hosts = Wide(ListFor(on));
        return master->MultiStartCastEx(hosts.c_str(), nullptr, port, root, Descriptions(S), S, "pw",
                                        &events, &MasterEvents::Callback, nullptr);
    }
    Base* Sub(int slot) { return master->GetMultiChannel(slot); }
    // Feeds n video units to description idx of every source.
    void Feed(int idx, int n)
    {
        for (int k = 0; k < n; ++k) {
            Unit<G> unit(MOX_MEDIA_VIDEO, 64);
            master->WithSubChannels(idx, [&unit](Base& s) { ASSERT_EQ(0u, s.AddMediaData(&unit.u)); });
        }
    }
    // Waits until service i has the uplink sequence number seq of its channel.
    bool WaitSeq(int i, int64_t seq, int ms = 5000)
    {
        return testsvc::CTestService::WaitUntil(
            [&] { return svcs[i]->Channel(ChannelIdOf(i)).casterLastSeq >= seq; }, ms);
    }
    void ExpectNoViolations()
    {
        for (size_t i = 0; i < svcs.size(); ++i) EXPECT_TRUE(svcs[i]->Violations().empty()) << "service " << i;
    }

private:
    std::vector<_CHANNEL_INFO*> infos_;
};

}  // namespace multitest

// Which probe answers carry filler bytes. A probe request of a few bytes asks
// for up to 64 KiB of filler; answered every time, any host that reaches the
// child listener could fill this node's uplink by reconnecting. A requester
// address gets filler at most once per window (the prober's own filler
// schedule: payload check gap x probe period), other probes are answered
// without it and the prober keeps its last bandwidth figures.
//
// A loopback requester (127.0.0.0/8, ::1) is on this host: its filler never
// crosses the uplink, so it is not limited (nodes of one host probe each
// other freely).
//
// Pure decision: the caller passes the address and the time. The table is
// bounded: addresses whose window has passed are dropped first, and when it is
// still full the one granted longest ago is evicted. Any thread (one lock,
// nothing called under it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/services/CEngineClock.h"
#include "core/services/SysParamNames.h"

class CProbeFillerGate {
public:
    static constexpr size_t kDefaultCapacity = 1024;

    explicit CProbeFillerGate(size_t capacity = kDefaultCapacity);
    CProbeFillerGate(const CProbeFillerGate&) = delete;
    CProbeFillerGate& operator=(const CProbeFillerGate&) = delete;

    // True (and the turn recorded at nowMs) when `address` had no filler in
    // the windowMs before nowMs. An empty address never gets filler.
    [[nodiscard]] bool Take(const std::string& address, uint64_t nowMs, uint64_t windowMs);
    // Take at the engine clock's now, with the window of Config.
    template <class Config>
    [[nodiscard]] bool TakeNow(const std::string& address)
    {
        return Take(address, CEngineClock::TickMs(), WindowMs<Config>());
    }
    // Addresses held.
    size_t Size();
    static bool IsLoopback(const std::string& address);
    // Tests on loopback: loopback requesters are limited like any other.
    void SetLoopbackCounted(bool counted) { loopbackCounted_.store(counted); }

    // The window under generation config Config: gap x period seconds, each at least 1.
    template <class Config>
    static uint64_t WindowMs()
    {
        return WindowMs(Config::Param(ESysParam::QRX_INFO_DEF_PAYLOAD_CHECK_GAP),
                        Config::Param(ESysParam::QRX_INFO_DEF_PERIOD));
    }
    static uint64_t WindowMs(int32_t gap, int32_t periodS);

private:
    struct Entry {
        std::string address;
        uint64_t at;
    };
    using Order = std::list<Entry>;  // oldest grant first

    void DropExpired(uint64_t nowMs, uint64_t windowMs);

    const size_t capacity_;
    std::atomic<bool> loopbackCounted_{false};
    std::mutex lock_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> index_;
};

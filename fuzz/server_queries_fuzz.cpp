// The servers' side of the engine's one-shot queries, fuzzed: the ISP
// query's IP_INFO_RES (header, type, announced length, body); the bandwidth
// probe's download sample on its connection, then, on the connection the
// server opens back to the probe's listener (the connection the probe
// accepts), NEG_ON and the acknowledgement of the upload sample; the
// channel-list query's CHANNEL_LIST_RES read into light channels. The far
// side is in memory (FarSide.h). Byte 0: bit 0 picks the generation, bits 1-2
// the query (0 ISP, 1 probe, 2 and 3 channel list); for the probe, bytes 1-2
// give the length of the first connection's part (big-endian), the rest goes
// over the call-back connection.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CElapsedTime.h"
#include "FarSide.h"
#include "core/services/TBandwidthProbe.h"
#include "core/services/TIspQuery.h"
#include "core/services/TNetProbeTraits.h"
#include "core/overlay/TChannelListQuery.h"
#include "core/wire/MsgGeneration.h"

namespace {

// Every sample takes one second: no attempt measures "no time", so a run
// makes one attempt and one call-back connection.
class FixedStopwatch : public CElapsedTime {
public:
    void Start() override {}
    double End() override { return 1.0; }
};

// Any address: the far side answers every connection.
constexpr uint16_t kPort = 7000;

NetProbeTarget Target()
{
    NetProbeTarget t;
    t.host = L"127.0.0.1";
    t.port = kPort;
    t.netMode = 1;  // the mobile upload size: small samples
    return t;
}

template <class G>
void Isp(const uint8_t* data, size_t size)
{
    typename TNetProbeTraits<G>::NetCapacity capacity;
    farside::Run server(data, size);
    (void)TIspQuery<G>::Run(Target(), false, capacity);
}

template <class G>
void Probe(const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const size_t first = std::min<size_t>(size - 2, (size_t{data[0]} << 8) | data[1]);
    // The probe's connection, then the call-back it accepts.
    farside::Run server({{data + 2, data + 2 + first}, {data + 2 + first, data + size}});
    FixedStopwatch watch;
    typename TBandwidthProbe<G>::Setup s;
    s.target = Target();
    s.stopwatch = &watch;
    (void)TBandwidthProbe<G>::Run(s);
}

template <class G>
void ChannelList(const uint8_t* data, size_t size)
{
    _MY_CHANNEL_INFO rec{};
    const wchar_t kHost[] = L"127.0.0.1";
    for (size_t i = 0; i < sizeof(kHost) / sizeof(kHost[0]); ++i) rec.ip[i] = kHost[i];
    rec.port = kPort;
    rec.chid = 500;
    rec.pchid = 501;
    rec.rchid = 502;
    farside::Run server(data, size);
    typename TChannelListQuery<G>::List list;
    (void)TChannelListQuery<G>::Fetch(rec, &list, TChannelListQuery<G>::kOptRelays | TChannelListQuery<G>::kOptQualities);
}

template <class G>
void Query(int which, const uint8_t* data, size_t size)
{
    if (which == 0)
        Isp<G>(data, size);
    else if (which == 1)
        Probe<G>(data, size);
    else
        ChannelList<G>(data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const int which = (data[0] >> 1) & 3;
    if (data[0] & 1)
        Query<ZVPGeneration>(which, data + 1, size - 1);
    else
        Query<QRXGeneration>(which, data + 1, size - 1);
    return 0;
}

// The servers' side of the engine's one-shot queries, fuzzed: the ISP
// query's IP_INFO_RES (header, type, announced length, body); the bandwidth
// probe's download sample on its connection, then, on the connection the
// server opens back to the probe's listener, NEG_ON and the acknowledgement
// of the upload sample; the channel-list query's CHANNEL_LIST_RES read into
// light channels. Byte 0: bit 0 picks the generation, bits 1-2 the query
// (0 ISP, 1 probe, 2 and 3 channel list); for the probe, bytes 1-2 give the
// length of the first connection's part (big-endian), the rest goes over the
// call-back connection.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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

NetProbeTarget Target(uint16_t port)
{
    NetProbeTarget t;
    t.host = L"127.0.0.1";
    t.port = port;
    t.netMode = 1;  // the mobile upload size: small samples
    return t;
}

template <class G>
void Isp(const farside::Listener& server, const uint8_t* data, size_t size)
{
    typename TNetProbeTraits<G>::NetCapacity capacity;
    farside::Session session(server, data, size);
    (void)TIspQuery<G>::Run(Target(server.port()), false, capacity);
}

template <class G>
void Probe(const farside::Listener& server, const uint8_t* data, size_t size)
{
    if (size < 2) return;
    const size_t first = std::min<size_t>(size - 2, (size_t{data[0]} << 8) | data[1]);
    const uint8_t* back = data + 2 + first;
    const size_t backSize = size - 2 - first;
    std::mutex mu;
    std::vector<uint8_t> heard;
    std::thread callBack;
    {
        // The probe's NEG_START names its listener's port right behind the
        // header; the server then connects back and plays the rest there.
        farside::Session session(server, data + 2, first, [&](const uint8_t* p, size_t n) {
            std::lock_guard<std::mutex> g(mu);
            if (callBack.joinable() || heard.size() >= G::kHeaderSize + 2) return;
            heard.insert(heard.end(), p, p + n);
            if (heard.size() < G::kHeaderSize + 2) return;
            const uint16_t port = static_cast<uint16_t>((heard[G::kHeaderSize] << 8) | heard[G::kHeaderSize + 1]);
            std::vector<uint8_t> bytes(back, back + backSize);
            callBack = std::thread([port, bytes] {
                const int fd = farside::ConnectLoopback(port);
                if (fd < 0) return;
                farside::Play(fd, bytes.data(), bytes.size(), nullptr);
                ::close(fd);
            });
        });
        FixedStopwatch watch;
        typename TBandwidthProbe<G>::Setup s;
        s.target = Target(server.port());
        s.stopwatch = &watch;
        (void)TBandwidthProbe<G>::Run(s);
    }
    if (callBack.joinable()) callBack.join();
}

template <class G>
void ChannelList(const farside::Listener& server, const uint8_t* data, size_t size)
{
    _MY_CHANNEL_INFO rec{};
    const wchar_t kHost[] = L"127.0.0.1";
    for (size_t i = 0; i < sizeof(kHost) / sizeof(kHost[0]); ++i) rec.ip[i] = kHost[i];
    rec.port = server.port();
    rec.chid = 500;
    rec.pchid = 501;
    rec.rchid = 502;
    farside::Session session(server, data, size);
    typename TChannelListQuery<G>::List list;
    (void)TChannelListQuery<G>::Fetch(rec, &list, TChannelListQuery<G>::kOptRelays | TChannelListQuery<G>::kOptQualities);
}

template <class G>
void Query(const farside::Listener& server, int which, const uint8_t* data, size_t size)
{
    if (which == 0)
        Isp<G>(server, data, size);
    else if (which == 1)
        Probe<G>(server, data, size);
    else
        ChannelList<G>(server, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static farside::Listener server;
    if (size == 0 || !server.ok()) return 0;
    const int which = (data[0] >> 1) & 3;
    if (data[0] & 1)
        Query<ZVPGeneration>(server, which, data + 1, size - 1);
    else
        Query<QRXGeneration>(server, which, data + 1, size - 1);
    return 0;
}

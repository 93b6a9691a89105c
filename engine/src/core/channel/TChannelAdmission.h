// A channel's bandwidth arithmetic and its admission of child peers, both
// generations: the bandwidth one sub-stream needs, the test whether one more
// child can be served, the uplink-budget correction when children add or
// drop sub-streams, and the depth, head-sequence, latency and queue-time
// queries the overlay and the message writers ask the channel.
//
// Decision code: each function takes what the channel read (its state, the
// configuration, the network capacity) as arguments, and walks the
// in-streams through the channel's ForEachInStream-like callable
// (forEach(f) calls f(TInStream<G>&) for each in-stream in index order), so
// a test drives it with fake in-streams and set values. The channel
// (TChannel) gathers the arguments; nothing here holds a lock of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MoxResult.h"
#include "core/channel/TChannelTraits.h"
#include "core/channel/TNetworkStatusText.h"
#include "core/overlay/TInStream.h"
#include "core/services/CNetCapacity.h"
#include "core/wire/MsgLog.h"

// Every line of the admission test is at level 3.
#define ADM_LOG(func, fmt, ...) MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, func, fmt __VA_OPT__(, ) __VA_ARGS__)

template <class G>
class TChannelAdmission {
public:
    using Tr = TChannelTraits<G>;
    using Seq = typename G::Seq;

    // The in-stream's sampling is not ready yet.
    static constexpr MoxResult kQualityNotReady = 0xE0000702;
    // One second in the media queue's 100-ns time units.
    static constexpr int64_t kSecond = 10000000;
    // The depth that stands for "unknown" (a stopped channel, no in-streams).
    static constexpr int kNoDepth = 128;

    // What the bandwidth arithmetic reads of the channel.
    struct StreamRates {
        uint32_t video = 0;  // kbit/s (the information record's video bit rate)
        uint32_t audio = 0;  // kbit/s
        int subStreams = 1;  // N
    };

    // The admission test's inputs, besides the in-streams and the queue.
    struct Request {
        int netMode = 0;
        bool hasChildren = false;
        int totalStreams = 0;  // sub-streams served to all children
        int maxRelays = 5;     // per peer and sub-stream
        float factor = 1.5f;   // bandwidth weighting factor
        StreamRates rates;
        uint32_t upBW = 0;  // the peer uplink budget, kbit/s
    };

    // factor x (video + audio) / N, single precision: what one sub-stream needs.
    static float MinBW(float factor, const StreamRates& r)
    {
        return factor * static_cast<float>(static_cast<uint64_t>(r.video) + r.audio) /
               static_cast<float>(std::max(1, r.subStreams));
    }
    // video + audio: the whole stream.
    static float RequestedBW(const StreamRates& r)
    {
        return static_cast<float>(static_cast<uint64_t>(r.video) + r.audio);
    }
    // The whole number part of MinBW, kbit/s per sub-stream.
    static uint32_t LoadPerStream(float factor, const StreamRates& r)
    {
        const float v = MinBW(factor, r);
        if (!(v > 0.0f)) return 0;
        return v >= static_cast<float>(netcap::kMaxRate) ? netcap::kMaxRate : static_cast<uint32_t>(v);
    }

    // Whether one more child can be served. bufferedVideo() gives the media
    // queue's video time (100 ns); it is asked only once the cheaper tests
    // passed. The caller refuses a stopped channel before asking.
    template <class ForEach, class Buffered>
    static bool IsBWAvailable(const Request& q, ForEach&& forEach, Buffered&& bufferedVideo)
    {
        static constexpr const char* func = "IsBWAvailable";
        if (!q.hasChildren || q.netMode == -1 || q.netMode > 1) return false;
        const int n = std::max(1, q.rates.subStreams);
        ADM_LOG(func, "total streams=%d", q.totalStreams);
        const int64_t maxStreams = static_cast<int64_t>(q.maxRelays) * n;
        if (q.totalStreams >= maxStreams) {
            ADM_LOG(func, "error:too many child(cur=%d,max=%d)", q.totalStreams, static_cast<int>(maxStreams));
            return false;
        }
        const float up = static_cast<float>(q.upBW);
        const float perStream = MinBW(q.factor, q.rates);
        ADM_LOG(func, "bw usage=%f(cur=%f)", static_cast<double>(static_cast<float>(q.totalStreams) * perStream),
            static_cast<double>(up));
        if (perStream > up) {
            ADM_LOG(func, "error:out of bandwidth(c=%f,r=%f)", static_cast<double>(up), static_cast<double>(perStream));
            return false;
        }
        // 6 s or more of buffered video: no need to measure.
        if (bufferedVideo() / kSecond > 5) return true;

        double nominalSum = 0, receivedSum = 0;
        int count = 0;
        bool refused = false;
        forEach([&](TInStream<G>& s) {
            if (refused) return;
            double nominal = 0, received = 0;
            const MoxResult rc = s.GetCurQuality(nominal, received);
            if (rc == kQualityNotReady) {
                ADM_LOG(func, "error:not yet ready for new data");
                return;
            }
            if (rc != mox::kOk) {
                ADM_LOG(func, "error[0x%08X]:N/A quality data(%s,idx=%d)", rc, ParentText(s).c_str(),
                    s.GetIdx());
                refused = true;
                return;
            }
            if (received == 0) {
                ADM_LOG(func, "error:no data detected(%f/%f,%s,idx=%d)", received, nominal,
                    ParentText(s).c_str(), s.GetIdx());
                refused = true;
                return;
            }
            nominalSum += nominal;
            receivedSum += received;
            ++count;
        });
        if (refused) return false;
        const double expected =
            count * (static_cast<double>(q.rates.video) + static_cast<double>(q.rates.audio)) * 1.5 / n;
        nominalSum = std::min(nominalSum, expected);
        ADM_LOG(func, "current network quality(%f/%f)", receivedSum, nominalSum);
        if (!(nominalSum > 0) || !(receivedSum > 0)) {
            ADM_LOG(func, "error:no data detected(%f/%f)", receivedSum, nominalSum);
            return false;
        }
        if (nominalSum > receivedSum && receivedSum / nominalSum < 0.6) {
            ADM_LOG(func, "error:can't serve");
            return false;
        }
        return true;
    }

    // What the served sub-streams take of the uplink, capped like the budget.
    static uint32_t ServedLoad(int streams, float factor, const StreamRates& r)
    {
        const uint64_t count = static_cast<uint64_t>(std::max(streams, 0));
        return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{LoadPerStream(factor, r)} * count, netcap::kMaxRate));
    }
    // Moves the peer uplink budget by streams x the per-stream load: down
    // for streams >= 1, up otherwise. The amount is bounded by the budget's
    // cap, so a huge count saturates the budget rather than wrapping.
    static void CorrectBandwidth(int streams, float factor, const StreamRates& r, CNetCapacity& capacity)
    {
        static constexpr const char* func = "CorrectBandwidth";
        MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, func, "start");
        const uint32_t load = LoadPerStream(factor, r);
        MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, func, "stream=%d,curBW=%u,loadBW=%u", streams, capacity.GetPeerUpBW(),
                 load);
        const uint64_t count = static_cast<uint64_t>(std::llabs(static_cast<long long>(streams)));
        const auto amount = static_cast<unsigned>(std::min<uint64_t>(uint64_t{load} * count, netcap::kMaxRate));
        if (streams >= 1)
            capacity.DecPeerUpBW(amount);
        else
            capacity.IncPeerUpBW(amount);
        (void)capacity.RefreshUpBW();
    }

    // ---- queries ----
    // The largest header depth over the in-streams: 128 when stopped, 0
    // without in-streams.
    template <class ForEach>
    static int GetMaxDepth(bool stopped, ForEach&& forEach)
    {
        if (stopped) return kNoDepth;
        int depth = 0;
        forEach([&](TInStream<G>& s) { depth = std::max(depth, s.GetDepth()); });
        return depth;
    }
    // The smallest header depth, from 128 down: 128 when stopped or without
    // in-streams.
    template <class ForEach>
    static int GetMinDepth(bool stopped, ForEach&& forEach)
    {
        if (stopped) return kNoDepth;
        int depth = kNoDepth;
        forEach([&](TInStream<G>& s) { depth = std::min(depth, s.GetDepth()); });
        return depth;
    }
    // The smallest sequence number above 0 at the heads of the in-streams
    // (peeked); 0 when stopped or when no head holds one.
    template <class ForEach>
    static Seq GetMinSeq(bool stopped, ForEach&& forEach)
    {
        if (stopped) return 0;
        Seq best = 0;
        forEach([&](TInStream<G>& s) {
            Seq head = 0;
            if (!s.PeekHeadSeq(head) || !(head > 0)) return;
            if (best == 0 || head < best) best = head;
        });
        return best;
    }
    // Whether the channel lags `lag` seconds behind its server, at least the limit.
    static bool IsItTooLate(int lag, int limit)
    {
        if (lag < limit) return false;
        MSG_LOGA(MOX_LOG_INFO, Tr::kLogFile, "IsItTooLate", "too much latency=%d(%d)", lag, limit);
        return true;
    }
    // Queue time offered to new parents: whole seconds of buffered video,
    // clamped to 4..6, minus 3.
    static uint32_t GetAvailQTime(int64_t bufferedVideo)
    {
        const int64_t g = std::clamp<int64_t>(bufferedVideo / kSecond, 4, 6);
        return static_cast<uint32_t>(g - 3);
    }


private:
    // The parent as the status text shows it (channel id, addresses, port).
    static std::string ParentText(TInStream<G>& s) { return TNetworkStatusText<G>::PeerText(s.GetParent()); }
};

#undef ADM_LOG

// The bandwidth check of one parent link, as a function of its inputs: the
// buffered queue time, the link's sampling time and counters, and the quality
// figures of its attached in-streams. It decides the next sampling time, which
// in-streams get a low- or zero-bandwidth notice, the counters to keep and the
// receive time-out. The link gathers the inputs under its in-stream table
// lock and applies the decision there; both buffer strategies live here.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "MoxResult.h"

class CParentBandwidthCheck {
public:
    // Quality sampling not ready yet: the in-stream is left out.
    static constexpr MoxResult kNotReady = 0xE0000702;

    struct Stream {
        int idx = 0;             // sub-stream index (slot)
        int64_t lastSeq = 0;     // next sequence number it expects (signed view of both generations)
        MoxResult quality = 0;   // GetCurQuality's code
        double nominal = 0;      // kbit/s, valid when quality is 0
        double received = 0;
    };

    struct Input {
        bool newStrategy = true;    // QRX_OLD_BUF_STRATEGY is 0
        int64_t queueGap = 0;       // buffered video time, 100 ns units
        bool tooLate = false;       // the channel lags past its allowed latency
        int sampling = 3;           // the link's sampling time before this check (entry)
        int prevQueueTime = 0;
        int lowBwSeconds = 0;
        int queueShrink = 0;
        int slots = 0;              // size of the in-stream table (sub-stream count)
        double channelKbps = 0;     // video + audio kbit/s
        std::vector<Stream> streams;  // attached in-streams in index order
    };

    enum class Event {
        None,
        DeadPeer,          // nothing attached
        NoQualityCounted,  // every in-stream was skipped or flagged
        NoData,            // received sum 0: every in-stream told
        BottleNeck,        // ratio < 0.6: half of the table told
        SlightBottleNeck,  // ratio < 0.8 and the queue shrank: a quarter told
        SteadyLow,         // steady low bandwidth (I): the laggard told
        SteadyShrink,      // the queue keeps shrinking (II): the laggard told
    };

    struct Decision {
        int queueTime = 0;          // q, whole seconds rounded
        int sampling = 1;           // next sampling time (window and wait)
        int recvTimeoutMs = 1000;   // the link socket's receive time-out
        int prevQueueTime = 0;
        int lowBwSeconds = 0;
        int queueShrink = 0;
        bool notified = false;      // some in-stream got a notice
        Event event = Event::None;
        int count = 0;              // in-streams whose quality was counted
        double nominalSum = 0;      // after the cap
        double receivedSum = 0;
        double ratio = 0;
        std::vector<int> zeroBw;    // indices told code 2 (no data / no quality)
        std::vector<int> lowBw;     // indices told code 1
    };

    static Decision Run(const Input& in)
    {
        Decision d;
        d.prevQueueTime = in.prevQueueTime;
        d.lowBwSeconds = in.lowBwSeconds;
        d.queueShrink = in.queueShrink;

        const int64_t ms = in.queueGap / 10000;
        d.queueTime = static_cast<int>(std::floor(static_cast<double>(ms) / 1000.0 + 0.5));
        const int q = d.queueTime;
        const int entry = in.sampling;
        int s = q > 0 ? q : 1;
        if (in.tooLate) s = std::min(s, 3);

        if (in.streams.empty()) {
            d.event = Event::DeadPeer;
            return Finish(in, d, s);
        }
        for (const Stream& st : in.streams) {
            if (st.quality == kNotReady) continue;
            if (st.quality != 0) {
                d.zeroBw.push_back(st.idx);
                d.notified = true;
                continue;
            }
            if (st.received == 0) {
                d.zeroBw.push_back(st.idx);
                d.notified = true;
            }
            d.nominalSum += st.nominal;
            d.receivedSum += st.received;
            ++d.count;
        }
        if (d.count == 0 || d.notified) {
            if (d.count == 0 && !d.notified) d.event = Event::NoQualityCounted;
            return Finish(in, d, s);
        }

        const double factor = in.newStrategy ? 2.0 : 1.5;
        if (in.slots > 0) {
            const double cap = static_cast<double>(static_cast<float>(d.count)) * factor * in.channelKbps /
                               static_cast<double>(static_cast<float>(in.slots));
            d.nominalSum = std::min(d.nominalSum, cap);
        }
        if (!(d.receivedSum > 0) || !(d.nominalSum > 0)) {
            if (d.receivedSum == 0) {
                d.event = Event::NoData;
                for (const Stream& st : in.streams) d.lowBw.push_back(st.idx);
                d.notified = true;
            }
            return Finish(in, d, s);
        }
        if (d.nominalSum <= d.receivedSum) return Finish(in, d, s);

        const double r = d.receivedSum / d.nominalSum;
        d.ratio = r;
        return in.newStrategy ? RunNew(in, d, s, r, entry, q) : RunOld(in, d, s, r, entry);
    }

    // The in-streams that a notice of `ev` reaches, out of the attached ones
    // in index order (Half and Quarter are counted against the table size).
    static void Pick(const Input& in, Event ev, std::vector<int>& out)
    {
        size_t n = 0;
        if (ev == Event::BottleNeck) n = static_cast<size_t>(std::max(1, in.slots / 2));
        else if (ev == Event::SlightBottleNeck) n = static_cast<size_t>(std::max(1, in.slots / 4));
        else if (ev == Event::SteadyLow || ev == Event::SteadyShrink) {
            const Stream* min = nullptr;
            for (const Stream& st : in.streams)
                if (min == nullptr || st.lastSeq < min->lastSeq) min = &st;
            if (min != nullptr) out.push_back(min->idx);
            return;
        }
        for (size_t i = 0; i < in.streams.size() && i < n; ++i) out.push_back(in.streams[i].idx);
    }

    // The sampling time that the last step keeps, and the receive time-out.
    static int MapSampling(int s) { return s >= 14 ? 10 : (s >= 4 ? s - 3 : 1); }
    static int RecvTimeoutMs(bool newStrategy, int s)
    {
        const int64_t ms = static_cast<int64_t>(s) * 1000;
        return static_cast<int>(std::clamp<int64_t>(ms, newStrategy ? 250 : 1000, 15000));
    }

private:
    static void Notice(const Input& in, Decision& d, Event ev)
    {
        d.event = ev;
        d.notified = true;
        Pick(in, ev, d.lowBw);
    }

    static Decision RunNew(const Input& in, Decision& d, int s, double r, int entry, int q)
    {
        if (r < 0.6) {
            if (s >= 7) {
                --s;
            } else {
                Notice(in, d, Event::BottleNeck);
                d.lowBwSeconds = 0;
                d.queueShrink = 0;
                return Finish(in, d, s);
            }
        } else if (r < 0.8) {
            if (s >= 5) {
                --s;
            } else if (in.prevQueueTime > q) {
                Notice(in, d, Event::SlightBottleNeck);
                d.lowBwSeconds = 0;
                d.queueShrink = 0;
                return Finish(in, d, s);
            }
        }
        if (r < 0.9 && entry <= 5) {
            d.lowBwSeconds += entry;
            if (static_cast<uint32_t>(d.lowBwSeconds) >= 15) {
                Notice(in, d, Event::SteadyLow);
                d.lowBwSeconds = 0;
                d.queueShrink = 0;
            }
            if (in.prevQueueTime > q) {
                const int before = d.queueShrink++;
                if (before >= 2) {
                    Notice(in, d, Event::SteadyShrink);
                    d.lowBwSeconds = 0;
                    d.queueShrink = 0;
                }
            } else {
                d.queueShrink = 0;
            }
        } else {
            d.lowBwSeconds = 0;
            d.queueShrink = 0;
        }
        return Finish(in, d, s);
    }

    static Decision RunOld(const Input& in, Decision& d, int s, double r, int entry)
    {
        if (r < 0.6 && s < 7) {
            Notice(in, d, Event::BottleNeck);
            d.lowBwSeconds = 0;
            return Finish(in, d, s);
        }
        if (r < 0.6) --s;
        else if (r < 0.8) s = std::max(s, 2) - 1;
        if (r < 0.9 && entry <= 3) {
            d.lowBwSeconds += entry;
            if (static_cast<uint32_t>(d.lowBwSeconds) >= 30) {
                Notice(in, d, Event::SteadyLow);
                d.lowBwSeconds = 0;
            }
        } else {
            d.lowBwSeconds = 0;
        }
        return Finish(in, d, s);
    }

    static Decision Finish(const Input& in, Decision& d, int s)
    {
        d.sampling = MapSampling(s);
        if (in.newStrategy) d.prevQueueTime = d.queueTime;
        d.recvTimeoutMs = RecvTimeoutMs(in.newStrategy, d.sampling);
        return d;
    }
};

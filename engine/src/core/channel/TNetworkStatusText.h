// A channel's network status text, both generations: monitor pages and the
// C interface parse it field by field, so its form is fixed:
//
//   idx=-1&parent=<server>;idx=<i>&parent=<peer>&reqbw=<n>&realbw=<n>&queue=<n>&lastseq=<n>;...
//
// one entry for the server, then one per receive sub-stream; entries are
// separated by ';', fields by '&', with no trailing separator. A peer is
// written "%lld@[%s(%s)]:%d" (channel id, IPv4 text, IPv6 text, port).
// reqbw and realbw are kbit/s truncated to whole numbers.
//
// QRX lists the sub-streams that measured a nominal rate first, then those
// that have not (pending) at the average nominal rate of the measured ones
// and a received rate of 0; without any measure only the server entry
// remains. ZVP lists every sub-stream in index order with its own values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/channel/TChannelTraits.h"
#include "core/overlay/TInStream.h"
#include "core/wire/MsgPeerRecord.h"

template <class G>
class TNetworkStatusText {
public:
    using Tr = TChannelTraits<G>;

    // What an entry shows of one in-stream, read once.
    struct StreamFacts {
        int idx = 0;
        std::string parent;
        int queue = 0;
        long long lastSeq = 0;
    };

    static std::string PeerText(int64_t chid, const std::string& ipv4, const std::string& ipv6, int port)
    {
        char buf[200];
        std::snprintf(buf, sizeof(buf), "%lld@[%s(%s)]:%d", static_cast<long long>(chid), ipv4.c_str(),
                      ipv6.c_str(), port);
        return buf;
    }
    static std::string PeerText(const MsgPeerRecord& p) { return PeerText(p.chid, p.ipv4, p.ipv6, p.port); }

    static StreamFacts Facts(TInStream<G>& s)
    {
        StreamFacts f;
        f.idx = s.GetIdx();
        f.parent = PeerText(s.GetParent());
        f.queue = s.GetQueueLength();
        f.lastSeq = static_cast<long long>(s.GetLastSeq());
        return f;
    }

    // Appends one sub-stream entry, behind a ';' unless the text is empty.
    static void MakeStreamStatusText(std::string& text, const StreamFacts& f, double reqbw, double realbw)
    {
        char buf[80];
        if (!text.empty()) text += ';';
        std::snprintf(buf, sizeof(buf), "idx=%d&parent=", f.idx);
        text += buf;
        text += f.parent;
        std::snprintf(buf, sizeof(buf), "&reqbw=%d&realbw=%d&queue=%d&lastseq=%lld", Whole(reqbw), Whole(realbw),
                      f.queue, f.lastSeq);
        text += buf;
    }
    static void MakeStreamStatusText(std::string& text, TInStream<G>& s, double reqbw, double realbw)
    {
        MakeStreamStatusText(text, Facts(s), reqbw, realbw);
    }

    // The whole text: the server entry, then the sub-streams met by
    // forEach(f), which calls f(TInStream<G>&) for each in index order.
    template <class ForEach>
    static std::string Build(const std::string& serverText, ForEach&& forEach)
    {
        std::string text = "idx=-1&parent=" + serverText;
        std::vector<StreamFacts> pending;
        double total = 0;
        int slots = 0;
        forEach([&](TInStream<G>& s) {
            ++slots;
            double nominal = 0, received = 0;
            if (s.GetCurQuality(nominal, received) != mox::kOk) nominal = received = 0;
            if constexpr (Tr::kStatusAveragesPending) {
                if (nominal > 0) {
                    MakeStreamStatusText(text, s, nominal, received);
                    total += nominal;
                } else {
                    pending.push_back(Facts(s));
                }
            } else {
                MakeStreamStatusText(text, s, nominal, received);
            }
        });
        if (total > 0 && !pending.empty()) {
            const double average = total / (slots - static_cast<int>(pending.size()));
            for (const StreamFacts& f : pending) MakeStreamStatusText(text, f, average, 0);
        }
        return text;
    }

private:
    // Truncated toward zero, within the int range (NaN gives 0).
    static int Whole(double v)
    {
        if (!(v == v)) return 0;
        if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
        if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
        return static_cast<int>(v);
    }
};

// What differs between the QRX and ZVP data-gathering threads: the type-J
// status line with its sender and down-rate source, and the form of two log
// lines. TDataGathering reads nothing of its generation elsewhere.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "CMoxLog.h"
#include "CStdStr.h"
#include "core/wire/MsgGeneration.h"
#include "zorvqrx/zorvqrx.hpp"
#include "zorvqrx/zorvqrx_network.h"

template <class G>
struct TDataGatheringTraits;

template <>
struct TDataGatheringTraits<QRXGeneration> {
    using Seq = QRXGeneration::Seq;
    static constexpr int kEndLogLevel = MOX_LOG_INFO;
    // The start search's "cur_min_seq" line names the data type.
    static constexpr bool kMinSeqLineHasType = true;

    // The type-J line: channel id, the jumped sequence number, the one before
    // it, the parent's address, the buffered seconds, the excess over the
    // allowance, the measured down rate.
    static std::string JumpLine(long long chid, Seq seq, Seq last, const std::string& ip, int64_t gap,
                                uint32_t index)
    {
        char buf[512];
        std::snprintf(buf, sizeof(buf), "Type=J&ChID=%lld&NetDelay=%lld&AVDelay=%lld&ConnectIP=%s&Gap=%lld&Index=%u&DnBw=%d",
                      chid, static_cast<long long>(seq), static_cast<long long>(last), ip.c_str(),
                      static_cast<long long>(gap), index, static_cast<int>(QRX_GetPeerDnBW()));
        return buf;
    }
    static void SendStatusLine(const CStdStr<wchar_t>& query) { SendHttpLog(query); }
};

template <>
struct TDataGatheringTraits<ZVPGeneration> {
    using Seq = ZVPGeneration::Seq;
    static constexpr int kEndLogLevel = MOX_LOG_EOPR;
    static constexpr bool kMinSeqLineHasType = false;

    static std::string JumpLine(long long chid, Seq seq, Seq last, const std::string& ip, int64_t gap,
                                uint32_t index)
    {
        char buf[512];
        std::snprintf(buf, sizeof(buf), "Type=J&ChID=%lld&NetDelay=%u&AVDelay=%u&ConnectIP=%s&Gap=%u&Index=%u&DnBw=%d",
                      chid, seq, last, ip.c_str(), static_cast<unsigned>(gap), index,
                      static_cast<int>(ZVP_GetPeerDnBW()));
        return buf;
    }
    static void SendStatusLine(const CStdStr<wchar_t>& query) { zvp_SendHttpLog(query); }
};

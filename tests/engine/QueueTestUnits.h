// Units for the media queue tests: holders filled from a record built with
// explicit fields, the way a parent link fills a received unit.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <vector>

#include "core/wire/CMediaAttr.h"
#include "CQRXStreamData.h"
#include "CZVPStreamData.h"
#include "MoxBin.h"

namespace qtest {

constexpr uint32_t V = MOX_MEDIA_VIDEO;
constexpr uint32_t A = MOX_MEDIA_AUDIO;
constexpr uint32_t kKey = CMediaAttr::kKeyFrame;
constexpr uint32_t kSkip = 0x00020000;
constexpr int64_t kSec = 10000000;  // one second in 100 ns

template <class H>
struct GenOf;
template <>
struct GenOf<CQRXStreamData> {
    using type = QRXGeneration;
};
template <>
struct GenOf<CZVPStreamData> {
    using type = ZVPGeneration;
};

// A unit of data type `type`; its payload is `payloadLen` bytes derived from seq.
template <class H>
H* Make(uint32_t type, uint64_t seq, uint64_t typeSeq, uint32_t attr, int64_t time, uint32_t payloadLen = 8)
{
    using G = typename GenOf<H>::type;
    std::vector<unsigned char> payload(payloadLen);
    for (uint32_t i = 0; i < payloadLen; ++i) payload[i] = static_cast<unsigned char>(seq + i);
    TMediaData<G> rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.seq = static_cast<typename G::Seq>(seq);
    rec.typeSeq = static_cast<typename G::Seq>(typeSeq);
    rec.attr = attr;
    rec.timestamp = time;
    rec.payload.size = payloadLen;
    rec.payload.data = payload.data();
    H* h = new H(type, static_cast<unsigned int>(H::GetMediaDataLen(&rec)));
    EXPECT_EQ(0u, H::SerializeMediaData(h->GetUnit()->data, h->GetUnit()->size, &rec));
    EXPECT_EQ(0u, h->FillFromUnit(0));
    return h;
}

// What a read handed out; the payload is freed here.
struct Got {
    uint32_t rc = 0;
    uint32_t type = 0;
    int64_t seq = -1;
    int64_t typeSeq = -1;
    uint32_t attr = 0;
    int64_t time = 0;
    uint32_t payloadLen = 0;
};
template <class Ex>
Got Take(uint32_t rc, Ex& out)
{
    Got g;
    g.rc = rc;
    if (rc == 0) {
        g.type = out.type;
        g.seq = static_cast<int64_t>(out.seq);
        g.typeSeq = static_cast<int64_t>(out.typeSeq);
        g.attr = out.attr;
        g.time = out.timestamp;
        g.payloadLen = out.payload.size;
        _BIN b = out.payload;
        BINReset(&b);
    }
    return g;
}
template <class Q, class Ex>
Got Read(Q& q, uint32_t type)
{
    Ex out;
    std::memset(&out, 0, sizeof(out));
    const uint32_t rc = q.GetData(type, &out);
    return Take(rc, out);
}

template <class H>
void FreeAll(std::deque<H*>& d)
{
    for (H* h : d) delete h;
    d.clear();
}
template <class H>
void FreeAll(std::list<H*>& d)
{
    for (H* h : d) delete h;
    d.clear();
}
template <class H, class C>
std::vector<int64_t> Seqs(const C& c)
{
    std::vector<int64_t> v;
    for (const H* h : c) v.push_back(static_cast<int64_t>(h->GetSeqNum()));
    return v;
}

}  // namespace qtest

// The viewer's reassembly of chunked video units over arbitrary unit
// sequences taken from the media queue of either generation (attributes,
// lengths, per-type numbers from the input), checked against a plain model
// of the rules: same units out, same bytes, nothing past the bound.
//
// Input: records of [flags][per-type number][length][length bytes]; flags
// bit 0 chunk, 1 first, 2 middle, 3 last, 4 key frame, 5 generation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CQRXMediaQueue.h"
#include "CZVPMediaCQueue.h"
#include "core/channel/TChunkAssembly.h"
#include "core/wire/CMediaAttr.h"
#include "core/wire/TMediaRecord.h"

namespace {

// A record's length is one byte, so a single unit holds at most 255 bytes and it takes at least
// two chunks to pass this bound.
constexpr uint64_t kBound = 300;

struct In {
    uint32_t attr;
    uint32_t typeSeq;
    std::vector<unsigned char> bytes;
};
struct Out {
    uint32_t typeSeq;
    std::vector<unsigned char> bytes;
};

// Keeps at most one unit under assembly in cur, with pending telling whether cur may still grow.
// Whatever is still pending when the units run out is dropped.
std::vector<Out> Model(const std::vector<In>& units)
{
    std::vector<Out> out;
    bool pending = false;
    Out cur{};
    for (const In& u : units) {
        const CMediaAttr a(u.attr);
        if (!a.IsChunk()) {
            // A whole unit goes straight out and discards a half-built one, so chunks that follow
            // it are ignored until a new first chunk.
            pending = false;
            out.push_back({u.typeSeq, u.bytes});
        } else if (a.IsFirstChunk()) {
            // First is tested before last, so a chunk flagged as both opens a unit here and does
            // not complete it. A new first chunk replaces a pending one.
            pending = u.bytes.size() <= kBound;
            cur = {u.typeSeq, u.bytes};
        } else if (!a.IsMiddleChunk() && !a.IsLastChunk()) {
        } else if (!pending || u.typeSeq != cur.typeSeq) {
            // A continuation with another number ends the pending unit for good: later chunks
            // carrying the right number do not revive it.
            pending = false;
        } else if (cur.bytes.size() + u.bytes.size() > kBound) {
            // Exactly 300 bytes still pass: 200 held plus 100 go on, 200 plus 101 drop the unit.
            pending = false;
        } else {
            cur.bytes.insert(cur.bytes.end(), u.bytes.begin(), u.bytes.end());
            if (a.IsLastChunk()) {
                out.push_back(cur);
                pending = false;
            }
        }
    }
    return out;
}

template <class G, class Queue, class Holder>
void Run(const std::vector<In>& units)
{
    Queue q;
    uint64_t seq = 1;
    for (const In& u : units) {
        TMediaData<G> rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.seq = static_cast<typename G::Seq>(seq++);
        rec.typeSeq = static_cast<typename G::Seq>(u.typeSeq);
        rec.attr = u.attr;
        // seq has already moved on here, so the first unit gets number 1 and timestamp 2000.
        rec.timestamp = static_cast<int64_t>(seq) * 1000;
        rec.payload.size = static_cast<uint32_t>(u.bytes.size());
        rec.payload.data = const_cast<unsigned char*>(u.bytes.data());
        auto* h = new Holder(MOX_MEDIA_VIDEO, static_cast<unsigned int>(Holder::GetMediaDataLen(&rec)));
        // The steps run in this order and stop at the first failure; until AddData succeeds the
        // holder belongs to this loop, hence the delete.
        if (Holder::SerializeMediaData(h->GetUnit()->data, h->GetUnit()->size, &rec) != 0 || h->FillFromUnit(0) != 0 ||
            q.AddData(h) != 0) {
            delete h;
            return;  // a unit the queue does not take: nothing to compare
        }
    }
    std::vector<Out> got;
    TChunkAssembly<G> assembly(kBound, "fuzz", "fuzz");
    for (;;) {
        TMediaDataEx<G> u;
        std::memset(&u, 0, sizeof(u));
        if (q.GetData(MOX_MEDIA_VIDEO, &u) != 0) break;
        TMediaDataEx<G> o;
        std::memset(&o, 0, sizeof(o));
        if (assembly.Feed(u, &o) == TChunkAssembly<G>::EFeed::Complete) {
            if (CMediaAttr(o.attr).IsChunk() && o.payload.size > kBound) abort();
            got.push_back({static_cast<uint32_t>(o.typeSeq),
                           std::vector<unsigned char>(o.payload.data, o.payload.data + o.payload.size)});
            BINReset(&o.payload);
        }
    }
    const std::vector<Out> want = Model(units);
    // The counts are compared first because the loop below indexes both lists by the size of got.
    if (got.size() != want.size()) abort();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].typeSeq != want[i].typeSeq || got[i].bytes != want[i].bytes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<In> units;
    bool zvp = false;
    size_t at = 0;
    while (at + 3 <= size && units.size() < 512) {
        const uint8_t flags = data[at];
        const uint32_t typeSeq = data[at + 1];
        const size_t len = data[at + 2];
        at += 3;
        // A record cut short by the end of the input is dropped. The bytes 03 07 02 AA BB give one
        // first chunk numbered 7 with two bytes.
        if (at + len > size) break;
        uint32_t attr = 0;
        if (flags & 0x01) attr |= CMediaAttr::kChunk;
        if (flags & 0x02) attr |= CMediaAttr::kChunkFirst;
        if (flags & 0x04) attr |= CMediaAttr::kChunkMiddle;
        if (flags & 0x08) attr |= CMediaAttr::kChunkLast;
        if (flags & 0x10) attr |= CMediaAttr::kKeyFrame;
        // Each record overwrites this, so the last complete record picks the generation for all
        // units.
        zvp = (flags & 0x20) != 0;
        units.push_back({attr, typeSeq, std::vector<unsigned char>(data + at, data + at + len)});
        at += len;
    }
    if (zvp)
        Run<ZVPGeneration, CZVPMediaCQueue, CZVPStreamData>(units);
    else
        Run<QRXGeneration, CQRXMediaQueue, CQRXStreamData>(units);
    return 0;
}

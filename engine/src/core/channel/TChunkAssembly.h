// Puts the chunks of one video unit together again on the viewer's side,
// both generations. Units come in as the media queue hands them out; this
// object owns each one's payload from the moment it is fed.
//
// Rules:
// - a unit without the chunk bit is handed back as it is; an assembly under
//   way is discarded;
// - a first chunk starts a new assembly (an old one is discarded);
// - a middle or last chunk must follow a first chunk of the same per-type
//   number, else "error:invalid packet(%lld,%lld)" and the assembly is
//   dropped; the same line drops an assembly that would grow past its bound
//   (outside input must not grow memory without limit);
// - a last chunk completes the unit: the first chunk's fields (its attribute
//   word included) with the joined payload;
// - a chunk with none of the first, middle, last bits is ignored.
//
// Not thread-safe: one assembly belongs to one reading call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CMoxLog.h"
#include "MoxBin.h"
#include "core/wire/CMediaAttr.h"
#include "core/wire/MediaData.h"
#include "core/wire/MsgLog.h"

template <class G>
class TChunkAssembly {
public:
    using Unit = TMediaDataEx<G>;

    enum class EFeed {
        More,      // keep feeding
        Complete,  // out holds a unit (whole or joined); out owns its payload
    };

    // bound: the most payload bytes one assembly may hold (at least one byte).
    TChunkAssembly(uint64_t bound, const char* logFile, const char* func)
        : bound_(bound > 0 ? bound : 1), file_(logFile), func_(func)
    {
        std::memset(&head_, 0, sizeof(head_));
    }
    ~TChunkAssembly() { Discard(); }
    TChunkAssembly(const TChunkAssembly&) = delete;
    TChunkAssembly& operator=(const TChunkAssembly&) = delete;

    bool Pending() const { return pending_; }

    // Takes unit (and its payload) in; see the rules above.
    EFeed Feed(Unit& unit, Unit* out)
    {
        const CMediaAttr attr(unit.attr);
        if (!attr.IsChunk()) {
            Discard();
            *out = unit;  // the payload moves to out
            Forget(unit);
            return EFeed::Complete;
        }
        if (attr.IsFirstChunk()) {
            Discard();
            head_ = unit;
            head_.payload.size = 0;
            head_.payload.data = nullptr;
            pending_ = true;
            Append(unit);
            return EFeed::More;
        }
        if (!attr.IsMiddleChunk() && !attr.IsLastChunk()) {
            Free(unit);
            return EFeed::More;
        }
        if (!pending_ || unit.typeSeq != head_.typeSeq) {
            Invalid(unit);
            Free(unit);
            return EFeed::More;
        }
        if (!Append(unit) || !attr.IsLastChunk()) return EFeed::More;
        *out = head_;
        out->payload.size = size_;
        out->payload.data = size_ > 0 ? data_ : nullptr;
        if (size_ == 0) std::free(data_);
        data_ = nullptr;
        size_ = cap_ = 0;
        pending_ = false;
        return EFeed::Complete;
    }

    // Drops what is pending.
    void Discard()
    {
        std::free(data_);
        data_ = nullptr;
        size_ = cap_ = 0;
        pending_ = false;
    }

private:
    static void Forget(Unit& unit)
    {
        unit.payload.size = 0;
        unit.payload.data = nullptr;
    }
    static void Free(Unit& unit) { BINReset(&unit.payload); }

    void Invalid(const Unit& unit)
    {
        MSG_LOGA(MOX_LOG_EOPR, file_, func_, "error:invalid packet(%lld,%lld)", static_cast<long long>(unit.typeSeq),
                 static_cast<long long>(head_.typeSeq));
        Discard();
    }

    // Adds the chunk's bytes and frees its payload. False when the assembly
    // was dropped (bound, memory).
    bool Append(Unit& unit)
    {
        const uint32_t n = unit.payload.data != nullptr ? unit.payload.size : 0;
        const uint64_t total = static_cast<uint64_t>(size_) + n;
        if (total > bound_ || total >= MOX_BIN_SIZE_LIMIT) {
            Invalid(unit);
            Free(unit);
            return false;
        }
        if (total > cap_) {
            // A unit has at least two chunks: room for four at the start
            // saves most regrowth (bounded as the assembly is).
            uint64_t cap = cap_ > 0 ? cap_ : static_cast<uint64_t>(n) * 4;
            while (cap < total) cap *= 2;
            cap = std::min<uint64_t>(cap, std::min<uint64_t>(bound_, MOX_BIN_SIZE_LIMIT));
            auto* grown = static_cast<unsigned char*>(std::realloc(data_, static_cast<size_t>(cap)));
            if (grown == nullptr) {
                MSG_LOGA(MOX_LOG_EOPR, file_, func_, "error[0x%08X]:append data", 0xE0000002u);
                Free(unit);
                Discard();
                return false;
            }
            data_ = grown;
            cap_ = static_cast<uint32_t>(cap);
        }
        if (n > 0) std::memcpy(data_ + size_, unit.payload.data, n);
        size_ = static_cast<uint32_t>(total);
        Free(unit);
        return true;
    }

    const uint64_t bound_;
    const char* file_;
    const char* func_;
    bool pending_ = false;
    Unit head_;  // the first chunk's fields; its payload lives in data_
    unsigned char* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t cap_ = 0;
};

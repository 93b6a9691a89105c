// The media-data exports of one generation, written once: units in and out
// of a channel (with the chunk split and the reassembly), unit records, the
// media-type list, the viewer queue's controls and the uplink queue's
// figures. QRX_MediaData.cpp and mox/ZVP_MediaData.cpp are thin C wrappers
// around it; func is the export's name for the log lines.
//
// M provides:
//   using Generation;                          // QRXGeneration or ZVPGeneration
//   using Channel;                             // CQRXChannel, CZVPChannel
//   static auto& Registry();                   // the generation's channel registry
//   static constexpr const char* kLogFile;
//   static std::atomic<uint32_t>& DelayCount(); // the generation's delay_cnt
//
// Every call that takes a handle holds one registry reference on the channel
// while it works (both generations) and drops it before it returns. Null
// records and pointers are refused (0xE0000001) before anything is read or
// written.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "MoxBin.h"
#include "MoxResult.h"
#include "core/channel/CChunkSettings.h"
#include "core/channel/CMediaChunkRule.h"
#include "core/channel/TChannelCaster.h"
#include "core/channel/TChunkAssembly.h"
#include "core/channel/TChunkSplit.h"
#include "core/queue/TQueueUnit.h"
#include "core/services/CEngineClock.h"
#include "core/wire/MediaData.h"
#include "core/wire/MsgLog.h"
#include "zorvqrx/zorvqrx_channel.h"

// The short record of both generations, as the engine sees it; the public
// header's _SHORT_MEDIA_DATA has this layout.
#pragma pack(push, 1)
struct ShortMediaData {
    uint32_t seq;
    uint32_t attr;
    int64_t timestamp;
    int64_t timestamp2;
    uint16_t aux[4];
    _BIN payload;
    uint32_t type;
};
#pragma pack(pop)
static_assert(sizeof(ShortMediaData) == 48, "_SHORT_MEDIA_DATA layout");

template <class M>
class TMediaExports {
public:
    using G = typename M::Generation;
    using Channel = typename M::Channel;
    using Unit = TMediaDataEx<G>;

    // Empty-queue waits of a pending reassembly: per awaited unit.
    static constexpr int kAssemblyWaits = 102;
    static constexpr uint32_t kAssemblyWaitMs = 10;
    // The uplink queue time that counts as a delay, and the log cadence.
    static constexpr uint32_t kDelayMs = 5000;
    static constexpr uint32_t kDelayLogEvery = 5;

    // A registry reference held for the length of one call.
    class Held {
    public:
        explicit Held(void* handle) : ch_(M::Registry().GetChannel(handle)) {}
        Held(void* handle, uint32_t waitMs) : ch_(M::Registry().TryGetChannel(handle, waitMs)) {}
        ~Held() { M::Registry().ReleaseChannel(ch_); }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        explicit operator bool() const { return ch_ != nullptr; }
        Channel* operator->() const { return ch_; }
        Channel& operator*() const { return *ch_; }

    private:
        Channel* ch_;
    };

    // ---- the chunk rules of a channel ----

    template <class C>
    static bool IsChunked(C& ch) { return (ch.Info().GetBropt() & ZORVQRX_BROPT_CHUNKED) != 0; }
    template <class C>
    static uint32_t GetChunkSize(C& ch)
    {
        uint32_t qV = 0, fps = 0;
        ch.Info().Read([&](const _CHANNEL_INFO& ci) {
            qV = ci.qV;
            fps = ci.fps;
        });
        return CMediaChunkRule::ChunkSize(ch.GetChannelID(), ch.GetSubStreamCount(), qV, fps);
    }

    // ---- unit transfer ----

    static uint32_t SetMediaDataEx(void* handle, Unit* unit)
    {
        if (unit == nullptr) return mox::kErrInvalidArgument;
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        return Feed(*ch, unit);
    }
    // A unit to the channel's uplink, split into chunks where its
    // description asks for them.
    template <class C>
    static uint32_t Feed(C& ch, Unit* unit)
    {
        const uint32_t chunk = IsChunked(ch) ? GetChunkSize(ch) : 0;
        if (chunk == 0 || !TChunkSplit<G>::Needed(*unit, chunk)) return ch.AddMediaData(unit);
        return TChunkSplit<G>::Split(*unit, chunk, [&ch](Unit* part) { return ch.AddMediaData(part); });
    }
    static Unit FromShort(const ShortMediaData& in)
    {
        Unit full;
        std::memset(&full, 0, sizeof(full));
        full.typeSeq = in.seq;
        full.attr = in.attr;
        full.timestamp = in.timestamp;
        full.timestamp2 = in.timestamp2;
        std::memcpy(full.aux, in.aux, sizeof(full.aux));
        full.payload = in.payload;
        full.type = in.type;
        return full;
    }
    static uint32_t SetMediaData(void* handle, const ShortMediaData* unit)
    {
        if (unit == nullptr) return mox::kErrInvalidArgument;
        Unit full = FromShort(*unit);
        return SetMediaDataEx(handle, &full);
    }
    // One unit for description index of every source of a multi-source
    // broadcast (or, at index 0, a single broadcast's own uplink). A missing
    // sub-channel makes the result 0xE0000001; the result is the last
    // target's.
    static uint32_t SetMultiMediaDataEx(void* handle, Unit* unit, int index, const char* func)
    {
        if (unit == nullptr) return mox::kErrInvalidArgument;
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        if (ch->GetMultiCounter(1) < 1) return mox::kOk;
        if (index == 0 && ch->HasCaster() && !ch->IsMultiSource()) return Feed(*ch, unit);
        uint32_t rc = mox::kOk;
        bool seen = false;
        typename G::Seq firstSeq = 0;
        int missing = 0;
        ch->WithSubChannels(
            index,
            [&](auto& sub) {
                const bool chunked = IsChunked(sub);
                rc = Feed(sub, unit);
                // A whole unit carries the number its uplink gave it; after
                // chunks, the uplink's last number (a lock the send thread
                // also takes, so only then).
                TChannelCaster<G>* caster = CasterOf(sub);
                const auto seq = !chunked ? unit->seq : caster != nullptr ? caster->GetLastSeq() : typename G::Seq{0};
                if (!seen) {
                    seen = true;
                    firstSeq = seq;
                } else if (seq != firstSeq) {
                    if constexpr (sizeof(seq) == 8)
                        MSG_LOGA(MOX_LOG_EOPR, M::kLogFile, func, "error:no matchded seq(%lld,%lld)",
                                 static_cast<long long>(seq), static_cast<long long>(firstSeq));
                    else
                        MSG_LOGA(MOX_LOG_EOPR, M::kLogFile, func, "error:no matchded seq(%d,%d)",
                                 static_cast<int>(seq), static_cast<int>(firstSeq));
                }
            },
            &missing);
        if (missing != 0 && !seen) rc = mox::kErrInvalidArgument;
        return missing != 0 && rc == mox::kOk ? mox::kErrInvalidArgument : rc;
    }
    static uint32_t SetMultiMediaData(void* handle, const ShortMediaData* unit, int index, const char* func)
    {
        if (unit == nullptr) return mox::kErrInvalidArgument;
        Unit full = FromShort(*unit);
        return SetMultiMediaDataEx(handle, &full, index, func);
    }

    static uint32_t GetMediaDataEx(void* handle, uint32_t type, Unit* out, const char* func)
    {
        if (out == nullptr) return mox::kErrInvalidArgument;
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        if (ch->IsSuspended()) return mox::kErrQueueEmpty;
        if (!IsChunked(*ch)) return ch->Queue().GetData(type, out);
        return Reassemble(*ch, type, out, func);
    }
    static uint32_t GetMediaData(void* handle, uint32_t type, ShortMediaData* out, const char* func)
    {
        if (out == nullptr) return mox::kErrInvalidArgument;
        Unit full;
        std::memset(&full, 0, sizeof(full));
        const uint32_t rc = GetMediaDataEx(handle, type, &full, func);
        if (rc != mox::kOk) return rc;
        out->seq = static_cast<uint32_t>(full.typeSeq);
        out->attr = full.attr;
        out->timestamp = full.timestamp;
        out->timestamp2 = full.timestamp2;
        std::memcpy(out->aux, full.aux, sizeof(out->aux));
        out->payload = full.payload;  // out owns it now
        out->type = full.type;
        return rc;
    }

    // Types 1 to 3 (3 only where the queue can peek any type); others: 0.
    static uint32_t PeekMediaDataEx(void* handle, uint32_t type, Unit* out)
    {
        if (out == nullptr) return mox::kErrInvalidArgument;
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        if (ch->IsSuspended()) return mox::kErrQueueEmpty;
        if (type == MOX_MEDIA_VIDEO) return ch->Queue().PeekVideoData(out);
        if (type == MOX_MEDIA_AUDIO) return ch->Queue().PeekAudioData(out);
        if (type == MOX_MEDIA_ANY) {
            if constexpr (requires { ch->Queue().PeekAnyData(out); }) return ch->Queue().PeekAnyData(out);
        }
        return mox::kOk;
    }
    static uint32_t PeekMediaDataAttr(void* handle)
    {
        Held ch(handle);
        if (!ch) return 0;
        Unit u;
        std::memset(&u, 0, sizeof(u));
        if (ch->Queue().PeekVideoData(&u) != mox::kOk) return 0;
        const uint32_t attr = u.attr;
        BINReset(&u.payload);
        return attr;
    }

    // ---- unit records ----

    static uint32_t CopyMediaDataEx(const Unit* src, Unit* dst, bool share)
    {
        if (src == nullptr && dst == nullptr) return 0;
        if (src == nullptr || dst == nullptr) return mox::kErrInvalidArgument;
        if (src == dst) return src->crc;
        const _BIN payload = src->payload;
        *dst = *src;
        if (!share) {
            dst->payload.size = 0;
            dst->payload.data = nullptr;
            if (payload.size > 0 && BINSet(&dst->payload, payload.data, payload.size) != 0)
                MSG_LOGA(MOX_LOG_EOPR, M::kLogFile, "CopyMediaDataEx",
                         "error[0x%08X]:copy payload(%u)", mox::kErrMemory, static_cast<unsigned>(payload.size));
        }
        return dst->crc;
    }
    template <class R>
    static void FreeRecord(R* rec)
    {
        if (rec == nullptr) return;
        BINReset(&rec->payload);
        std::memset(static_cast<void*>(rec), 0, sizeof(R));
    }
    template <class R>
    static void SetAttr(R* rec, uint32_t bits)
    {
        if (rec != nullptr) rec->attr |= bits;
    }
    template <class R>
    static void ResetAttr(R* rec, uint32_t bits)
    {
        if (rec != nullptr) rec->attr &= ~bits;
    }
    template <class R>
    static bool GetAttr(const R* rec, uint32_t bits)
    {
        return rec != nullptr && (rec->attr & bits) == bits;
    }

    // ---- media types and the viewer's queue ----

    static _ZQMS_AMMediaType** GetMediaType(void* handle, uint32_t* count)
    {
        if (count == nullptr) return nullptr;
        Held ch(handle);
        if (!ch) return nullptr;
        return ch->Info().HandOutMediaTypes(count);
    }
    static uint32_t SetQueueTimeLimit(void* handle, int seconds)
    {
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        ch->Queue().SetQueueTimeLimit(seconds);
        return mox::kOk;
    }
    static uint32_t SetQueueDataLimit(void* handle, int64_t bytes)
    {
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        ch->Queue().SetQueueDataLimit(bytes);
        return mox::kOk;
    }
    static int64_t GetQueueDataLimit(void* handle)
    {
        Held ch(handle);
        return ch ? static_cast<int64_t>(ch->Queue().GetQueueDataLimit()) : 0;
    }
    static uint32_t ClearPastQueue(void* handle)
    {
        Held ch(handle);
        return ch ? ch->Queue().ClearPastQueue() : mox::kErrInvalidArgument;
    }
    static uint32_t GetQueueCount(void* handle, uint32_t type)
    {
        Held ch(handle);
        return ch ? ch->Queue().GetValidCount(type) : 0;
    }
    static int64_t GetQueueTimeGap(void* handle, uint32_t type)
    {
        Held ch(handle);
        if (!ch || ch->IsStopped()) return 0;
        return static_cast<int64_t>(ch->Queue().GetQueueTimeGap(type));
    }
    // Every time pointer is required; the three are written on success only.
    static uint32_t GetTimeInfo(void* handle, uint32_t type, int64_t* first, int64_t* cur, int64_t* last)
    {
        if (first == nullptr || cur == nullptr || last == nullptr) return mox::kErrInvalidArgument;
        Held ch(handle);
        return TimeInfo(ch, type, first, cur, last);
    }
    static uint32_t TryGetTimeInfo(void* handle, uint32_t type, int64_t* first, int64_t* cur, int64_t* last,
                                   uint32_t waitMs)
    {
        if (first == nullptr || cur == nullptr || last == nullptr) return mox::kErrInvalidArgument;
        Held ch(handle, waitMs);
        return TimeInfo(ch, type, first, cur, last);
    }
    static uint32_t SetTimeBase(void* handle, int ms)
    {
        Held ch(handle);
        return ch ? ch->Queue().SetTimeBase(ms) : mox::kErrInvalidArgument;
    }
    static uint32_t GetAveFPS(void* handle)
    {
        Held ch(handle);
        return ch ? static_cast<uint32_t>(ch->Queue().GetAveSeqPerSec()) : 0;
    }

    // ---- the uplink's queue ----

    static uint32_t GetBroadcastQueuingTime(void* handle, uint32_t type, const char* func)
    {
        Held ch(handle);
        if (!ch) return 0;
        uint32_t ms = 0;
        if (TChannelCaster<G>* caster = CasterOf(*ch)) {
            ms = caster->GetQueueTime(type);
        } else {
            // A multi-source broadcast: the first sub-channel's uplink.
            ch->WithSubChannels(0, [&ms, type, done = false](auto& sub) mutable {
                if (done) return;
                done = true;
                if (TChannelCaster<G>* c = CasterOf(sub)) ms = c->GetQueueTime(type);
            });
        }
        if (ms >= kDelayMs) {
            const uint32_t before = M::DelayCount().fetch_add(1);
            if (before % kDelayLogEvery == 0) MSG_LOGA(MOX_LOG_INFO, M::kLogFile, func, "delay=%d[ms]", static_cast<int>(ms));
        }
        return ms;
    }
    static uint32_t SetBroadcastQueueSize(void* handle, int index, int size)
    {
        Held ch(handle);
        if (!ch) return mox::kErrInvalidArgument;
        ch->SetCastQueueSize(index, size);
        return mox::kOk;
    }
    static int GetBroadcastQueueSize(void* handle, int index)
    {
        Held ch(handle);
        if (!ch) return static_cast<int>(mox::kErrInvalidArgument);
        return ch->GetCastQueueSize(index);
    }

private:
    static uint32_t TimeInfo(Held& ch, uint32_t type, int64_t* first, int64_t* cur, int64_t* last)
    {
        if (!ch) return mox::kErrInvalidArgument;
        using TimeT = decltype(ch->Queue().GetQueueTimeGap(0));
        TimeT f = 0, c = 0, l = 0;
        const uint32_t rc = ch->Queue().GetTimeInfo(type, &f, &c, &l);
        if (rc == mox::kOk) {
            *first = static_cast<int64_t>(f);
            *cur = static_cast<int64_t>(c);
            *last = static_cast<int64_t>(l);
        }
        return rc;
    }

    // The channel's own uplink, or null (the channel keeps it as the codec's
    // caster view).
    template <class C>
    static TChannelCaster<G>* CasterOf(C& ch) { return static_cast<TChannelCaster<G>*>(ch.GetMsgCaster()); }

    // The chunked read: units are taken until one is whole or complete.
    static uint32_t Reassemble(Channel& ch, uint32_t type, Unit* out, const char* func)
    {
        TChunkAssembly<G> assembly(CMediaChunkRule::AssemblyBound(CChunkSettings::AssemblyBytes(), GetChunkSize(ch)),
                                   M::kLogFile, func);
        int waits = 0;
        for (;;) {
            Unit u;
            std::memset(&u, 0, sizeof(u));
            const uint32_t rc = ch.Queue().GetData(type, &u);
            if (rc == mox::kErrQueueEmpty) {
                if (!assembly.Pending()) return rc;
                // Bounded, and cut short by a stop: no lock is held here.
                if (waits >= kAssemblyWaits || ch.IsStopped()) {
                    MSG_LOGA(MOX_LOG_EOPR, M::kLogFile, func, "error:waiting for getting media data too long");
                    return mox::kErrQueueEmpty;
                }
                ++waits;
                CEngineClock::SleepMs(kAssemblyWaitMs);
                continue;
            }
            if (rc != mox::kOk) {
                MSG_LOGA(MOX_LOG_EOPR, M::kLogFile, func, "error[0x%08X]:get media data", rc);
                return rc;
            }
            waits = 0;
            if (assembly.Feed(u, out) == TChunkAssembly<G>::EFeed::Complete) return mox::kOk;
        }
    }
};

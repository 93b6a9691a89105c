// Receive quality of one sub-stream over a sliding window of a few seconds
// (CQRXStreamSampling / CZVPStreamSampling): the nominal bit rate from the
// units' media time stamps and the received bit rate from their arrival
// times, both in kbit/s (1000 bits). Arrival times are read from the engine
// clock, so tests drive the window with a manual clock.
//
// Thread safety: every call but Start and IsAvailable takes the sampler's
// lock; the two lock-free calls touch atomics only.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>

#include "CMoxByteReader.h"
#include "CMoxMutex.h"
#include "CMoxSync.h"
#include "MoxResult.h"
#include "core/overlay/TOverlayTraits.h"
#include "core/overlay/TOverlayUnit.h"
#include "core/services/CEngineClock.h"
#include "core/wire/MediaData.h"
#include "core/wire/MsgLog.h"
#include "core/wire/TMediaRecord.h"

namespace sampling {
constexpr MoxResult kErrTooFewSamples = 0xE000030A;
constexpr int kMinSamplingTime = 3;  // s
}  // namespace sampling

template <class G>
class TStreamSampling {
public:
    using Unit = TOverlayUnit<G>;
    using Traits = TOverlayTraits<G>;

    TStreamSampling() = default;
    ~TStreamSampling() { ResetSampledData(); }
    TStreamSampling(const TStreamSampling&) = delete;
    TStreamSampling& operator=(const TStreamSampling&) = delete;

    // Arrival times count from here.
    void Start() { originMs_.store(CEngineClock::TickMs()); }
    void Stop() { ResetSampledData(); }

    void ResetSampledData()
    {
        CMoxAutoLock lock(lock_);
        video_.Clear();
        audio_.Clear();
    }

    // At least 2 video or 2 audio samples.
    bool IsAvailable() const { return video_.count.load() >= 2 || audio_.count.load() >= 2; }

    // Samples a video or audio unit that the queues do not pass over.
    void AddSampledData(const Unit& unit)
    {
        const _BIN* bin = unit.GetUnit();
        if (bin == nullptr || bin->data == nullptr) return;
        CMediaAttr attr(0);
        if (!TMediaRecord<G>::Attribute(bin->data, bin->size, &attr) || attr.IsSkipped()) return;
        Kind* kind = KindOf(unit.GetDataType());
        if (kind == nullptr) return;
        CMoxByteReader r(bin->data, bin->size);
        r.Skip(G::kTimeOffset);
        const int64_t mediaTime = r.GetI64();
        if (!r.ok()) return;
        CMoxAutoLock lock(lock_);
        const double now = Elapsed();
        kind->arrival.push_back(now);
        kind->media.push_back(mediaTime);
        kind->size.push_back(bin->size);
        while (!kind->arrival.empty() && now - kind->arrival.front() > samplingTime_) kind->PopFront();
        kind->count.store(kind->arrival.size());
    }

    // Drops the samples that arrived longer than the window ago.
    void UpdateSampleData()
    {
        CMoxAutoLock lock(lock_);
        const double now = Elapsed();
        for (Kind* kind : {&video_, &audio_}) {
            while (!kind->arrival.empty() && now - kind->arrival.front() > samplingTime_) kind->PopFront();
            kind->count.store(kind->arrival.size());
        }
    }

    void SetQualitySamplingTime(int seconds)
    {
        CMoxAutoLock lock(lock_);
        MSG_LOGA(MOX_LOG_INFO, Traits::kSamplingLogFile, "SetQualitySamplingTime", "sampling time:%d===>%d",
                 samplingTime_, seconds);
        samplingTime_ = std::max(seconds, sampling::kMinSamplingTime);
    }
    int GetQualitySamplingTime()
    {
        CMoxAutoLock lock(lock_);
        return samplingTime_;
    }

    // nominal and received in kbit/s; 0, or 0xE000030A (outputs untouched)
    // with fewer than 2 samples of each kind.
    MoxResult GetCurQuality(double& nominal, double& received)
    {
        if (!IsAvailable()) return sampling::kErrTooFewSamples;
        UpdateSampleData();
        double nom = 0, rcv = 0;
        {
            CMoxAutoLock lock(lock_);
            const double now = Elapsed();
            Rate(video_, "error:no video time gap(%d,%f)", now, nom, rcv);
            Rate(audio_, "error:no audio time gap(%d,%f)", now, nom, rcv);
        }
        nominal = nom;
        received = rcv;
        return mox::kOk;
    }

private:
    struct Kind {
        std::deque<double> arrival;  // s since Start
        std::deque<int64_t> media;   // 100 ns
        std::deque<uint32_t> size;   // bytes of the serialised record
        std::atomic<size_t> count{0};

        void PopFront()
        {
            arrival.pop_front();
            media.pop_front();
            size.pop_front();
        }
        void Clear()
        {
            arrival.clear();
            media.clear();
            size.clear();
            count.store(0);
        }
    };

    Kind* KindOf(uint32_t type)
    {
        if (type == MOX_MEDIA_VIDEO) return &video_;
        if (type == MOX_MEDIA_AUDIO) return &audio_;
        return nullptr;
    }
    double Elapsed() const { return static_cast<double>(CEngineClock::TickMs() - originMs_.load()) / 1000.0; }

    void Rate(const Kind& kind, const char* gapError, double now, double& nom, double& rcv) const
    {
        if (kind.arrival.size() < 2) return;
        uint64_t bytes = 0;
        for (uint32_t s : kind.size) bytes += s;
        const int64_t mediaSpan = kind.media.back() - kind.media.front();
        const int64_t mediaMs = mediaSpan / 10000;
        const double arrivalSpan = kind.arrival.back() - kind.arrival.front();
        if (mediaSpan < 10000 || arrivalSpan <= 0) {
            MSG_LOGA(MOX_LOG_EOPR, Traits::kSamplingLogFile, "GetCurQuality", gapError, static_cast<int>(mediaMs),
                     arrivalSpan);
            return;
        }
        nom += static_cast<double>((8 * bytes) / static_cast<uint64_t>(mediaMs));
        if (now - kind.arrival.back() < samplingTime_) rcv += 8.0 * static_cast<double>(bytes) / arrivalSpan / 1000.0;
    }

    mutable CMoxMutex lock_;
    Kind video_;
    Kind audio_;
    std::atomic<uint64_t> originMs_{CEngineClock::TickMs()};
    int samplingTime_ = sampling::kMinSamplingTime;
};

// Compiled once, in TStreamSamplingInstances.cpp.
extern template class TStreamSampling<QRXGeneration>;
extern template class TStreamSampling<ZVPGeneration>;

// A generation's table of system parameters, written once for both
// generations. The layout type L names the positions and defaults, and holds
// what really differs: the document path, the network mode and service record
// it reads, and how the document's text is parsed.
//
// Reads are one relaxed load of an aligned word and take no lock. Update and
// Parse build the new table in a scratch copy (defaults, then the document)
// and publish it whole under the publish lock, so a reader never sees a reset
// in progress or a half-applied document: every value it reads belongs to the
// old table or the new one. Tables live from first use to process end.
//
// L provides:
//   static constexpr int kCount;
//   static constexpr SysParamSlot kSlots[kCount];     // id and default per position
//   static int32_t NetMode();                         // -1: disconnected
//   static uint32_t OpMode();  static uint32_t P2PMode();
//   static CStdStrA Path(uint32_t opMode, int32_t netMode);
//   static MoxResult ParseBody(const CStdStrA& utf8, Values& into);
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/services/CEngineSettings.h"
#include "core/services/CServiceValues.h"
#include "CMoxHTTPClient.h"
#include "CMoxLog.h"
#include "CStdStr.h"
#include "MoxResult.h"
#include "core/services/SysParamNames.h"

namespace sysparam {
// Seconds an Update waits for the parameter-file host.
constexpr int kFetchTimeoutSec = 5;
// The longest parameter document read. A document holds at most one element
// per parameter: 72 of at most 41-character names with an int32 value each
// come to about 8 KiB; the rest leaves room for layout, comments and elements
// a newer service adds (they are ignored). A longer reply fails the download.
constexpr uint32_t kDocumentLimit = 64 * 1024;
constexpr MoxResult kErrRefused = 0xE0000000;
}  // namespace sysparam

template <class L>
class TSysParam {
public:
    static constexpr int kCount = L::kCount;
    using Values = std::array<int32_t, kCount>;

    // Position of a parameter in this generation's table; -1 when it has none.
    static constexpr int IndexOf(ESysParam p)
    {
        const int n = static_cast<int>(p);
        return (n >= 0 && n < kSysParamNameCount) ? kIndex[n] : -1;
    }
    static constexpr ESysParam IdAt(int index) { return L::kSlots[index].id; }

    static Values Defaults()
    {
        Values v{};
        for (int i = 0; i < kCount; ++i) v[i] = L::kSlots[i].byDefault;
        return v;
    }

    // The parameter; 0 for one this generation does not have.
    int32_t Get(ESysParam p) const
    {
        const int i = IndexOf(p);
        return i < 0 ? 0 : m_values[i].load(std::memory_order_relaxed);
    }
    // The parameter at a position; 0 outside the table.
    int32_t GetAt(int index) const
    {
        return (index >= 0 && index < kCount) ? m_values[index].load(std::memory_order_relaxed) : 0;
    }
    // Changes one parameter (engine setters and tests); ignored when this
    // generation does not have it.
    void Set(ESysParam p, int32_t value)
    {
        const int i = IndexOf(p);
        if (i < 0) return;
        std::lock_guard<std::mutex> g(m_publish);
        m_values[i].store(value, std::memory_order_relaxed);
    }

    // Multi-source broadcasting is on; with toEncoder, also for the encoder.
    bool IsMultiSourceEnabled(bool toEncoder) const
    {
        if (Get(ESysParam::QRX_MULTI_SOURCE_ENABLE) == 0) return false;
        return !toEncoder || Get(ESysParam::QRX_MULTI_SOURCE_APPLY_TO_ENCODER) != 0;
    }

    int SetDefault()
    {
        Publish(Defaults());
        return 0;
    }

    Values Snapshot() const
    {
        Values v{};
        for (int i = 0; i < kCount; ++i) v[i] = m_values[i].load(std::memory_order_relaxed);
        return v;
    }

    void Publish(const Values& v)
    {
        std::lock_guard<std::mutex> g(m_publish);
        Store(v);
    }

    // Reads a parameter document into the table: parameters it names change,
    // the others keep their values. 0, or 0xE0000000 with nothing changed.
    MoxResult Parse(const CStdStrA& utf8)
    {
        std::lock_guard<std::mutex> g(m_publish);
        Values scratch{};
        for (int i = 0; i < kCount; ++i) scratch[i] = m_values[i].load(std::memory_order_relaxed);
        const MoxResult r = L::ParseBody(utf8, scratch);
        if (r == mox::kOk) Store(scratch);
        return r;
    }

    // Defaults, then the document of the current environment and network
    // mode; whatever fails, the table ends up at least at its defaults.
    // abort (may be null) is asked while the download waits; a non-zero
    // answer fails the download early.
    void Update(MoxSockAbortCB abort = nullptr, void* abortParam = nullptr)
    {
        Values scratch = Defaults();
        Fetch(scratch, abort, abortParam);
        Publish(scratch);
    }

    // The system-parameter task's entry: the document only while the service
    // asks for it (peer-to-peer-mode bit 8), otherwise the defaults alone.
    void UpdateOrDefault(MoxSockAbortCB abort = nullptr, void* abortParam = nullptr)
    {
        if (L::P2PMode() & p2pmode::kFetchParams)
            Update(abort, abortParam);
        else
            SetDefault();
    }

    TSysParam(const TSysParam&) = delete;
    TSysParam& operator=(const TSysParam&) = delete;

protected:
    TSysParam() { Store(Defaults()); }

private:
    static constexpr std::array<int, kSysParamNameCount> MakeIndex()
    {
        std::array<int, kSysParamNameCount> ix{};
        for (auto& x : ix) x = -1;
        for (int i = 0; i < kCount; ++i) ix[static_cast<int>(L::kSlots[i].id)] = i;
        return ix;
    }
    static constexpr std::array<int, kSysParamNameCount> kIndex = MakeIndex();

    void Store(const Values& v)
    {
        for (int i = 0; i < kCount; ++i) m_values[i].store(v[i], std::memory_order_relaxed);
    }

    static void Fetch(Values& scratch, MoxSockAbortCB abort, void* abortParam)
    {
        const int32_t netMode = L::NetMode();
        if (netMode == -1) {
            MOX_LOG(MOX_LOG_EOPR, L"error:disconnected");
            return;
        }
        const CStdStrA path = L::Path(L::OpMode(), netMode);
        MOX_LOGA(MOX_LOG_INFO, "query=%s", path.c_str());
        const CStdStrA host = CEngineSettings::GetA(EEngineSetting::ParamFileHost);
        CMoxHTTPClient http;
        http.SetTimeout(sysparam::kFetchTimeoutSec);
        http.SetAbort(abort, abortParam);
        http.SetBodyLimit(sysparam::kDocumentLimit);
        const int r = http.Get(host.c_str(), path.c_str());
        if (r != 0) {
            if (http.BodyOverLimit())
                MOX_LOGA(MOX_LOG_EOPR, "error:document longer than %u bytes",
                         static_cast<unsigned>(sysparam::kDocumentLimit));
            MOX_LOGA(MOX_LOG_EOPR, "error[0x%08X]:get system parameter", static_cast<unsigned>(r));
            return;
        }
        if (http.m_strBody.empty()) return;
        MOX_LOGA(MOX_LOG_INFO, "content=%s", http.m_strBody.c_str());
        (void)L::ParseBody(http.m_strBody, scratch);  // a refused document leaves the defaults
    }

    std::array<std::atomic<int32_t>, kCount> m_values;
    std::mutex m_publish;  // one publisher at a time; readers never take it
};

/*
 * Keeps the QRX server hosts and pushed service values in one process-wide record. Each host
 * getter or setter maps to a slot of m_hosts, which calls back into DefaultHost when an empty slot
 * is read.
 */
#include "CQRXServiceInfo.h"

#include "core/services/CEngineSettings.h"

namespace {
constexpr uint32_t kQrxInitialP2PMode = 0x03B1011F;
constexpr int32_t kQrxInitialSendStatus = 0;
}  // namespace

CQRXServiceInfo& CQRXServiceInfo::Instance()
{
    static CQRXServiceInfo* const s_instance = new CQRXServiceInfo();  // never freed
    return *s_instance;
}

// The callback captures this, so the host table must not outlive the record. It runs only on a
// later read, when the base holding the operation mode is already built.
CQRXServiceInfo::CQRXServiceInfo()
    : CServiceValues(kQrxInitialP2PMode, kQrxInitialSendStatus),
      m_hosts(kSlotCount, [this](size_t slot) { return DefaultHost(slot); })
{
}

CStdStrW CQRXServiceInfo::DefaultHost(size_t slot) const
{
    // The mode is read when a slot is filled, so changing it later leaves filled hosts as they
    // are.
    const EEnvironment env = CEngineSettings::EnvironmentOf(GetOpMode());
    switch (slot) {
    case kRedir:
        return CEngineSettings::Get(CEngineSettings::ForEnvironment(EEngineSetting::QRXRedirHostProduction, env));
    // Only the default is shared: log and API are separate slots, so setting the API host does not
    // change the log host.
    case kLog:  // the log host defaults to the API host
    case kApi:
        return CEngineSettings::Get(CEngineSettings::ForEnvironment(EEngineSetting::QRXApiHostProduction, env));
    case kVandelApi:
        return CEngineSettings::Get(CEngineSettings::ForEnvironment(EEngineSetting::QRXVandelApiHostProduction, env));
    // One snapshot host serves every environment.
    case kSnapshot:
        return CEngineSettings::Get(EEngineSetting::QRXSnapshotHost);
    default:
        return CStdStrW();
    }
}

CStdStrW CQRXServiceInfo::GetRedirServerName() { return m_hosts.Get(kRedir); }
void CQRXServiceInfo::SetRedirServerName(const wchar_t* host) { m_hosts.Set(kRedir, host); }
CStdStrW CQRXServiceInfo::GetSnapShotServerName() { return m_hosts.Get(kSnapshot); }
void CQRXServiceInfo::SetSnapShotServerName(const wchar_t* host) { m_hosts.Set(kSnapshot, host); }
CStdStrW CQRXServiceInfo::GetLogServerName() { return m_hosts.Get(kLog); }
void CQRXServiceInfo::SetLogServerName(const wchar_t* host) { m_hosts.Set(kLog, host); }
CStdStrW CQRXServiceInfo::GetAPIServerName(bool vandel) { return m_hosts.Get(vandel ? kVandelApi : kApi); }
void CQRXServiceInfo::SetAPIServerName(const wchar_t* host, bool vandel)
{
    m_hosts.Set(vandel ? kVandelApi : kApi, host);
}

void CQRXServiceInfo::ResetForTest()
{
    m_hosts.Clear();
    ResetValues();
}

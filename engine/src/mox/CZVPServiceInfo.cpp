/*
 * Keeps the ZVP service hosts in slots of one CServiceHosts table, with DefaultHost supplying the
 * built-in value for a slot. The servlet host and its URL, and the two authentication slots, are
 * read and set as pairs, so that both halves stay in step. The other hosts each use a single slot.
 */
#include "CZVPServiceInfo.h"

#include "core/services/CEngineSettings.h"

namespace {
constexpr uint32_t kZvpInitialP2PMode = 0x01B3011F;
constexpr int32_t kZvpInitialSendStatus = 1;
}  // namespace

CZVPServiceInfo& CZVPServiceInfo::Instance()
{
    static CZVPServiceInfo* const s_instance = new CZVPServiceInfo();  // never freed
    return *s_instance;
}

CZVPServiceInfo::CZVPServiceInfo()
    : CServiceValues(kZvpInitialP2PMode, kZvpInitialSendStatus), m_hosts(kSlotCount, &CZVPServiceInfo::DefaultHost)
{
}

CStdStrW CZVPServiceInfo::DefaultHost(size_t slot)
{
    switch (slot) {
    case kServlet:
        return CEngineSettings::Get(EEngineSetting::ZVPServletHost);
    case kServletUrl:  // from the servlet host's default, not from the host buffer
        // Built from the setting, so the result does not depend on which slot of the pair is
        // filled first.
        return CStdStrW(L"http://") + CEngineSettings::Get(EEngineSetting::ZVPServletHost);
    case kAuth:
    case kAuthSecure:
        return CEngineSettings::Get(EEngineSetting::ZVPAuthHost);
    case kLog:  // the log host defaults to the redirection host
    case kRedir:
        return CEngineSettings::Get(EEngineSetting::ZVPRedirHost);
    case kSnapshot:
        return CEngineSettings::Get(EEngineSetting::ZVPSnapshotHost);
    default:
        return CStdStrW();
    }
}

CStdStrW CZVPServiceInfo::GetServletHostName(bool url)
{
    // The list names both slots, so asking for either one also fills its partner.
    return m_hosts.Get(url ? kServletUrl : kServlet, {kServlet, kServletUrl});
}

void CZVPServiceInfo::SetServletHostName(const wchar_t* host)
{
    // A null host leaves both slots unchanged and must be caught before Format reads it.
    if (host == nullptr) return;
    CStdStrW url;
    url.Format(L"http://%S", host);
    // Both slots go in one Set call, keeping the URL matched to its host.
    m_hosts.Set({{kServlet, host}, {kServletUrl, url.c_str()}});
}

CStdStrW CZVPServiceInfo::GetAuthServerName(bool secure)
{
    return m_hosts.Get(secure ? kAuthSecure : kAuth, {kAuth, kAuthSecure});
}

void CZVPServiceInfo::SetAuthServerName(const wchar_t* host) { m_hosts.Set({{kAuth, host}, {kAuthSecure, host}}); }
CStdStrW CZVPServiceInfo::GetRedirServerName() { return m_hosts.Get(kRedir); }
void CZVPServiceInfo::SetRedirServerName(const wchar_t* host) { m_hosts.Set(kRedir, host); }
CStdStrW CZVPServiceInfo::GetSnapShotServerName() { return m_hosts.Get(kSnapshot); }
void CZVPServiceInfo::SetSnapShotServerName(const wchar_t* host) { m_hosts.Set(kSnapshot, host); }
CStdStrW CZVPServiceInfo::GetLogServerName() { return m_hosts.Get(kLog); }
void CZVPServiceInfo::SetLogServerName(const wchar_t* host) { m_hosts.Set(kLog, host); }

void CZVPServiceInfo::ResetForTest()
{
    // Clearing the slots makes later reads start again from DefaultHost; ResetValues handles the
    // state held in the base class.
    m_hosts.Clear();
    ResetValues();
}

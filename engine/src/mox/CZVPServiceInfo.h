// ZVP service record: servlet, authentication, redirection, snapshot and log
// hosts (one built-in default each, no environments), default ports, the
// values the service pushes and the operation-mode word. Process-wide, created
// on first use, never freed.
//
// Thread safety: as CQRXServiceInfo.
#pragma once

#include "CStdStr.h"
#include "core/services/CServiceHosts.h"
#include "core/services/CServiceValues.h"

class CZVPServiceInfo : public CServiceValues {
public:
    static CZVPServiceInfo& Instance();

    // The servlet host, or with url the servlet URL ("http://" + host). Either
    // read fills the host first, then the URL.
    CStdStrW GetServletHostName(bool url);
    void SetServletHostName(const wchar_t* host);  // also formats the URL
    // Plain or secure authentication host; either read fills both.
    CStdStrW GetAuthServerName(bool secure);
    void SetAuthServerName(const wchar_t* host);   // stored as both
    CStdStrW GetRedirServerName();
    void SetRedirServerName(const wchar_t* host);
    CStdStrW GetSnapShotServerName();
    void SetSnapShotServerName(const wchar_t* host);
    CStdStrW GetLogServerName();
    void SetLogServerName(const wchar_t* host);

    void ResetForTest();

private:
    CZVPServiceInfo();

    enum Slot : size_t { kServlet, kServletUrl, kAuth, kAuthSecure, kRedir, kSnapshot, kLog, kSlotCount };
    // The built-in default of a slot (one per slot, no environments).
    static CStdStrW DefaultHost(size_t slot);

    CServiceHosts m_hosts;
};

// QRX service record: where the servers are (hosts with built-in defaults per
// environment, default ports) and the values the service pushes, plus the
// operation-mode word. Process-wide, created on first use, never freed.
//
// Thread safety: numeric values are relaxed atomics (CServiceValues). Host
// texts are replaced and copied whole under the record's lock, the lazy
// default fill included; getters return a copy.
#pragma once

#include "CStdStr.h"
#include "core/services/CServiceHosts.h"
#include "core/services/CServiceValues.h"

class CQRXServiceInfo : public CServiceValues {
public:
    static CQRXServiceInfo& Instance();

    // Host getters: an empty host is filled from the current environment's
    // default on first read and keeps that value afterwards.
    CStdStrW GetRedirServerName();
    void SetRedirServerName(const wchar_t* host);  // null ignored; at most 1023 characters kept
    CStdStrW GetSnapShotServerName();
    void SetSnapShotServerName(const wchar_t* host);
    CStdStrW GetLogServerName();
    void SetLogServerName(const wchar_t* host);
    CStdStrW GetAPIServerName(bool vandel);
    void SetAPIServerName(const wchar_t* host, bool vandel);

    // Tests: back to the initial values (hosts empty, numbers as at creation).
    void ResetForTest();

private:
    CQRXServiceInfo();

    enum Slot : size_t { kRedir, kSnapshot, kLog, kApi, kVandelApi, kSlotCount };
    // The built-in default of a slot in the environment of the current
    // operation-mode word.
    CStdStrW DefaultHost(size_t slot) const;

    CServiceHosts m_hosts;
};

// Points both QRX API hosts and the ZVP live web host at one loopback web
// server for the life of a test.
#pragma once

#include <string>

#include "CQRXServiceInfo.h"
#include "core/services/CEngineSettings.h"

class ScopedApiHost {
public:
    explicit ScopedApiHost(const std::string& hostPort)
    {
        const std::wstring wide(hostPort.begin(), hostPort.end());
        CQRXServiceInfo::Instance().SetAPIServerName(wide.c_str(), false);
        CQRXServiceInfo::Instance().SetAPIServerName(wide.c_str(), true);
        CEngineSettings::Set(EEngineSetting::ZVPLiveWebHost, wide.c_str());
    }
    ~ScopedApiHost()
    {
        CQRXServiceInfo::Instance().SetAPIServerName(L"", false);
        CQRXServiceInfo::Instance().SetAPIServerName(L"", true);
        CEngineSettings::Set(EEngineSetting::ZVPLiveWebHost, nullptr);
    }
    ScopedApiHost(const ScopedApiHost&) = delete;
    ScopedApiHost& operator=(const ScopedApiHost&) = delete;
};

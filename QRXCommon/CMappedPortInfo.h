// One port mapping as the gateway lists it. Ports are decimal texts.
#pragma once

#include "CStdStr.h"
#include "MoxExport.h"

class MOX_API CMappedPortInfo {
public:
    CStdStr<wchar_t> extIP;        // the gateway's external address
    CStdStr<wchar_t> extPort;
    CStdStr<wchar_t> intPort;
    CStdStr<wchar_t> protocol;
    CStdStr<wchar_t> intClient;    // the LAN address the port is forwarded to
    CStdStr<wchar_t> enabled;
    CStdStr<wchar_t> description;

    // The decimal port text as a number: false for anything but 1 to 5
    // digits with a value of at most 65535.
    static bool ParsePort(const CStdStr<wchar_t>& text, unsigned short* port);
    // True when the external port text names port.
    bool HasExtPort(unsigned short port) const;
};

// The Internet gateway as miniupnpc finds and speaks to it: the device list of
// the last search, the control URLs and service types of the chosen gateway,
// and thin calls on its connection service. Not locked: its owner
// (CUPnPWrapper) serialises every use.
#pragma once

#include <string>

#include "MoxExport.h"

struct UPNPDev;
struct UPNPUrls;
struct IGDdatas;

class MOX_API CUPnPGateway {
public:
    // What UPNP_GetValidIGD found; only kConnected is a gateway to map on.
    enum { kNone = 0, kConnected = 1 };

    CUPnPGateway();
    ~CUPnPGateway();

    // Frees the device list and URLs and forgets the gateway.
    void Reset();
    // Searches for devices for delayMs (multicastIf empty: the system's
    // choice); the number found.
    int Discover(int delayMs, const std::string& multicastIf);
    UPNPDev* Devices() const { return devices_; }
    // Picks the gateway among the devices; UPNP_GetValidIGD's result in the
    // numbering of this library version's kConnected. lanAddr gets this
    // machine's address towards it.
    int SelectIGD(std::string& lanAddr);
    // A connected gateway was chosen and is used by the calls below.
    bool IsSelected() const { return selected_; }

    const char* ControlURL() const;
    const char* ServiceType() const;
    const char* CommonControlURL() const;
    const char* CommonServiceType() const;

    CUPnPGateway(const CUPnPGateway&) = delete;
    CUPnPGateway& operator=(const CUPnPGateway&) = delete;

private:
    UPNPDev* devices_;
    UPNPUrls* urls_;
    IGDdatas* data_;
    bool urlsSet_;
    bool selected_;
};

/*
 * Owns what miniupnpc allocates during a gateway search and releases it with the library's own
 * functions. Discover builds the device list, SelectIGD picks a gateway from it and fills the URLs
 * and service data, and the accessors then return pointers into those.
 */
#include "CUPnPGateway.h"

#include <miniupnpc/miniupnpc.h>

#include <cstring>
#include <new>

CUPnPGateway::CUPnPGateway()
    : devices_(nullptr), urls_(new UPNPUrls), data_(new IGDdatas), urlsSet_(false), selected_(false)
{
    std::memset(urls_, 0, sizeof(*urls_));
    std::memset(data_, 0, sizeof(*data_));
}

CUPnPGateway::~CUPnPGateway()
{
    Reset();
    delete urls_;
    delete data_;
}

void CUPnPGateway::Reset()
{
    selected_ = false;
    std::memset(data_, 0, sizeof(*data_));
    // urlsSet_ records whether the library filled the URLs; clearing the structures afterwards
    // leaves no stale pointer for a second Reset to free.
    if (urlsSet_)
        FreeUPNPUrls(urls_);
    urlsSet_ = false;
    std::memset(urls_, 0, sizeof(*urls_));
    if (devices_ != nullptr)
        freeUPNPDevlist(devices_);
    devices_ = nullptr;
}

int CUPnPGateway::Discover(int delayMs, const std::string& multicastIf)
{
    Reset();
    int error = 0;
    devices_ = upnpDiscover(delayMs, multicastIf.empty() ? nullptr : multicastIf.c_str(), nullptr,
                            UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    int n = 0;
    for (UPNPDev* d = devices_; d != nullptr; d = d->pNext)
        ++n;
    return n;
}

int CUPnPGateway::SelectIGD(std::string& lanAddr)
{
    selected_ = false;
    if (devices_ == nullptr)
        return kNone;
    // A repeated selection on the same device list must first release the strings of the previous
    // one.
    if (urlsSet_)
        FreeUPNPUrls(urls_);
    std::memset(urls_, 0, sizeof(*urls_));
    std::memset(data_, 0, sizeof(*data_));
    char lan[64] = {};
#if MINIUPNPC_API_VERSION >= 18
    char wan[64] = {};
    int rc = UPNP_GetValidIGD(devices_, urls_, data_, lan, sizeof(lan), wan, sizeof(wan));
#else
    int rc = UPNP_GetValidIGD(devices_, urls_, data_, lan, sizeof(lan));
#endif
    // Every non-zero result fills the URLs.
    urlsSet_ = rc != 0;
    lan[sizeof(lan) - 1] = '\0';
    lanAddr = lan;
    // Other non-zero results keep their URLs for later freeing but do not count as a selected
    // gateway.
    selected_ = rc == kConnected;
    return rc;
}

// Null until a selection fills it; the string lasts until the next Reset, Discover or SelectIGD.
const char* CUPnPGateway::ControlURL() const
{
    return urls_->controlURL;
}

const char* CUPnPGateway::ServiceType() const
{
    return data_->first.servicetype;
}

const char* CUPnPGateway::CommonControlURL() const
{
    return urls_->controlURL_CIF;
}

const char* CUPnPGateway::CommonServiceType() const
{
    return data_->CIF.servicetype;
}

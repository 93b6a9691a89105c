/*
 * Supplies the QRX address-family preference and the process-wide capacity object, and tells
 * whether this machine has a private IPv4 address.
 */
#include "CQRXNetCapacity.h"

#include "CMoxLog.h"
#include "CQRXSysParam.h"

int CQRXNetCapacityLayout::PreferOption()
{
    return CQRXSysParam::Instance().Get(ESysParam::QRX_IPV4_V6_PREFER_OPTION);
}

CQRXNetCapacity& CQRXNetCapacity::Instance()
{
    static CQRXNetCapacity* const s_instance = new CQRXNetCapacity();  // never freed: read by every thread until process end
    return *s_instance;
}

bool CQRXNetCapacity::IsPrivateIP() const
{
    MOX_LOGA(MOX_LOG_INFO, "start");
    const std::vector<LocalAddressEntry> entries = localaddr::ScanLocalInterfaces();
    const bool any = IsPrivateIP(entries);
    MOX_LOGA(MOX_LOG_INFO, "end");
    return any;
}

// Only the IPv4 part of the filtered list is tested, so IPv6 entries never affect the answer.
bool CQRXNetCapacity::IsPrivateIP(std::span<const LocalAddressEntry> entries) const
{
    return localaddr::AnyPrivateIPv4(localaddr::Filter(entries).ipv4);
}

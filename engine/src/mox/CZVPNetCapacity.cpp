#include "mox/CZVPNetCapacity.h"

#include "mox/CZVPSysParam.h"

int CZVPNetCapacityLayout::PreferOption()
{
    return CZVPSysParam::Instance().Get(ESysParam::QRX_IPV4_V6_PREFER_OPTION);
}

CZVPNetCapacity& CZVPNetCapacity::Instance()
{
    static CZVPNetCapacity* const s_instance = new CZVPNetCapacity();  // never freed: read by every thread until process end
    return *s_instance;
}

#include "mox/CZVPResourceInfo.h"

CZVPResourceInfo& CZVPResourceInfo::Instance()
{
    static CZVPResourceInfo* const s_instance = new CZVPResourceInfo();  // never freed: read until process end
    return *s_instance;
}

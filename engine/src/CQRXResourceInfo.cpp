#include "CQRXResourceInfo.h"

CQRXResourceInfo& CQRXResourceInfo::Instance()
{
    static CQRXResourceInfo* const s_instance = new CQRXResourceInfo();  // never freed: read until process end
    return *s_instance;
}

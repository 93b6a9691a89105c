#include "CZVPUserInfo.h"

template class TUserInfo<CZVPUserInfoLayout>;

CZVPUserInfo& CZVPUserInfo::Instance()
{
    static CZVPUserInfo* const s_instance = new CZVPUserInfo();  // never freed: channels read it until process end
    return *s_instance;
}

#include "CQRXUserInfo.h"

template class TUserInfo<CQRXUserInfoLayout>;

CQRXUserInfo& CQRXUserInfo::Instance()
{
    static CQRXUserInfo* const s_instance = new CQRXUserInfo();  // never freed: channels read it until process end
    return *s_instance;
}

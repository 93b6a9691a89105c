#include "CQRXUserInfo.h"

#include "zorvqrx/zorvqrx.hpp"

template class TUserInfo<CQRXUserInfoLayout>;

CQRXUserInfo& CQRXUserInfo::Instance()
{
    // Never freed: channels read it until process end. Its defaults are
    // mirrored in the exported texts.
    static CQRXUserInfo* const s_instance = [] {
        auto* u = new CQRXUserInfo();
        u->MirrorDefaults(&g_defaultZorvID, &g_defaultNickname);
        return u;
    }();
    return *s_instance;
}

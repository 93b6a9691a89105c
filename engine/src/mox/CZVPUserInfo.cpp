#include "CZVPUserInfo.h"

#include "zorvqrx/zorvqrx.hpp"

template class TUserInfo<CZVPUserInfoLayout>;

CZVPUserInfo& CZVPUserInfo::Instance()
{
    // Never freed: channels read it until process end. Its defaults are
    // mirrored in the exported texts.
    static CZVPUserInfo* const s_instance = [] {
        auto* u = new CZVPUserInfo();
        u->MirrorDefaults(&g_zvp_defaultZorvID, &g_zvp_defaultNickname);
        return u;
    }();
    return *s_instance;
}

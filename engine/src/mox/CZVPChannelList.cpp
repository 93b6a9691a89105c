/*
 * Holds the registry's single instance, which a static initialiser creates at load unless an
 * earlier call already has.
 */
#include "mox/CZVPChannelList.h"

template class TChannelList<ZVPGeneration, CZVPChannel>;

CZVPChannelList& CZVPChannelList::Instance()
{
    static CZVPChannelList* const s_instance = new CZVPChannelList();  // never freed: see the header
    return *s_instance;
}

CZVPChannelList* g_zvp_pChList = &CZVPChannelList::Instance();

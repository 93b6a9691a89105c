/*
 * Compiles the shared registry for QRX and builds its single instance on the first Instance()
 * call.
 */
#include "CQRXChannelList.h"

template class TChannelList<QRXGeneration, CQRXChannel>;

CQRXChannelList& CQRXChannelList::Instance()
{
    static CQRXChannelList* const s_instance = new CQRXChannelList();  // never freed: see the header
    return *s_instance;
}

CQRXChannelList* g_pChList = &CQRXChannelList::Instance();

// QRX_GetRestoreInfo (zorvqrx_channel.h) over the QRX registry and the
// restore query on the API host.
#include "CQRXChannelList.h"
#include "core/channel/CRestoreInfoQuery.h"
#include "core/channel/TRestoreInfoExport.h"
#include "zorvqrx/zorvqrx_channel.h"

uint32_t QRX_GetRestoreInfo(void* handle, int option, _MY_CHANNEL_INFO* info)
{
    // The registry and the query are passed in as arguments, so the shared export needs no QRX
    // code of its own.
    return RestoreInfoExport::Get(CQRXChannelList::Instance(), handle, option, info,
                                  [](RestoreOption opt, int64_t chid, int64_t pchid, int64_t rchid, int32_t profile) {
                                      // The query's status is dropped, so if it writes nothing,
                                      // content stays empty and the export receives an empty text.
                                      CStdStrA content;
                                      (void)getChannelInfo(opt, chid, pchid, rchid, profile, &content);
                                      // The text is copied because content is destroyed when the
                                      // lambda returns.
                                      return std::string(content.c_str());
                                  });
}

// QRX snapshot upload export (zorvqrx_channel.h): a thin wrapper around TSnapshotUpload.
#include "core/channel/TChannelExportsModel.h"
#include "core/channel/TSnapshotUpload.h"
#include "zorvqrx/zorvqrx_channel.h"

uint32_t QRX_SetSnapShot(const char* host, const char* path, void* handle, _BIN* picture)
{
    return TSnapshotUpload<QRXChannelExportsModel>::Upload(host, path, handle, picture);
}

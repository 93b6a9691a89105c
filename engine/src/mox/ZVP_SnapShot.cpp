// ZVP snapshot upload export (zorvqrx_channel.h): a thin wrapper around
// TSnapshotUpload; the ZVP side may also post a second copy.
#include "core/channel/TChannelExportsModel.h"
#include "core/channel/TSnapshotUpload.h"
#include "zorvqrx/zorvqrx_channel.h"

uint32_t ZVP_SetSnapShot(const char* host, const char* path, void* handle, _BIN* picture)
{
    return TSnapshotUpload<ZVPChannelExportsModel>::Upload(host, path, handle, picture);
}

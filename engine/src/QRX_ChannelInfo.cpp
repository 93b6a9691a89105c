// QRX channel information exports (zorvqrx_channel.h): thin wrappers around
// TChannelInfoExports.
#include "core/channel/TChannelExportsModel.h"
#include "core/channel/TChannelInfoExports.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

using Info = TChannelInfoExports<QRXChannelExportsModel>;

}  // namespace

// Buffer and size go to the template untouched, and the status comes back as the return value. The
// two wide-text getters that follow work the same way.
uint32_t QRX_GetParentHost(void* handle, wchar_t* buf, uint32_t n) { return Info::GetParentHost(handle, buf, n); }
uint32_t QRX_GetHoldingParent(void* handle, wchar_t* buf, uint32_t n)
{
    return Info::GetHoldingParent(handle, buf, n);
}
uint32_t QRX_GetNetworkStatus(void* handle, wchar_t* buf, uint32_t n)
{
    return Info::GetNetworkStatus(handle, buf, n);
}
// Unlike the text getters above, this one takes no handle and writes narrow characters.
uint32_t QRX_GetChildsStatusA(char* buf, uint32_t n) { return Info::GetChildsStatusA(buf, n); }
uint32_t QRX_GetChannelInfo(void* handle, _CHANNEL_INFO* out) { return Info::GetChannelInfo(handle, out); }
uint32_t QRX_SetChannelInfo(void* handle, _CHANNEL_INFO* info) { return Info::SetChannelInfo(handle, info); }
// Same target as QRX_SetChannelInfo, but the settings come in a _QRX_CHANNEL_PARAM record.
uint32_t QRX_SetChannelInfoWithParam(void* handle, _QRX_CHANNEL_PARAM* param)
{
    return Info::SetChannelInfoWithParam(handle, param);
}
// Adds an index to the handle and the record that QRX_SetChannelInfo takes.
uint32_t QRX_SetMultiChannelInfo(void* handle, _CHANNEL_INFO* info, int index)
{
    return Info::SetMultiChannelInfo(handle, info, index);
}
void QRX_FreeChannelInfo(_CHANNEL_INFO* info) { Info::FreeChannelInfo(info); }
// Takes the bits as uint64_t, the type QRX_GetViewerAttr returns, so a value read there can be
// passed here without a conversion.
uint32_t QRX_SetViewerAttr(void* handle, uint64_t bits) { return Info::SetViewerAttr(handle, bits, __func__); }
uint32_t QRX_ResetViewerAttr(void* handle, uint64_t bits) { return Info::ResetViewerAttr(handle, bits, __func__); }
// Returns a signed int, unlike the uint32_t status of most exports here. max goes with out as its
// limit.
int QRX_GetChannelList(void* handle, _MY_CHANNEL_INFO* out, int max)
{
    return Info::GetChannelList(handle, out, max, __func__);
}
// Goes from ids to a handle, the reverse of QRX_GetChannelId and QRX_GetRootChannelId.
void* QRX_GetChannelHandle(int64_t channelId, int64_t rootId) { return Info::GetChannelHandle(channelId, rootId); }
uint32_t QRX_DoSelfCheck(void* handle) { return Info::DoSelfCheck(handle); }
uint32_t QRX_InformPeerInfo(void) { return Info::InformPeerInfo(); }

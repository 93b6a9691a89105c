// ZVP channel information exports (zorvqrx_channel.h): thin wrappers around
// TChannelInfoExports. The viewer attribute is 16 bits (the low bits of the
// argument); there is no handle lookup by ids.
#include "core/channel/TChannelExportsModel.h"
#include "core/channel/TChannelInfoExports.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

using Info = TChannelInfoExports<ZVPChannelExportsModel>;

}  // namespace

// Handle, buffer and size are passed on without a test here, so the answer to a bad one is decided
// in TChannelInfoExports.
uint32_t ZVP_GetParentHost(void* handle, wchar_t* buf, uint32_t n) { return Info::GetParentHost(handle, buf, n); }
uint32_t ZVP_GetHoldingParent(void* handle, wchar_t* buf, uint32_t n)
{
    return Info::GetHoldingParent(handle, buf, n);
}
uint32_t ZVP_GetNetworkStatus(void* handle, wchar_t* buf, uint32_t n)
{
    return Info::GetNetworkStatus(handle, buf, n);
}
// Takes no handle, so unlike the queries above it is not tied to one channel picked by the caller.
// It also writes narrow characters instead of wide ones.
uint32_t ZVP_GetChildsStatusA(char* buf, uint32_t n) { return Info::GetChildsStatusA(buf, n); }
uint32_t ZVP_GetChannelInfo(void* handle, _CHANNEL_INFO* out) { return Info::GetChannelInfo(handle, out); }
uint32_t ZVP_SetChannelInfo(void* handle, _CHANNEL_INFO* info) { return Info::SetChannelInfo(handle, info); }
// Takes the same record type that ZVP_ParseChannelParam fills from text, so a text can be parsed
// first and its result applied here.
uint32_t ZVP_SetChannelInfoWithParam(void* handle, _ZVP_CHANNEL_PARAM* param)
{
    return Info::SetChannelInfoWithParam(handle, param);
}
uint32_t ZVP_SetMultiChannelInfo(void* handle, _CHANNEL_INFO* info, int index)
{
    return Info::SetMultiChannelInfo(handle, info, index);
}
void ZVP_FreeChannelInfo(_CHANNEL_INFO* info) { Info::FreeChannelInfo(info); }
// The parameter is 64 bits wide but only the low 16 count: 0x10004 acts as 0x4, and 0x10000 alone
// names no attribute. The same holds for ZVP_ResetViewerAttr.
uint32_t ZVP_SetViewerAttr(void* handle, uint64_t bits) { return Info::SetViewerAttr(handle, bits, __func__); }
uint32_t ZVP_ResetViewerAttr(void* handle, uint64_t bits) { return Info::ResetViewerAttr(handle, bits, __func__); }
int ZVP_GetChannelList(void* handle, _MY_CHANNEL_INFO* out, int max)
{
    return Info::GetChannelList(handle, out, max, __func__);
}
uint32_t ZVP_DoSelfCheck(void* handle) { return Info::DoSelfCheck(handle); }
uint32_t ZVP_InformPeerInfo(void) { return Info::InformPeerInfo(); }

// QRX channel switching exports (zorvqrx_channel.h): thin wrappers around
// TChannelSwitch.
#include "core/channel/TChannelExportsModel.h"
#include "core/channel/TChannelSwitch.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

using Sw = TChannelSwitch<QRXChannelExportsModel>;

// The plain switch starts the new channel with its start position cleared.
constexpr int kPlainFlags = 0x8;

}  // namespace

// This specialization and the three exports below all end in the same call to Sw::Switch. The
// exports reach it through the V2 form, and host6 is null for those that take one host.
template <>
uint32_t SwitchChannel<QRXGeneration>(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port,
                                      int64_t channelId, bool notify, int flags)
{
    // The name is spelled out because __func__ would give SwitchChannel here, while V2 passes its
    // own name.
    return Sw::Switch(handle, host, host6, port, channelId, notify, flags, "QRX_SwitchChannel_V2");
}

uint32_t QRX_SwitchChannel(void* handle, const wchar_t* host, uint16_t port, int64_t channelId)
{
    // A plain switch has no IPv6 host and asks for no notification.
    return QRX_SwitchChannel_V2(handle, host, nullptr, port, channelId, false, kPlainFlags);
}
uint32_t QRX_SwitchChannelEx(void* handle, const wchar_t* host, uint16_t port, int64_t channelId, bool notify,
                             int flags)
{
    return QRX_SwitchChannel_V2(handle, host, nullptr, port, channelId, notify, flags);
}
uint32_t QRX_SwitchChannel_V2(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port,
                              int64_t channelId, bool notify, int flags)
{
    return Sw::Switch(handle, host, host6, port, channelId, notify, flags, __func__);
}

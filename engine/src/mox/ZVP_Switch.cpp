// ZVP channel switching exports (zorvqrx_channel.h): thin wrappers around
// TChannelSwitch. The plain form passes no flags (QRX: 0x8).
#include "core/channel/TChannelExportsModel.h"
#include "core/channel/TChannelSwitch.h"
#include "zorvqrx/zorvqrx_channel.h"

namespace {

using Sw = TChannelSwitch<ZVPChannelExportsModel>;

}  // namespace

// Lets code templated on the generation reach the ZVP switch. The name is spelled out because
// __func__ would give "SwitchChannel" here, not the export's name.
template <>
uint32_t SwitchChannel<ZVPGeneration>(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port,
                                      int64_t channelId, bool notify, int flags)
{
    return Sw::Switch(handle, host, host6, port, channelId, notify, flags, "ZVP_SwitchChannel_V2");
}

// Shortest form: no host6, no notification and no flags.
uint32_t ZVP_SwitchChannel(void* handle, const wchar_t* host, uint16_t port, int64_t channelId)
{
    return ZVP_SwitchChannel_V2(handle, host, nullptr, port, channelId, false, 0);
}
uint32_t ZVP_SwitchChannelEx(void* handle, const wchar_t* host, uint16_t port, int64_t channelId, bool notify,
                             int flags)
{
    return ZVP_SwitchChannel_V2(handle, host, nullptr, port, channelId, notify, flags);
}
// The two shorter exports end here, so __func__ reports ZVP_SwitchChannel_V2 for them as well, the
// same name the template specialisation passes.
uint32_t ZVP_SwitchChannel_V2(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port,
                              int64_t channelId, bool notify, int flags)
{
    return Sw::Switch(handle, host, host6, port, channelId, notify, flags, __func__);
}

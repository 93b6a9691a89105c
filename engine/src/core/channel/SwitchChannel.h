// The switch of the C interface, as the registry's job thread calls it
// (TChannelSwitch.h holds its contract; QRX_Switch.cpp and mox/ZVP_Switch.cpp
// define it with the exports).
#pragma once

#include <cstdint>

#include "core/wire/MsgGeneration.h"

template <class G>
uint32_t SwitchChannel(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port, int64_t channelId,
                       bool notify, int flags);
template <>
uint32_t SwitchChannel<QRXGeneration>(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port,
                                      int64_t channelId, bool notify, int flags);
template <>
uint32_t SwitchChannel<ZVPGeneration>(void* handle, const wchar_t* host, const wchar_t* host6, uint16_t port,
                                      int64_t channelId, bool notify, int flags);

/*
 * Defines the ZVP network mode, initially 0, and an empty port check.
 */
#include "ZVPUPnPCheck.h"

std::atomic<int32_t> g_zvp_netMode{0};
std::atomic<bool> g_zvp_chk_upnp{false};
std::atomic<CUPnPWrapper*> g_zvp_pUPnPWrapper{nullptr};

void ZVP_CheckUPnP() {}

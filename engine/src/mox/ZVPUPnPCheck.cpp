#include "ZVPUPnPCheck.h"

std::atomic<int32_t> g_zvp_netMode{0};

void ZVP_CheckUPnP() {}

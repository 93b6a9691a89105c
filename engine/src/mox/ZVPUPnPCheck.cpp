#include "ZVPUPnPCheck.h"

void ZVP_CheckUPnP() {}

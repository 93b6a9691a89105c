// The ZVP generation maps no ports itself: the QRX side's check serves both,
// since the wrapper is process-wide.
#pragma once

#include "MoxExport.h"

MOX_C_API void ZVP_CheckUPnP();

// The QRX generation's bandwidth smoothing filter (the shared one).
#pragma once

#include "core/services/CBandwidthFilter.h"

using CQRXBandwidthFilter = CBandwidthFilter;

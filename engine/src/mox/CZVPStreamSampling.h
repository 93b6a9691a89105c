// The ZVP receive-quality sampler: TStreamSampling over ZVPGeneration.
#pragma once

#include "core/overlay/TStreamSampling.h"

class CZVPStreamSampling : public TStreamSampling<ZVPGeneration> {};

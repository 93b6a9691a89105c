// The QRX receive-quality sampler: TStreamSampling over QRXGeneration.
#pragma once

#include "core/overlay/TStreamSampling.h"

class CQRXStreamSampling : public TStreamSampling<QRXGeneration> {};

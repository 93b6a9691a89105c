// The ZVP generation's property-string codec (rules in
// core/services/CPropertyCodec.h): as CQRXString without the 64-bit forms.
#pragma once

#include "core/services/TPropertyString.h"

class CZVPString : public TPropertyString<ZVPGeneration> {};

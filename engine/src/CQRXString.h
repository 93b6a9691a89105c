// The QRX generation's property-string codec (rules in
// core/services/CPropertyCodec.h), with the 64-bit forms.
#pragma once

#include "core/services/TPropertyString.h"

class CQRXString : public TPropertyString<QRXGeneration> {};

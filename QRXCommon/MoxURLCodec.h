// URL percent-encoding of terminated byte strings. ZVBS_URLEncode and
// ZVBS_URLDecode are part of the public C interface, declared (with their
// rules) in include/zorvqrx/zorvqrx_bin.h.
#pragma once

#include <cstdint>

#include "MoxExport.h"
#include "zorvqrx/zorvqrx_bin.h"

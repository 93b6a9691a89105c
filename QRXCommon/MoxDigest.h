// Digests as lower-case hexadecimal text, exported for both engine
// generations. MOX_MakeMD5 and MOX_MakeSHA256 are part of the public C
// interface, declared (with their rules) in include/zorvqrx/zorvqrx_codec.h.
#pragma once

#include <cstdint>

#include "MoxExport.h"
#include "zorvqrx/zorvqrx_codec.h"

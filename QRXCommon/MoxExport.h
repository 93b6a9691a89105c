// The library's exported surface: the shared library's export list is made
// from the declarations that carry these macros; everything else stays local.
#pragma once

#include "zorvqrx/zorvqrx_export.h"

#define MOX_API ZORVQRX_API
#define MOX_C_API extern "C" MOX_API

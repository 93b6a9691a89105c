// Visibility of the library's exported surface. Everything else stays hidden.
#pragma once

#include "zorvqrx/zorvqrx_export.h"

#define MOX_API ZORVQRX_API
#define MOX_C_API extern "C" MOX_API

// Visibility of the library's exported surface. Everything else stays hidden.
#pragma once

#define MOX_API __attribute__((visibility("default")))
#define MOX_C_API extern "C" MOX_API

// The layout checks of api_layout.c, compiled as C++.
#include "api_layout.c"

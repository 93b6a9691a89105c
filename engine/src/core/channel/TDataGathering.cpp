/*
 * Compiles the gathering thread's members once for each generation.
 */
#include "core/channel/TDataGathering.h"

// The header's extern template declarations need these to link.
template class TDataGathering<QRXGeneration>;
template class TDataGathering<ZVPGeneration>;

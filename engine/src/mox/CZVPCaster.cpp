/*
 * Compiles the ZVP caster template once; the header's extern declaration makes other sources link
 * to it.
 */
#include "mox/CZVPCaster.h"

template class TCaster<ZVPGeneration>;

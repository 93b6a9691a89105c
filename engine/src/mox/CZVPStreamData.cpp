/*
 * Compiles the ZVP unit holder once, leaving out the constrained member templates ZVP lacks.
 */
#include "CZVPStreamData.h"

template class TStreamData<ZVPGeneration>;

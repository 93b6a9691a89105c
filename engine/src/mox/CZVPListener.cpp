/*
 * Emits the ZVP listener template's code here, so sources including its header need not.
 */
#include "mox/CZVPListener.h"

template class TPeerListener<ZVPGeneration>;

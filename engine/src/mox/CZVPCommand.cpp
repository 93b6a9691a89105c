/*
 * Provides the one compiled copy of the ZVP command codec that the header declares extern.
 */
#include "mox/CZVPCommand.h"

template class TCommandCodec<ZVPGeneration>;
